// scngen: writes a large, valid scene file for benchmarks.
//
//   scngen outfile.scn megabytes [seed]
//
// The scene holds every block kind: world information, a full palette, maps,
// materials, material tables, shapes with vertex and facet lists (with LOD
// links and base facets), objects in a hierarchy, lights, cameras, sounds and
// world attributes.  Shapes and their objects are added until the file
// reaches the requested size.  The output is deterministic for each seed.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scene/scene_model.h"
#include "scene/scene_tags.h"

namespace {

namespace tag = scene::tag;

// A tag or an enumeration name as the scene writers spell it.
const char* T(int number) {
    // The strings are copied into the vector on the first call and never changed afterwards, so
    // the pointer handed out stays valid until the program ends. That lets P take the results of
    // several T calls in one argument list.
    static const std::vector<std::string> spellings(std::begin(scene::kTagSpellings),
                                                    std::end(scene::kTagSpellings));
    // The number is used as an index without a range check, so it must be one of the tag constants
    // that kTagSpellings covers.
    return spellings[static_cast<std::size_t>(number)].c_str();
}
const char* RenderingModeName(int mode) {
    // Built once and kept, as in T, because the caller holds only a pointer into it. Materials
    // asks for modes 0, 1, 3 and 4.
    static const std::vector<std::string> names(std::begin(scene::kRenderingModeNames),
                                                std::end(scene::kRenderingModeNames));
    return names[static_cast<std::size_t>(mode)].c_str();
}
const char* LightTypeName(int type) {
    static const std::vector<std::string> names(std::begin(scene::kLightTypeNames),
                                                std::end(scene::kLightTypeNames));
    return names[static_cast<std::size_t>(type)].c_str();
}

// A small deterministic generator, so every run writes the same file.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Next() {
        // A linear congruential step. The state is unsigned, so the overflow wraps modulo 2^64 by
        // definition.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, so the lowest 33 are
        // dropped. The 31 bits left give values from 0 to 2147483647.
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // A real of the form k/64 in [lo, hi): exact in binary, so it reads and
    // prints back unchanged.
    double Real(int lo, int hi) { return lo + static_cast<double>(Next() % ((hi - lo) * 64)) / 64.0; }

private:
    std::uint64_t state_;
};

// Writes the scene in one pass, keeping no record of what it wrote. Every link is computed from a
// running number instead: material i is 0x1000 + i, table t is 0x2000 + t, shape n is 0x100000 +
// n, object n is 0x800000 + n, and the first facet of shape n is 0x40000000 + 1024 * n. These
// bases are repeated in several methods, so a change to one must be made wherever it occurs.
class Generator {
public:
    // The stream is borrowed: the caller opens it, and closes it after Run.
    Generator(std::FILE* out, long long target, std::uint64_t seed)
        : out_(out), target_(target), rng_(seed) {}

    bool Run() {
        P("// Generated scene for benchmarks\n\n");
        WorldInformation();
        WritePalette();
        Materials();
        long shape = 0;
        // The size is tested only between pairs, so a shape always gets its object and the file
        // ends somewhat past the target. The error test is what ends the loop on a full disk,
        // where written_ would stop growing.
        while (written_ < target_ && !std::ferror(out_)) {
            Shape(shape);
            Object(shape);
            ++shape;
        }
        // The number of objects written goes along, so that the lights name only objects that
        // exist.
        Tail(shape);
        return !std::ferror(out_);
    }

private:
    static constexpr int kMaterials = 256;
    static constexpr int kTables = 32;
    // Also the range of the material numbers Shape gives its facets, so that each of them falls
    // within the table the shape uses.
    static constexpr int kTableSize = 16;

    // All output passes through here, since Run measures the file by written_. In the format
    // attribute the hidden this counts as argument 1, which makes the format number 2.
    void P(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        int n = std::vfprintf(out_, format, args);
        va_end(args);
        // vfprintf returns a negative number on failure, which must not be taken off the total.
        if (n > 0) written_ += n;
    }

    void WorldInformation() {
        P("%s\n\t{\n\t%s { \"Benchmark city\" }\n", T(tag::kWorldInformation), T(tag::kTitle));
        P("\t%s\n\t\t{\n\t\t%s { \"scngen\" }\n\t\t%s { 1995-01-01 12:00 }\n\t\t}\n",
          T(tag::kCreatedBy), T(tag::kPerson), T(tag::kDate));
        P("\t%s { \"none\" }\n\t}\n\n", T(tag::kCopyrightMessage));
    }

