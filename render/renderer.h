// Drawing a world as its 256-colour renderer would: the horizon, then every
// visible object's polygons, clipped at the near and far distances, hidden
// by a floating-point depth buffer and coloured by their surfaces.
//
// Fronts: a polygon is seen from its front when its vertices, in the order
// the world keeps them, run counter-clockwise on the screen (the order of
// its PLG line runs clockwise).  The world's polygon normal points out of
// the back; the front normal is its negation.  Polygons seen from the back
// are not drawn: a double-sided face is two polygons, one for each side.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "render/view.h"
#include "world/world.h"

namespace render {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // palette indices, rows from the top

    std::uint8_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

struct RenderOptions {
    int width = 640;
    int height = 480;
    // Called now and then with the part of the objects drawn, 0 to 1.
    std::function<void(double)> progress;
};

// The palette index of a surface under a light level (1.0 is full light):
// unlit surfaces their own index; shaded ones the step of their hue's ramp
// that brightness times light gives, clamped to the ramp; metal and glass
// shaded at full brightness.  Hue 0, which has no ramp, uses the greys of
// row 15.
int SurfaceColour(const world::Surface& s, double light);

// Draws the world from `view`.  Nothing in the world changes.
Image Render(const world::World& w, const View& view, const RenderOptions& options);

}  // namespace render
