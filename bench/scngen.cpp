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

namespace {

// A small deterministic generator, so every run writes the same file.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // A real of the form k/64 in [lo, hi): exact in binary, so it reads and
    // prints back unchanged.
    double Real(int lo, int hi) { return lo + static_cast<double>(Next() % ((hi - lo) * 64)) / 64.0; }

private:
    std::uint64_t state_;
};

class Generator {
public:
    Generator(std::FILE* out, long long target, std::uint64_t seed)
        : out_(out), target_(target), rng_(seed) {}

    bool Run() {
        P("// Generated scene for benchmarks\n\n");
        WorldInformation();
        WritePalette();
        Materials();
        long shape = 0;
        while (written_ < target_ && !std::ferror(out_)) {
            Shape(shape);
            Object(shape);
            ++shape;
        }
        Tail(shape);
        return !std::ferror(out_);
    }

private:
    static constexpr int kMaterials = 256;
    static constexpr int kTables = 32;
    static constexpr int kTableSize = 16;

    void P(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        int n = std::vfprintf(out_, format, args);
        va_end(args);
        if (n > 0) written_ += n;
    }

    void WorldInformation() {
        P("World_information\n\t{\n\tTitle { \"Benchmark city\" }\n");
        P("\tCreated_by\n\t\t{\n\t\tPerson { \"scngen\" }\n\t\tDate { 1995-01-01 12:00 }\n\t\t}\n");
        P("\tCopyright_message { \"none\" }\n\t}\n\n");
    }

    void WritePalette() {
        P("Palette\n\t{\n\tColor_table\n\t\t{\n\t\tCount { 256 }\n");
        for (int i = 0; i < 256; ++i)
            P("\t\tColor_entry { %f %f %f }\n", (i % 16) / 16.0, (i / 16) / 16.0, (i % 7) / 8.0);
        P("\t\t}\n\tHue_table\n\t\t{\n\t\tCount { 16 }\n");
        for (int i = 0; i < 16; ++i) P("\t\tHue_entry { %d %d }\n", 16 * i, 16 * i + 15);
        P("\t\t}\n\t}\n\n");
        for (int i = 0; i < 8; ++i)
            P("Map { Name { \"map%d\" } Filename { \"map%d.pcx\" } }\n\n", i, i);
    }

    void Materials() {
        static const char* const modes[] = {"WIREFRAME", "UNLIT", "FLAT", "GOURAUD", "PHONG"};
        for (int i = 0; i < kMaterials; ++i) {
            P("Material\n\t{\n\tIdentifier { 0x%X }\n\tName { \"material %d\" }\n", 0x1000 + i, i);
            if (i % 5 != 2) P("\tRendering_mode { %s }\n", modes[i % 5]);
            P("\tHue { %d }\n", i % 16);
            P("\tDiffuse_color { %f %f %f }\n", rng_.Real(0, 1), rng_.Real(0, 1), rng_.Real(0, 1));
            if (i % 3 == 0) P("\tSpecular_color { 1.000000 1.000000 1.000000 }\n\tSpecular_exponent { 16.000000 }\n");
            if (i % 8 == 0) P("\tTexture_map { Name { \"map%d\" } }\n", i / 8 % 8);
            P("\t}\n\n");
        }
        for (int t = 0; t < kTables; ++t) {
            P("Material_table\n\t{\n\tIdentifier { 0x%X }\n\tCount { %d }\n", 0x2000 + t, kTableSize);
            for (int k = 0; k < kTableSize; ++k)
                P("\tMaterial_reference { 0x%X }\n", 0x1000 + (t * 7 + k) % kMaterials);
            P("\t}\n\n");
        }
    }