    void WritePalette() {
        P("%s\n\t{\n\t%s\n\t\t{\n\t\t%s { 256 }\n",
          T(tag::kPalette), T(tag::kColorTable), T(tag::kCount));
        // Red follows the low four bits of i, green the high four, and blue a cycle of seven.
        // Entry 37 gives 5/16, 2/16 and 2/8, that is 0.3125, 0.125 and 0.25.
        for (int i = 0; i < 256; ++i)
            P("\t\t%s { %f %f %f }\n",
              T(tag::kColorEntry), (i % 16) / 16.0, (i / 16) / 16.0, (i % 7) / 8.0);
        P("\t\t}\n\t%s\n\t\t{\n\t\t%s { 16 }\n", T(tag::kHueTable), T(tag::kCount));
        // Sixteen ranges of 16 entries, 0 to 15 up to 240 to 255, which together cover the 256
        // colours without a gap.
        for (int i = 0; i < 16; ++i) P("\t\t%s { %d %d }\n",
                                       T(tag::kHueEntry), 16 * i, 16 * i + 15);
        P("\t\t}\n\t}\n\n");
        // Materials refers to these maps by name, so the count of eight must match the remainder
        // it takes there.
        for (int i = 0; i < 8; ++i)
            P("%s { %s { \"map%d\" } %s { \"map%d.pcx\" } }\n\n",
              T(tag::kMap), T(tag::kName), i, T(tag::kFilename), i);
    }

    void Materials() {
        for (int i = 0; i < kMaterials; ++i) {
            P("%s\n\t{\n\t%s { 0x%X }\n\t%s { \"material %d\" }\n",
              T(tag::kMaterial), T(tag::kIdentifier), 0x1000 + i, T(tag::kName), i);
            // Materials with i % 5 equal to 2, 51 of the 256, carry no mode line, so a reader also
            // meets blocks without one.
            if (i % 5 != 2) P("\t%s { %s }\n", T(tag::kRenderingMode), RenderingModeName(i % 5));
            P("\t%s { %d }\n", T(tag::kHue), i % 16);
            // Real yields multiples of 1/64, which is 0.015625, so the six decimals of %f print
            // each value in full.
            P("\t%s { %f %f %f }\n",
              T(tag::kDiffuseColor), rng_.Real(0, 1), rng_.Real(0, 1), rng_.Real(0, 1));
            if (i % 3 == 0) P("\t%s { 1.000000 1.000000 1.000000 }\n\t%s { 16.000000 }\n",
                              T(tag::kSpecularColor), T(tag::kSpecularExponent));
            // Every eighth material is textured, and the eight maps are taken in turn: material 72
            // gives 72 / 8 % 8 = 1, so map1.
            if (i % 8 == 0) P("\t%s { %s { \"map%d\" } }\n",
                              T(tag::kTextureMap), T(tag::kName), i / 8 % 8);
            P("\t}\n\n");
        }
        for (int t = 0; t < kTables; ++t) {
            P("%s\n\t{\n\t%s { 0x%X }\n\t%s { %d }\n",
              T(tag::kMaterialTable), T(tag::kIdentifier), 0x2000 + t, T(tag::kCount), kTableSize);
            // Each table starts seven materials after the one before, so neighbours overlap: table
            // 0 lists materials 0 to 15 and table 1 lists 7 to 22. The remainder keeps the
            // references within the materials written above should the constants grow.
            for (int k = 0; k < kTableSize; ++k)
                P("\t%s { 0x%X }\n", T(tag::kMaterialReference), 0x1000 + (t * 7 + k) % kMaterials);
            P("\t}\n\n");
        }
    }

