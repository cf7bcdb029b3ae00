// Triangles covering a polygon.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace common {

// Triangles covering a polygon, as corner numbers in the polygon's own
// winding: a fan when the polygon is convex (or has more than 64 corners),
// else by clipping ears, so that a concave outline is drawn as it is.  The
// corners may lie in any plane; points on a screen are given with z = 0.
std::vector<std::uint32_t> Triangulate(const std::vector<std::array<double, 3>>& corners);

}  // namespace common