    // A ring of quads: `rings` rows of `sides` vertices, joined row to row.
    void Shape(long n) {
        int sides = 8 + static_cast<int>(n % 9);
        int rings = 4 + static_cast<int>(n % 5);
        unsigned long id = 0x100000UL + static_cast<unsigned long>(n);
        P("Shape\n\t{\n");
        if (n % 4 == 3) P("\tLOD_size { %f }\n\tLOD_replaces { 0x%lX }\n", 64.0 * static_cast<double>(n % 7 + 1), id - 1);
        P("\tIdentifier { 0x%lX }\n\tName { \"shape %ld\" }\n", id, n);
        if (n % 2 == 0) P("\tIs_convex { TRUE }\n");
        P("\tBounding_box { %f %f %f %f %f %f }\n", -1.0, 0.0, -1.0, 1.0, static_cast<double>(rings), 1.0);
        P("\tUses_material_table { 0x%lX }\n", 0x2000UL + static_cast<unsigned long>(n % kTables));
        P("\tVertex_list\n\t\t{\n\t\tCount { %d }\n", sides * rings);
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < sides; ++s) {
                P("\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { %f %f %f }\n", rng_.Real(-64, 64),
                  static_cast<double>(r), rng_.Real(-64, 64));
                if ((r + s) % 2 == 0)
                    P("\t\t\tNormal3D { %f %f %f }\n", rng_.Real(-1, 1), 0.0, rng_.Real(-1, 1));
                if (s == 0) P("\t\t\tColor { %f %f %f }\n", rng_.Real(0, 1), rng_.Real(0, 1), 0.5);
                P("\t\t\t}\n");
            }
        P("\t\t}\n");
        int facets = sides * (rings - 1);
        unsigned long first_facet = 0x40000000UL + static_cast<unsigned long>(n) * 1024;
        P("\tFacet_list\n\t\t{\n\t\tCount { %d }\n", facets);
        for (int f = 0; f < facets; ++f) {
            int r = f / sides, s = f % sides;
            P("\t\tFacet\n\t\t\t{\n");
            if (f == 0) P("\t\t\tIdentifier { 0x%lX }\n", first_facet);
            if (f % 5 == 4) P("\t\t\tIs_doublesided { TRUE }\n");
            if (f == facets - 1) P("\t\t\tBase_facet { 0x%lX }\n", first_facet);
            int front = f % kTableSize;
            if (front) P("\t\t\tFront_material { %d }\n\t\t\tBack_material { %d }\n", front, front);
            P("\t\t\tNormal3D { %f %f %f }\n", rng_.Real(-1, 1), rng_.Real(-1, 1), 0.0);
            int a = r * sides + s, b = r * sides + (s + 1) % sides;
            P("\t\t\tVertex_data\n\t\t\t\t{\n\t\t\t\tCount { 4 }\n");
            P("\t\t\t\tVertex_info { Index { %d } }\n\t\t\t\tVertex_info { Index { %d } }\n", a, b);
            P("\t\t\t\tVertex_info { Index { %d } }\n\t\t\t\tVertex_info { Index { %d } }\n",
              b + sides, a + sides);
            P("\t\t\t\t}\n\t\t\t}\n");
        }
        P("\t\t}\n\t}\n\n");
    }

    // One object per shape; every 16th object is a district that the next
    // fifteen are attached to.
    void Object(long n) {
        unsigned long id = 0x800000UL + static_cast<unsigned long>(n);
        P("Object\n\t{\n\tName { \"object %ld\" }\n\tIdentifier { 0x%lX }\n", n, id);
        P("\tInstance_of_shape { 0x%lX }\n", 0x100000UL + static_cast<unsigned long>(n));
        if (n % 3 == 0) P("\tScaled_by { %f %f %f }\n", 2.0, 2.0, 2.0);
        P("\tLocation { %f %f %f }\n", rng_.Real(-1000, 1000), 0.0, rng_.Real(-1000, 1000));
        if (n % 2) P("\tRotation { %f %f %f }\n", 0.0, rng_.Real(0, 360), 0.0);
        if (n % 16) P("\tAttached_to { 0x%lX }\n", 0x800000UL + static_cast<unsigned long>(n - n % 16));
        if (n % 10 == 0) P("\tFacet_behind { 0x%lX }\n", 0x40000000UL + static_cast<unsigned long>(n) * 1024);
        P("\t}\n\n");
    }

    void Tail(long objects) {
        for (long i = 0; i < objects; i += 64) {
            P("Light\n\t{\n\tName { \"light %ld\" }\n\tType { POINT }\n", i);
            P("\tAssociated_with { 0x%lX }\n\tColor { 1.000000 1.000000 0.750000 }\n\t}\n\n",
              0x800000UL + static_cast<unsigned long>(i));
        }
        P("Camera\n\t{\n\tName { \"overview\" }\n\tField_of_view { 60.000000 }\n");
        P("\tAssociated_with { 0x800000 }\n\t}\n\n");
        P("Sound\n\t{\n\tName { \"traffic\" }\n\tAssociated_with { 0x800000 }\n");
        P("\tVolume { 0.500000 }\n\tSample_name { \"traffic.voc\" }\n\t}\n\n");
        P("World_attributes\n\t{\n\tGravity_vector { 0.000000 -9.810000 0.000000 }\n");
        P("\tHas_horizon { TRUE }\n\tSky_color { 0.400000 0.600000 1.000000 }\n\t}\n\n");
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
    if (end == argv[2] || *end != '\0' || !(megabytes > 0) || megabytes > 1e6) {
        std::fprintf(stderr, "scngen: bad size '%s'\n", argv[2]);
        return 1;
    }
    std::uint64_t seed = 0x5EED;
    if (argc > 3) {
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
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    bool ok = Generator(out, static_cast<long long>(megabytes * 1e6), seed).Run();
    if (std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "scngen: %s: write failed\n", argv[1]);
        return 2;
    }
    return 0;
}