    // A ring of quads: `rings` rows of `sides` vertices, joined row to row.
    void Shape(long n) {
        // Sides run from 8 to 16 and rings from 4 to 8. As 9 and 5 have no common factor, the 45
        // combinations all occur before one repeats.
        int sides = 8 + static_cast<int>(n % 9);
        int rings = 4 + static_cast<int>(n % 5);
        unsigned long id = 0x100000UL + static_cast<unsigned long>(n);
        P("%s\n\t{\n", T(tag::kShape));
        // The shape replaced is the one just before, which exists because n is at least 3 here.
        // Shape 3 has the size 64 * 4 = 256 and replaces 0x100002.
        if (n % 4 == 3) P("\t%s { %f }\n\t%s { 0x%lX }\n",
                          T(tag::kLodSize), 64.0 * static_cast<double>(n % 7 + 1),
                          T(tag::kLodReplaces), id - 1);
        P("\t%s { 0x%lX }\n\t%s { \"shape %ld\" }\n", T(tag::kIdentifier), id, T(tag::kName), n);
        if (n % 2 == 0) P("\t%s { TRUE }\n", T(tag::kIsConvex));
        P("\t%s { %f %f %f %f %f %f }\n",
          T(tag::kBoundingBox), -1.0, 0.0, -1.0, 1.0, static_cast<double>(rings), 1.0);
        // The shapes go round the 32 tables, so shape 33 uses table 0x2001.
        P("\t%s { 0x%lX }\n",
          T(tag::kUsesMaterialTable), 0x2000UL + static_cast<unsigned long>(n % kTables));
        P("\t%s\n\t\t{\n\t\t%s { %d }\n", T(tag::kVertexList), T(tag::kCount), sides * rings);
        // Row by row, so that vertex s of row r has the index r * sides + s. The facets below rely
        // on this order.
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < sides; ++s) {
                P("\t\t%s\n\t\t\t{\n\t\t\t%s { %f %f %f }\n",
                  T(tag::kVertex), T(tag::kPoint3d), rng_.Real(-64, 64), static_cast<double>(r),
                  rng_.Real(-64, 64));
                // Normals are given in a chequered pattern and a colour only at the start of each
                // row, so vertices with and without the optional parts are mixed within one list.
                if ((r + s) % 2 == 0)
                    P("\t\t\t%s { %f %f %f }\n",
                      T(tag::kNormal3d), rng_.Real(-1, 1), 0.0, rng_.Real(-1, 1));
                if (s == 0) P("\t\t\t%s { %f %f %f }\n",
                              T(tag::kColor), rng_.Real(0, 1), rng_.Real(0, 1), 0.5);
                P("\t\t\t}\n");
            }
        P("\t\t}\n");
        // Each row closes on itself, so the quads between two rows are as many as the sides. At
        // most there are 16 * 7 = 112.
        int facets = sides * (rings - 1);
        // The step of 1024 exceeds the largest facet count. Object computes the same number for
        // its facet link, so both must change together.
        unsigned long first_facet = 0x40000000UL + static_cast<unsigned long>(n) * 1024;
        P("\t%s\n\t\t{\n\t\t%s { %d }\n", T(tag::kFacetList), T(tag::kCount), facets);
        for (int f = 0; f < facets; ++f) {
            int r = f / sides, s = f % sides;
            P("\t\t%s\n\t\t\t{\n", T(tag::kFacet));
            if (f == 0) P("\t\t\t%s { 0x%lX }\n", T(tag::kIdentifier), first_facet);
            if (f % 5 == 4) P("\t\t\t%s { TRUE }\n", T(tag::kIsDoublesided));
            // The last facet names the first as its base. There are at least 8 * 3 = 24 facets, so
            // a facet never names itself.
            if (f == facets - 1) P("\t\t\t%s { 0x%lX }\n", T(tag::kBaseFacet), first_facet);
            // Every sixteenth facet, starting with the first, gets 0 and has its material lines
            // left out.
            int front = f % kTableSize;
            if (front) P("\t\t\t%s { %d }\n\t\t\t%s { %d }\n",
                         T(tag::kFrontMaterial), front, T(tag::kBackMaterial), front);
            P("\t\t\t%s { %f %f %f }\n",
              T(tag::kNormal3d), rng_.Real(-1, 1), rng_.Real(-1, 1), 0.0);
            // The remainder joins the last side to the first. With 8 sides, facet 7 has a = 7 and
            // b = 0, so its corners are 7, 0, 8 and 15, in order round the quad.
            int a = r * sides + s, b = r * sides + (s + 1) % sides;
            P("\t\t\t%s\n\t\t\t\t{\n\t\t\t\t%s { 4 }\n", T(tag::kVertexData), T(tag::kCount));
            P("\t\t\t\t%s { %s { %d } }\n\t\t\t\t%s { %s { %d } }\n",
              T(tag::kVertexInfo), T(tag::kIndex), a, T(tag::kVertexInfo), T(tag::kIndex), b);
            P("\t\t\t\t%s { %s { %d } }\n\t\t\t\t%s { %s { %d } }\n",
              T(tag::kVertexInfo), T(tag::kIndex), b + sides, T(tag::kVertexInfo), T(tag::kIndex),
              a + sides);
            P("\t\t\t\t}\n\t\t\t}\n");
        }
        P("\t\t}\n\t}\n\n");
    }

    // One object per shape; every 16th object is a district that the next
    // fifteen are attached to.
    void Object(long n) {
        unsigned long id = 0x800000UL + static_cast<unsigned long>(n);
        P("%s\n\t{\n\t%s { \"object %ld\" }\n\t%s { 0x%lX }\n",
          T(tag::kObject), T(tag::kName), n, T(tag::kIdentifier), id);
        P("\t%s { 0x%lX }\n", T(tag::kInstanceOfShape), 0x100000UL + static_cast<unsigned long>(n));
        if (n % 3 == 0) P("\t%s { %f %f %f }\n", T(tag::kScaledBy), 2.0, 2.0, 2.0);
        P("\t%s { %f %f %f }\n",
          T(tag::kLocation), rng_.Real(-1000, 1000), 0.0, rng_.Real(-1000, 1000));
        if (n % 2) P("\t%s { %f %f %f }\n", T(tag::kRotation), 0.0, rng_.Real(0, 360), 0.0);
        // The district has already been written when its members name it. Object 35 is attached to
        // 35 - 3 = 32, which is 0x800020.
        if (n % 16) P("\t%s { 0x%lX }\n",
                      T(tag::kAttachedTo), 0x800000UL + static_cast<unsigned long>(n - n % 16));
        // The identifier Shape gave to the first facet of shape n: for object 10 it is 0x40002800.
        if (n % 10 == 0) P("\t%s { 0x%lX }\n",
                           T(tag::kFacetBehind),
                           0x40000000UL + static_cast<unsigned long>(n) * 1024);
        P("\t}\n\n");
    }

    void Tail(long objects) {
        // One light for every 64 objects, tied to the object of the same number. With 100 objects
        // there are lights 0 and 64, the second at 0x800040.
        for (long i = 0; i < objects; i += 64) {
            P("%s\n\t{\n\t%s { \"light %ld\" }\n\t%s { %s }\n",
              T(tag::kLight), T(tag::kName), i, T(tag::kType),
              LightTypeName(scene::kPoint));
            P("\t%s { 0x%lX }\n\t%s { 1.000000 1.000000 0.750000 }\n\t}\n\n",
              T(tag::kAssociatedWith), 0x800000UL + static_cast<unsigned long>(i), T(tag::kColor));
        }
        P("%s\n\t{\n\t%s { \"overview\" }\n\t%s { 60.000000 }\n",
          T(tag::kCamera), T(tag::kName), T(tag::kFieldOfView));
        P("\t%s { 0x800000 }\n\t}\n\n", T(tag::kAssociatedWith));
        P("%s\n\t{\n\t%s { \"traffic\" }\n\t%s { 0x800000 }\n",
          T(tag::kSound), T(tag::kName), T(tag::kAssociatedWith));
        P("\t%s { 0.500000 }\n\t%s { \"traffic.voc\" }\n\t}\n\n",
          T(tag::kVolume), T(tag::kSampleName));
        P("%s\n\t{\n\t%s { 0.000000 -9.810000 0.000000 }\n",
          T(tag::kWorldAttributes), T(tag::kGravityVector));
        P("\t%s { TRUE }\n\t%s { 0.400000 0.600000 1.000000 }\n\t}\n\n",
          T(tag::kHasHorizon), T(tag::kSkyColor));
        P("// End of file\n");
    }

    std::FILE* out_;
    long long target_;
    long long written_ = 0;
    Random rng_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: scngen outfile.scn megabytes [seed]\n", stderr);
        return 1;
    }
    char* end = nullptr;
    double megabytes = std::strtod(argv[2], &end);
    // strtod also accepts "nan". Written as !(megabytes > 0), the test refuses it, as every
    // comparison with NaN is false. The upper limit keeps the byte count at 10^12, well within a
    // long long.
    if (end == argv[2] || *end != '\0' || !(megabytes > 0) || megabytes > 1e6) {
        std::fprintf(stderr, "scngen: bad size '%s'\n", argv[2]);
        return 1;
    }
    std::uint64_t seed = 0x5EED;
    if (argc > 3) {
        // Base 0 takes decimal, hexadecimal with 0x, and octal with a leading 0.
        seed = std::strtoull(argv[3], &end, 0);
        if (end == argv[3] || *end != '\0') {
            std::fprintf(stderr, "scngen: bad seed '%s'\n", argv[3]);
            return 1;
        }
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::fprintf(stderr, "scngen: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    // The stream uses this buffer until it is closed, and setvbuf must come before the first
    // output.
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    // A megabyte is a million bytes here, so 2.5 asks for 2500000.
    bool ok = Generator(out, static_cast<long long>(megabytes * 1e6), seed).Run();
    // Closing flushes what is left in the buffer, so a full disk may show up only now. The file is
    // closed even when Run has failed.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "scngen: %s: write failed\n", argv[1]);
        return 2;
    }
    return 0;
}
