// The palette a world is drawn in, and the picture as an 8-bit indexed PNG.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "render/renderer.h"
#include "world/world.h"

namespace render {

using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

// The built-in palette, or the one the world's palette statement loaded.
// A loaded palette whose bytes are all 0 to 63 holds the display's 6-bit
// levels and is scaled up to 8 bits; any larger byte means 8-bit levels.
Palette WorldPalette(const world::World& w);

// Writes the image, each pixel enlarged to scale x scale, through the
// atomic output file: a failed write leaves no partial file.  False with
// "file: reason" in `error`.  `progress`, when given, hears now and then
// the part of the rows written, 0 to 1.
bool WritePng(const Image& image, const Palette& palette, int scale, const std::string& path,
              std::string& error, const std::function<void(double)>& progress = {});

}  // namespace render
