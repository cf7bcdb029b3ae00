// wldgen: writes a large world for the render benchmark.
//
//   wldgen DIRECTORY [POLYGONS]
//
// DIRECTORY/big.wld places copies of one PLG patch (DIRECTORY/patch.plg, a
// rolling grid of quads in several shaded colours) side by side until the
// world holds at least POLYGONS polygons (100000 by default), with a camera
// that sees them all, a sun and the default horizon.  The output is
// deterministic.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kSide = 159;  // quads per side of the patch: 25281 polygons
constexpr int kStep = 20;   // world units between grid lines

bool WritePatch(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const int n = kSide + 1;
    std::fprintf(f, "patch %d %d\n", n * n, kSide * kSide);
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            double height = 60.0 * std::sin(x * 0.15) * std::cos(z * 0.11);
            std::fprintf(f, "%d %d %d\n", x * kStep, static_cast<int>(height), z * kStep);
        }
    for (int z = 0; z < kSide; ++z)
        for (int x = 0; x < kSide; ++x) {
            const int a = z * n + x, b = a + 1, c = a + n + 1, d = a + n;
            const unsigned hue = 1 + static_cast<unsigned>((x / 16 + z / 16) % 13);
            // Listed clockwise seen from above, the front.
            std::fprintf(f, "0x1%X%02X 4 %d %d %d %d\n", hue, 0xC0u, d, c, b, a);
        }
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: wldgen DIRECTORY [POLYGONS]\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const long wanted = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 100000;
    if (!WritePatch(dir + "/patch.plg")) {
        std::perror("wldgen: patch.plg");
        return 1;
    }
    std::FILE* f = std::fopen((dir + "/big.wld").c_str(), "w");
    if (!f) {
        std::perror("wldgen: big.wld");
        return 1;
    }
    const long per_patch = static_cast<long>(kSide) * kSide;
    const long patches = (wanted + per_patch - 1) / per_patch;
    const int across = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(patches))));
    const int extent = kSide * kStep;
    std::fputs("# A generated world for the render benchmark.\nambient 40\n", f);
    for (long i = 0; i < patches; ++i)
        std::fprintf(f, "object patch 1 1 1 0 0 0 %ld 0 %ld\n", (i % across) * extent,
                     (i / across) * extent);
    const int middle = across * extent / 2;
    std::fprintf(f, "light -300 -600 300 spot 100 sun\n");
    std::fprintf(f, "camera 1 %d %d %d 35 0 0 1.2\n", middle, across * extent / 2, -extent / 3);
    return std::fclose(f) == 0 ? 0 : 1;
}
