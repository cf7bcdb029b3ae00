// wld2scngen: writes large world files (with their PLG files) for benchmarks.
//
//   wld2scngen objects DIR N   DIR/world.wld: N object lines over 16 PLG files,
//                          hung from segments, with surfaces and maps
//   wld2scngen shape DIR V     DIR/world.wld naming one PLG file of about V
//                          vertices (shapes of 30000 vertices each)
//   wld2scngen names DIR N     DIR/world.wld: N segments of one name, each in a
//                          chain of its own, each looked up as it is made
//
// The output is deterministic.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The seed is fixed and each mode makes a generator of its own, so the same arguments give the
// same numbers.
class Random {
public:
    std::uint32_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // lo is included and hi is not: Int(0, 16) gives 0 to 15. hi must be above lo, as an equal
    // pair would divide by zero.
    int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint32_t>(hi - lo)); }

private:
    std::uint64_t state_ = 0x5EED;
};

// Owns its file from construction to the end of its scope, which is where it is flushed and
// closed.
class Out {
public:
    explicit Out(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "w")) {
        if (!file_) std::fprintf(stderr, "wld2scngen: %s: %s\n", path.c_str(), std::strerror(errno));
    }
    ~Out() {
        if (file_ && std::fclose(file_) != 0) std::fprintf(stderr, "wld2scngen: %s: write failed\n", path_.c_str());
    }
    bool ok() const { return file_ && !std::ferror(file_); }
    void P(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // After a failed open, writes do nothing, so callers can write freely and ask ok()
        // afterwards.
        if (!file_) return;
        va_list args;
        va_start(args, format);
        std::vfprintf(file_, format, args);
        va_end(args);
    }

private:
    std::string path_;
    std::FILE* file_;
};

// A band of `sides` x `rings` vertices with quads between the rings.
void Band(Out& out, Random& rng, const char* name, int sides, int rings, bool normals) {
    // The rows are closed rings, so two neighbouring rows have as many quads between them as there
    // are sides.
    int polygons = sides * (rings - 1);
    out.P("%s %d %d\n", name, sides * rings, polygons);
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < sides; ++s) {
            // Decimals are put together from whole numbers: -12 and 5 print as -12.005. The rows
            // lie 10 units apart in height.
            out.P("%d.%03d %d %d.%02d", rng.Int(-500, 500), rng.Int(0, 1000), r * 10, rng.Int(-500, 500),
                  rng.Int(0, 100));
            if (normals) out.P(" 0.%06d 0 0.%06d", rng.Int(0, 1000000), rng.Int(0, 1000000));
            out.P("\n");
        }
    for (int f = 0; f < polygons; ++f) {
        int r = f / sides, s = f % sides;
        int a = r * sides + s, b = r * sides + (s + 1) % sides;
        // Four spellings of a colour, taken in turn, each with one integer to fill in. Polygon 9
        // gives 0x8009, polygon 10 shaded_10_200, and polygon 11, whose kind is 3, 0x2000 + 4 *
        // 256 = 0x2400.
        static const char* const colours[] = {"0x11%02X", "0x8%03X", "shaded_%d_200", "0x%X"};
        int kind = f % 4;
        char colour[32];
        std::snprintf(colour, sizeof colour, colours[kind], kind == 3 ? 0x2000 + f % 7 * 256 : f % 12);
        out.P("%s 4 %d %d %d %d%s\n", colour, a, b, b + sides, a + sides, f % 9 == 8 ? " i" : "");
    }
}

