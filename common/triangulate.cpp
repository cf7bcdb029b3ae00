// Ear clipping for the polygons of shapes: shared by the glTF export and the
// renderer, so that a concave outline is covered the same way in both.
#include "common/triangulate.h"

#include <cmath>
#include <cstddef>

namespace common {

std::vector<std::uint32_t> Triangulate(const std::vector<std::array<double, 3>>& p) {
    const std::size_t n = p.size();
    std::vector<std::uint32_t> out;
    if (n < 3) return out;
    auto fan = [&](const std::vector<std::uint32_t>& ring) {
        for (std::size_t k = 1; k + 1 < ring.size(); ++k) out.insert(out.end(), {ring[0], ring[k], ring[k + 1]});
    };
    std::vector<std::uint32_t> ring(n);
    for (std::size_t i = 0; i < n; ++i) ring[i] = static_cast<std::uint32_t>(i);
    if (n == 3 || n > 64) {
        fan(ring);
        return out;
    }
    // Into the plane the polygon faces most (Newell's normal), keeping its
    // sense, so that a turn the polygon's way has a positive cross product.
    double normal[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % n];
        normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
        normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
        normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    std::size_t drop = 0;
    for (std::size_t k = 1; k < 3; ++k)
        if (std::fabs(normal[k]) > std::fabs(normal[drop])) drop = k;
    if (!(std::fabs(normal[drop]) > 0)) {
        fan(ring);
        return out;
    }
    const std::size_t u = (drop + 1) % 3, v = (drop + 2) % 3;
    const double sense = normal[drop] > 0 ? 1 : -1;
    auto turn = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        return sense * ((p[b][u] - p[a][u]) * (p[c][v] - p[a][v]) - (p[b][v] - p[a][v]) * (p[c][u] - p[a][u]));
    };
    bool convex = true;
    for (std::size_t i = 0; i < n && convex; ++i)
        convex = turn(ring[i], ring[(i + 1) % n], ring[(i + 2) % n]) >= 0;
    if (convex) {
        fan(ring);
        return out;
    }
    while (ring.size() > 3) {
        const std::size_t m = ring.size();
        bool clipped = false;
        for (std::size_t i = 0; i < m && !clipped; ++i) {
            const std::uint32_t a = ring[(i + m - 1) % m], b = ring[i], c = ring[(i + 1) % m];
            if (turn(a, b, c) <= 0) continue;
            bool empty = true;
            for (std::size_t k = 0; k < m && empty; ++k) {
                const std::uint32_t q = ring[k];
                if (q == a || q == b || q == c) continue;
                empty = !(turn(a, b, q) >= 0 && turn(b, c, q) >= 0 && turn(c, a, q) >= 0);
            }
            if (!empty) continue;
            out.insert(out.end(), {a, b, c});
            ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
            clipped = true;
        }
        if (!clipped) break;  // no ear: a self-crossing outline; fan the rest
    }
    fan(ring);
    return out;
}

}  // namespace common