bool Objects(const std::string& dir, long n) {
    Random rng;
    for (int k = 0; k < 16; ++k) {
        // Declared inside the loop so that each part's file is closed before the next is opened.
        Out plg(dir + "/p" + std::to_string(k) + ".plg");
        plg.P("# part %d\n", k);
        char name[32];
        std::snprintf(name, sizeof name, "part_%d", 10 * (k + 1));
        // Parts have 4 to 6 sides and 2 or 3 rings. Part 5 has 6 and 3, so 18 vertices and 12
        // polygons.
        Band(plg, rng, name, 4 + k % 3, 2 + k % 2, k % 4 == 0);
        if (!plg.ok()) return false;
    }
    Out wld(dir + "/world.wld");
    wld.P("# %ld objects\ntitle generated city\nambient 64\nskycolor 3\ngroundcolor 136\n", n);
    for (int s = 0; s < 8; ++s) wld.P("surfacedef s%d 0x%X\n", s, 0x1100 + s * 0x111);
    wld.P("surfacemap city 12\n");
    // Twelve entries, the number announced in the surfacemap line, share the eight surfaces: entry
    // 9 uses s1.
    for (int s = 0; s < 12; ++s) wld.P("surface %d s%d\n", s, s % 8);
    wld.P("usemap city\n");
    for (long i = 0; i < n; ++i) {
        // A segment is written just before the 64 objects that name it as their parent. Object 130
        // hangs from block2.
        if (i % 64 == 0) wld.P("segment block%ld %d,0,0 %d,0,%d\n", i / 64, rng.Int(0, 360), rng.Int(-9999, 9999), rng.Int(-9999, 9999));
        wld.P("object o%ld=p%d %d,%d,%d 0,%d,0 %d,%d,%d 0 %s block%ld\n", i, rng.Int(0, 16), 1 + rng.Int(0, 3),
              1 + rng.Int(0, 3), 1 + rng.Int(0, 3), rng.Int(0, 360), rng.Int(-999, 999), rng.Int(0, 99),
              rng.Int(-999, 999), i % 5 == 0 ? "city" : ".", i / 64);
        // Written after its object, since the light names it: the first is l99 on o99.
        if (i % 100 == 99) wld.P("light %d,%d,%d 0 64 l%ld=o%ld\n", rng.Int(-99, 99), 50, rng.Int(-99, 99), i, i);
    }
    wld.P("camera 1 0,100,-500 10,0,0 4.0\n");
    return wld.ok();
}

bool Shape(const std::string& dir, long vertices) {
    Random rng;
    {
        Out plg(dir + "/big.plg");
        plg.P("# about %ld vertices\n", vertices);
        constexpr int kSides = 100, kRings = 300;  // 30000 vertices a shape
        // Whole shapes are written until the count is reached, so it is rounded up: 70000 gives
        // three shapes with 90000 vertices. Only the first carries normals.
        for (long done = 0; done < vertices; done += kSides * kRings) {
            Band(plg, rng, "big_100", kSides, kRings, done == 0);
            // Stops at the first failure instead of going through all the remaining shapes for
            // nothing.
            if (!plg.ok()) return false;
        }
    }
    Out wld(dir + "/world.wld");
    wld.P("object big=big 1,1,1 0,0,0 0,0,0\n");
    return wld.ok();
}

bool Names(const std::string& dir, long n) {
    Out wld(dir + "/world.wld");
    for (long i = 0; i < n; ++i) {
        // The holder's name is new each time while the second segment is always called part. The
        // position line directly after it must therefore find the newest of i + 1 segments with
        // that name.
        wld.P("segment holder%ld 0,0,0 %ld,0,0\n", i, i);
        wld.P("segment part=holder%ld\n", i);
        wld.P("position part %ld,1,2\n", i);
    }
    return wld.ok();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: wld2scngen objects|shape|names DIR COUNT\n", stderr);
        return 1;
    }
    const std::string mode = argv[1], dir = argv[2];
    char* end = nullptr;
    long n = std::strtol(argv[3], &end, 10);
    // A number too large for strtol comes back as LONG_MAX, which the upper limit refuses as well.
    if (end == argv[3] || *end != '\0' || n <= 0 || n > 100000000) {
        std::fprintf(stderr, "wld2scngen: bad count '%s'\n", argv[3]);
        return 1;
    }
    bool ok;
    if (mode == "objects") ok = Objects(dir, n);
    else if (mode == "shape") ok = Shape(dir, n);
    else if (mode == "names") ok = Names(dir, n);
    else {
        std::fprintf(stderr, "wld2scngen: unknown mode '%s'\n", mode.c_str());
        return 1;
    }
    return ok ? 0 : 2;
}
