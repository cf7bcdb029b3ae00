/*
 * Builds small scenes in memory, saves them with SceneWriter and compares the resulting bytes with
 * the exact text expected, so a changed space, tab or line order fails a test. Most cases go
 * through Written, which saves to a temporary directory and reads the file back, and File, which
 * wraps the expected blocks in the fixed header and closing line. The scenes link their records by
 * raw pointers and carry reference counts that the tests set by hand. One test passes a data file
 * through reader, writer and reader again, and the last two drive the line formatter directly,
 * without a scene.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <random>

#include "cli_util.h"
#include "common/output_file.h"
#include "scene/scene_lines.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"

namespace {

using namespace scene;
using testutil::ReadFile;
using testutil::TempDir;

// The blank line after the comment belongs to the header. Blocks end with a blank line of their
// own, so expected texts can be joined without adding separators.
const std::string kHeader = "// Saved by SCN output routines\n\n";
const std::string kFooter = "// End of file\n";

// Appends a default-constructed record and returns a reference to it. The list holds unique_ptrs,
// so the record stays at its address when the list grows. Tests rely on this: they keep references
// to several records of one list and store their addresses in other records.
template <typename T>
T& Add(List<T>& list) {
    list.push_back(std::make_unique<T>());
    return *list.back();
}

// Writes the scene to a fresh file and returns the file's bytes.
std::string Written(const SceneData& scene) {
    // The directory is new for each call, so a test can write several scenes, or the same scene
    // twice, without one result touching another.
    TempDir dir;
    SceneWriter writer;
    // EXPECT is used because the fatal ASSERT macros return without a value and so do not compile
    // in a function that returns a string. After a failure the test goes on and also compares
    // whatever the file holds.
    EXPECT_EQ(writer.WriteSceneFile(dir / "out.scn", &scene), 0) << writer.WriterMessage();
    // The writer's message after a successful save is this text, not an empty one.
    EXPECT_EQ(writer.WriterMessage(), "No read error");
    return ReadFile(dir / "out.scn");
}

// The file holding only the given blocks between header and closing line.
std::string File(const std::string& blocks) { return kHeader + blocks + kFooter; }

// The format must take exactly one double. A float argument widens to double without loss, so "%f"
// sees the same value as the float stored in the scene. The largest value used here, 3.4e38, needs
// 39 digits before the point and 7 characters after them, far below the 512 available.
std::string Printf(const char* format, double value) {
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// With no records at all the output is 33 bytes of header followed directly by 15 bytes of closing
// line.
TEST(SceneWriterEntry, EmptySceneIsHeaderAndClosingLine) {
    SceneData scene;
    EXPECT_EQ(Written(scene), kHeader + kFooter);
}

// A null scene has its own code, -2, while failures of the file itself give -1. The scene is
// checked before the file is created, which the empty directory listing confirms.
TEST(SceneWriterEntry, NullSceneOpensNothing) {
    TempDir dir;
    SceneWriter writer;
    EXPECT_EQ(writer.WriteSceneFile(dir / "out.scn", nullptr), -2);
    EXPECT_EQ(writer.WriterMessage(), "data structure pointer is NULL");
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(SceneWriterEntry, UncreatableFile) {
    TempDir dir;
    SceneData scene;
    SceneWriter writer;
    // A missing directory, and the empty name, which no file can have.
    for (std::string name : {dir / "no/such/dir/out.scn", std::string()}) {
        // One writer serves both failing calls, so the message must be set anew each time and must
        // quote the name just as it was passed in.
        EXPECT_EQ(writer.WriteSceneFile(name, &scene), -1) << name;
        EXPECT_EQ(writer.WriterMessage(), "could not open '" + name + "'");
        EXPECT_TRUE(dir.Entries().empty());
    }
}

// Relies on /dev/full, a Linux device on which writes fail with "no space left". The two halves
// reach the failure at different moments: the large scene while its blocks are still being
// written, the small one not before its few bytes are flushed.
TEST(SceneWriterEntry, FailedWriteIsReportedWithTheSystemReason) {
    SceneData scene;
    // Enough text to pass through the buffers before the final flush.
    for (int i = 0; i < 5000; ++i) Add(scene.materials).name = "a material";
    // The 5000 materials take at least 59 bytes each, about 295,000 in total.
    SceneWriter writer;
    EXPECT_EQ(writer.WriteSceneFile("/dev/full", &scene), -1);
    EXPECT_EQ(writer.WriterMessage(), "/dev/full: No space left on device");
    // An empty scene comes to 48 bytes, so the error must also be noticed when everything still
    // sits in a buffer until the end. The writer is the one that has just failed, which shows that
    // it can be used again after an error.
    SceneData small;
    EXPECT_EQ(writer.WriteSceneFile("/dev/full", &small), -1);
    EXPECT_EQ(writer.WriterMessage(), "/dev/full: No space left on device");
}

// The old file is far longer than the 48 bytes that replace it, so any part of it left behind
// would show up in the comparison. Listing the directory afterwards proves that the target is the
// sole entry left.
TEST(SceneWriterEntry, ReplacesAnExistingFileAndLeavesNoTemporary) {
    TempDir dir;
    testutil::WriteFile(dir / "out.scn", std::string(100000, 'x'));
    SceneData scene;
    SceneWriter writer;
    ASSERT_EQ(writer.WriteSceneFile(dir / "out.scn", &scene), 0);
    EXPECT_EQ(ReadFile(dir / "out.scn"), kHeader + kFooter);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.scn"});
}

// Reals, decimals and identifiers come out exactly as "%f", "%ld" and
// "0x%lX" would write them.
TEST(SceneWriterFormat, NumbersMatchTheFormattedOutputOfC) {
    // Values where a hand-made formatter could differ from "%f". 0.0000005f is stored slightly
    // below half of the sixth decimal and prints as 0.000000. -1e-7f and -0.0f keep their sign and
    // print as -0.000000. 123456789.f is stored as 123456792 and must print that way, and 3.4e38f
    // needs all 39 of its digits.
    const float reals[] = {0.75f,   0.500001f, 1e-7f,       -1e-7f,     1.33f,  -0.0f, 2.5f,
                           0.125f,  1e-6f,     0.0000005f,  123456789.f, -42.5f, 3.4e38f,
                           1.0e-38f, 0.3f,     1000000.5f};
    for (float r : reals) {
        SceneData scene;
        Add(scene.materials).albedo = r;
        EXPECT_EQ(Written(scene), File("Material\n\t{\n\tIdentifier { 0x0 }\n\tAlbedo { " +
                                       Printf("%f", r) + " }\n\t}\n\n"))
            << r;
    }
    // Hexadecimal digits are upper case and have no leading zeros, while the 0x prefix stays lower
    // case: 255 gives 0xFF, not 0x000000FF. The last two cases have the top bit set and must not
    // turn negative.
    struct IdCase {
        u32 id;
        const char* text;
    } ids[] = {{0, "0x0"}, {255, "0xFF"}, {0xABCDEF01u, "0xABCDEF01"}, {0xFFFFFFFFu, "0xFFFFFFFF"}};
    for (const auto& c : ids) {
        SceneData scene;
        Add(scene.materials).identifier = c.id;
        EXPECT_EQ(Written(scene),
                  File(std::string("Material\n\t{\n\tIdentifier { ") + c.text + " }\n\t}\n\n"));
    }
    // The values sit at changes in the number of digits, such as 9 to 10 and 99 to 100, and at
    // both ends of the 16-bit range. A hue of 0 must still produce its line, while the other tests
    // show that a material whose hue was never set has none.
    const i16 hues[] = {0, 7, 9, 10, 99, 100, -2, -10, -32768, 32767};
    for (i16 h : hues) {
        SceneData scene;
        Add(scene.materials).hue = h;
        EXPECT_EQ(Written(scene), File("Material\n\t{\n\tIdentifier { 0x0 }\n\tHue { " +
                                       std::to_string(h) + " }\n\t}\n\n"));
    }
}

// Each table depends on its own count, and the Palette block appears as soon as one of the two
// tables does. A palette object with both counts at 0 gives the same output as having no palette.
TEST(SceneWriterPalette, WrittenOnlyWithEntries) {
    struct Case {
        const char* what;
        i16 colors, hues;
        std::string block;
    } cases[] = {
        {"both counts 0", 0, 0, ""},
        {"colours only", 2, 0,
         "Palette\n\t{\n\tColor_table\n\t\t{\n\t\tCount { 2 }\n"
         "\t\tColor_entry { 1.000000 0.500000 0.000000 }\n"
         "\t\tColor_entry { 0.000000 0.000000 0.250000 }\n\t\t}\n\t}\n\n"},
        {"hues only, first index before last", 0, 1,
         "Palette\n\t{\n\tHue_table\n\t\t{\n\t\tCount { 1 }\n"
         "\t\tHue_entry { 16 31 }\n\t\t}\n\t}\n\n"},
    };
    // The colour array exists in all three cases and is merely resized to the count. In the two
    // cases with no colours it is present but empty, so it is the count of 0 that suppresses
    // Color_table.
    for (const auto& c : cases) {
        SceneData scene;
        scene.palette = std::make_unique<Palette>();
        scene.palette->color_count = c.colors;
        scene.palette->colors = std::vector<Float3>{{1, 0.5f, 0}, {0, 0, 0.25f}};
        scene.palette->colors->resize(static_cast<std::size_t>(c.colors));
        scene.palette->hue_count = c.hues;
        // The entry is stored as 31, 16 but expected as "16 31": the order of the stored members
        // is the reverse of the order in the line.
        if (c.hues) scene.palette->hues = std::vector<HueEntry>{{31, 16}};
        EXPECT_EQ(Written(scene), File(c.block)) << c.what;
    }
    SceneData none;
    EXPECT_EQ(Written(none), File(""));
}

// The palette's Count line repeats the stored number even when it disagrees with the array, while
// the entries stop at whichever runs out first. Here a count of 5 over one stored colour gives
// "Count { 5 }" and a single Color_entry. A count of -1 is not 0, so the table is still written,
// with no entries.
TEST(SceneWriterPalette, CountBeyondTheArrayDoesNotReadPastIt) {
    SceneData scene;
    scene.palette = std::make_unique<Palette>();
    scene.palette->color_count = 5;
    scene.palette->colors = std::vector<Float3>{{1, 1, 1}};
    scene.palette->hue_count = -1;  // a negative COUNT keeps every entry out
    scene.palette->hues = std::vector<HueEntry>{};
    EXPECT_EQ(Written(scene), File("Palette\n\t{\n\tColor_table\n\t\t{\n\t\tCount { 5 }\n"
                                   "\t\tColor_entry { 1.000000 1.000000 1.000000 }\n\t\t}\n"
                                   "\tHue_table\n\t\t{\n\t\tCount { -1 }\n\t\t}\n\t}\n\n"));
}

// A map without a name or without a filename is skipped without an error, leaving no gap in the
// output. The one complete map is written on a single line, unlike the braced, indented blocks of
// other records.
TEST(SceneWriterMap, OnlyEntriesWithNameAndFilename) {
    SceneData scene;
    auto& full = Add(scene.maps);
    full.name = "wood";
    full.filename = "wood.pcx";
    Add(scene.maps).name = "no file";
    Add(scene.maps).filename = "no name.pcx";
    EXPECT_EQ(Written(scene), File("Map { Name { \"wood\" } Filename { \"wood.pcx\" } }\n\n"));
}

// Fields are set here in a different order from the expected lines: the albedo is set before the
// colours but written after them. The position of a line is thus fixed by the writer. Values still
// at their defaults produce no line, so each of the optional lines has to be given a value here.
TEST(SceneWriterMaterial, EveryLineInOrder) {
    SceneData scene;
    auto& m = Add(scene.materials);
    m.name = "say \"hi\"";  // escaped between the quotes
    m.rendering_mode = kPhong;
    m.hue = 3;
    m.albedo = 0.500001f;
    m.diffuse_color = {1, 0, 0};
    m.ambient_color = {0, 0, 0.0000001f};  // not 0, though it prints as 0
    m.transparency_color = {0, 0.5f, 0};
    m.specular_color = {0.25f, 0.25f, 0.25f};
    m.specular_exponent = 8;
    m.refractive_index = 1.5f;
    m.texture_map = "tex";
    m.bump_map = "bump";
    m.opacity_map = "opac";
    m.reflection_map = "refl";
    m.reflection_blur = 0.1f;
    m.transparency_falloff = 2;
    m.identifier = 0x1F;
    EXPECT_EQ(Written(scene), File("Material\n\t{\n"
                                   "\tIdentifier { 0x1F }\n"
                                   "\tName { \"say \\\"hi\\\"\" }\n"
                                   "\tRendering_mode { PHONG }\n"
                                   "\tHue { 3 }\n"
                                   "\tDiffuse_color { 1.000000 0.000000 0.000000 }\n"
                                   "\tAmbient_color { 0.000000 0.000000 0.000000 }\n"
                                   "\tTransparency_color { 0.000000 0.500000 0.000000 }\n"
                                   "\tSpecular_color { 0.250000 0.250000 0.250000 }\n"
                                   "\tAlbedo { 0.500001 }\n"
                                   "\tSpecular_exponent { 8.000000 }\n"
                                   "\tRefractive_index { 1.500000 }\n"
                                   "\tReflection_blur { 0.100000 }\n"
                                   "\tTransparency_falloff { 2.000000 }\n"
                                   "\tTexture_map { Name { \"tex\" } }\n"
                                   "\tBump_map { Name { \"bump\" } }\n"
                                   "\tOpacity_map { Name { \"opac\" } }\n"
                                   "\tReflection_map { Name { \"refl\" } }\n"
                                   "\t}\n\n"));
}

// FLAT gets no line because it is what the reader assumes when the line is missing. Modes outside
// the known names, such as 5 or -1, are handled in the same way instead of being used as an index
// into the names.
TEST(SceneWriterMaterial, RenderingModes) {
    struct Case {
        i16 mode;
        std::string line;
    } cases[] = {
        {kWireframe, "\tRendering_mode { WIREFRAME }\n"},
        {kUnlit, "\tRendering_mode { UNLIT }\n"},
        {kFlat, ""},
        {kGouraud, "\tRendering_mode { GOURAUD }\n"},
        {kPhong, "\tRendering_mode { PHONG }\n"},
        {5, ""},  // outside the table: left out, reads back as FLAT
        {-1, ""},
        {32767, ""},
    };
    for (const auto& c : cases) {
        SceneData scene;
        Add(scene.materials).rendering_mode = c.mode;
        EXPECT_EQ(Written(scene), File("Material\n\t{\n\tIdentifier { 0x0 }\n" + c.line + "\t}\n\n"))
            << c.mode;
    }
}

// The identifier of a material table is written when its reference count is not 0: of 0x10, 0x11
// and 0x12 just 0x11 appears. Materials differ, since theirs is written with no reference counted.
// The used table lists the same material twice, and both references must come out because facets
// select materials by position.
TEST(SceneWriterMaterialTable, IdentifierOnlyWhenUsed) {
    SceneData scene;
    auto& m = Add(scene.materials);
    m.identifier = 7;
    auto& unused = Add(scene.material_tables);
    unused.identifier = 0x10;
    auto& used = Add(scene.material_tables);
    used.identifier = 0x11;
    used.reference_count = 2;
    used.application_handle = 0xBEEF;
    used.count = 2;
    used.materials = std::vector<Material*>{&m, &m};
    auto& empty = Add(scene.material_tables);
    empty.identifier = 0x12;
    EXPECT_EQ(Written(scene), File("Material\n\t{\n\tIdentifier { 0x7 }\n\t}\n\n"
                                   "Material_table\n\t{\n\tCount { 0 }\n\t}\n\n"
                                   "Material_table\n\t{\n\tIdentifier { 0x11 }\n"
                                   "\tApplication_handle { 0xBEEF }\n\tCount { 2 }\n"
                                   "\tMaterial_reference { 0x7 }\n"
                                   "\tMaterial_reference { 0x7 }\n\t}\n\n"
                                   "Material_table\n\t{\n\tCount { 0 }\n\t}\n\n"));
}

// A null entry keeps its place with an identifier that no material carries.
TEST(SceneWriterMaterialTable, NullEntries) {
    // The identifier for null entries is the smallest one that no material in the scene uses. With
    // 0, 1 and 3 taken, the first gap is 2. The last case lists 1 before 0 and still expects 2, so
    // the search must not depend on the order of the materials.
    struct Case {
        const char* what;
        std::vector<u32> material_ids;
        std::string null_id;
    } cases[] = {
        {"no material carries 0", {5, 6}, "0x0"},
        {"0 is taken", {0, 1, 3}, "0x2"},
        {"0 and 1 taken, out of order", {1, 0}, "0x2"},
    };
    for (const auto& c : cases) {
        SceneData scene;
        std::string materials;
        // Decimal std::to_string can stand in for hexadecimal here because the identifiers are
        // single digits below 10. A case with a larger number would need real hexadecimal
        // formatting in the expected text.
        for (u32 id : c.material_ids) {
            Add(scene.materials).identifier = id;
            materials += "Material\n\t{\n\tIdentifier { 0x" + std::to_string(id) + " }\n\t}\n\n";
        }
        auto& table = Add(scene.material_tables);
        // Unlike a palette, a material table is padded up to its count. Four lines are expected
        // from two stored entries: the null at position 0, the real material, then two more nulls
        // for positions 2 and 3.
        table.count = 4;  // only two entries stored: the others are null too
        table.materials = std::vector<Material*>{nullptr, scene.materials.back().get()};
        std::string last = "0x" + std::to_string(c.material_ids.back());
        EXPECT_EQ(Written(scene), File(materials + "Material_table\n\t{\n\tCount { 4 }\n" +
                                       "\tMaterial_reference { " + c.null_id + " }\n" +
                                       "\tMaterial_reference { " + last + " }\n" +
                                       "\tMaterial_reference { " + c.null_id + " }\n" +
                                       "\tMaterial_reference { " + c.null_id + " }\n\t}\n\n"))
            << c.what;
    }
    // A negative count is printed as it stands and gives no references. It must not be converted
    // to an unsigned number, which would turn -3 into a huge loop bound.
    SceneData negative;
    Add(negative.material_tables).count = -3;
    EXPECT_EQ(Written(negative), File("Material_table\n\t{\n\tCount { -3 }\n\t}\n\n"));
}

// Covers the lines of a shape, its vertices and its facets. The table and the base shape are given
// reference counts so that the identifiers named by Uses_material_table and LOD_replaces also
// appear on the records they point to.
TEST(SceneWriterShape, EveryLineInOrder) {
    SceneData scene;
    auto& table = Add(scene.material_tables);
    table.identifier = 0x40;
    table.reference_count = 1;
    auto& base = Add(scene.shapes);
    base.identifier = 0x20;
    base.reference_count = 1;
    auto& s = Add(scene.shapes);
    s.lod_size = 12.5f;
    s.lod_replaces = &base;
    s.identifier = 0x21;
    s.reference_count = 3;
    s.name = "cube";
    s.is_convex = 1;
    s.application_handle = 0xA;
    // Index 4 is the fifth number in the line. The other five stay 0 and are still printed,
    // because the box is written as a whole or not at all.
    s.bounding_box[4] = 2;  // one non-zero value writes all six
    s.material_table = &table;
    s.vertex_count = 2;
    // The first vertex has just a point, so its block holds nothing else. The second has its point
    // at the origin, and that line is written all the same: Point3D is never left out, while a
    // zero normal or colour is.
    Vertex v1;
    v1.point = {1, 2, 3};
    Vertex v2;
    v2.point = {0, 0, 0};
    v2.normal = {0, 1, 0};
    v2.color = {1, 1, 0};
    v2.application_handle = 0xFF;
    // Three vertices are stored but the count is 2, so the Count line says 2 and the last one does
    // not appear. The smaller of count and array size decides.
    s.vertices = std::vector<Vertex>{v1, v2, Vertex{}};  // the third lies beyond the count
    s.facet_count = 2;
    s.facets = std::vector<Facet>(2);
    Facet& f0 = (*s.facets)[0];
    // Setting both materials to 0 keeps the two material lines out of this facet's block. The
    // later tests that build facets do the same when they expect no such lines.
    f0.front_material = f0.back_material = 0;
    f0.reference_count = 1;
    f0.identifier = 0x30;
    // The index -1 is an ordinary entry here: it is written like the others and counted in the 3.
    f0.vertex_index_count = 3;
    f0.vertex_indices = std::vector<i16>{0, 1, -1};
    Facet& f1 = (*s.facets)[1];
    f1.is_doublesided = 1;
    f1.is_interior = 1;
    // Points into the array that s.facets already holds. The array was given its final size before
    // these references were taken. Resizing it afterwards could move the facets and leave f0, f1
    // and this link dangling.
    f1.base_facet = &f0;
    f1.front_material = 3;
    f1.back_material = 3;
    f1.normal = {0, 0, -1};
    f1.application_handle = 0x5;
    f1.identifier = 0x31;  // nothing names it: no Identifier line
    f1.vertex_index_count = 2;  // no array: no Vertex_data
    EXPECT_EQ(Written(scene),
              File("Material_table\n\t{\n\tIdentifier { 0x40 }\n\tCount { 0 }\n\t}\n\n"
                   "Shape\n\t{\n\tIdentifier { 0x20 }\n\t}\n\n"
                   "Shape\n\t{\n"
                   "\tLOD_size { 12.500000 }\n"
                   "\tLOD_replaces { 0x20 }\n"
                   "\tIdentifier { 0x21 }\n"
                   "\tName { \"cube\" }\n"
                   "\tIs_convex { TRUE }\n"
                   "\tApplication_handle { 0xA }\n"
                   "\tBounding_box { 0.000000 0.000000 0.000000 0.000000 2.000000 0.000000 }\n"
                   "\tUses_material_table { 0x40 }\n"
                   "\tVertex_list\n\t\t{\n\t\tCount { 2 }\n"
                   "\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { 1.000000 2.000000 3.000000 }\n\t\t\t}\n"
                   "\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { 0.000000 0.000000 0.000000 }\n"
                   "\t\t\tNormal3D { 0.000000 1.000000 0.000000 }\n"
                   "\t\t\tColor { 1.000000 1.000000 0.000000 }\n"
                   "\t\t\tApplication_handle { 0xFF }\n\t\t\t}\n"
                   "\t\t}\n"
                   "\tFacet_list\n\t\t{\n\t\tCount { 2 }\n"
                   "\t\tFacet\n\t\t\t{\n\t\t\tIdentifier { 0x30 }\n"
                   "\t\t\tVertex_data\n\t\t\t\t{\n\t\t\t\tCount { 3 }\n"
                   "\t\t\t\tVertex_info { Index { 0 } }\n"
                   "\t\t\t\tVertex_info { Index { 1 } }\n"
                   "\t\t\t\tVertex_info { Index { -1 } }\n"
                   "\t\t\t\t}\n\t\t\t}\n"
                   "\t\tFacet\n\t\t\t{\n"
                   "\t\t\tIs_doublesided { TRUE }\n"
                   "\t\t\tIs_interior { TRUE }\n"
                   "\t\t\tBase_facet { 0x30 }\n"
                   "\t\t\tFront_material { 3 }\n"
                   "\t\t\tBack_material { 3 }\n"
                   "\t\t\tNormal3D { 0.000000 0.000000 -1.000000 }\n"
                   "\t\t\tApplication_handle { 0x5 }\n"
                   "\t\t\t}\n"
                   "\t\t}\n"
                   "\t}\n\n"));
}

// For vertices and facets it is the presence of the array that decides. Without one there is no
// list at all, while an array with no elements gives a list with "Count { 0 }". Palette tables
// work the other way round and depend on their counts.
TEST(SceneWriterShape, BareAndEmptyLists) {
    SceneData scene;
    Add(scene.shapes).identifier = 9;  // not instanced: no Identifier
    auto& lists = Add(scene.shapes);
    lists.vertices = std::vector<Vertex>{};
    lists.facets = std::vector<Facet>{};
    EXPECT_EQ(Written(scene), File("Shape\n\t{\n\t}\n\n"
                                   "Shape\n\t{\n"
                                   "\tVertex_list\n\t\t{\n\t\tCount { 0 }\n\t\t}\n"
                                   "\tFacet_list\n\t\t{\n\t\tCount { 0 }\n\t\t}\n"
                                   "\t}\n\n"));
}

// A shape that only another shape's LOD_replaces names keeps its identifier,
// and its reference count is left alone.
TEST(SceneWriterShape, LodTargetKeepsItsIdentifier) {
    // Both shapes start with a reference count of 0, yet 0x100 must be printed because the second
    // shape's LOD_replaces line would otherwise name a record the reader cannot find. Nothing
    // names 0x101, so that one stays out.
    SceneData scene;
    auto& detailed = Add(scene.shapes);
    detailed.identifier = 0x100;
    auto& coarse = Add(scene.shapes);
    coarse.identifier = 0x101;
    coarse.lod_replaces = &detailed;
    coarse.lod_size = 50;
    EXPECT_EQ(Written(scene), File("Shape\n\t{\n\tIdentifier { 0x100 }\n\t}\n\n"
                                   "Shape\n\t{\n\tLOD_size { 50.000000 }\n"
                                   "\tLOD_replaces { 0x100 }\n\t}\n\n"));
    // The writer has to work out the need for an identifier without recording it in the scene. A
    // const scene would not prevent a change, since constness does not pass through the unique_ptr
    // to the record it owns.
    EXPECT_EQ(detailed.reference_count, 0);
}

// Front is written when it is not 0, and back is written when either of the two is not 0. For 0
// and 2 the front line can be left out, as a missing front reads back as 0.
TEST(SceneWriterShape, FacetMaterialsAndShortArrays) {
    struct Case {
        i16 front, back;
        std::string lines;
    } cases[] = {
        {0, 0, ""},
        {3, 3, "\t\t\tFront_material { 3 }\n\t\t\tBack_material { 3 }\n"},
        {0, 2, "\t\t\tBack_material { 2 }\n"},
        // A back of 0 behind a non-zero front must be written, or it reads
        // back as the front material.
        {2, 0, "\t\t\tFront_material { 2 }\n\t\t\tBack_material { 0 }\n"},
    };
    for (const auto& c : cases) {
        SceneData scene;
        auto& s = Add(scene.shapes);
        s.facet_count = 1;
        s.facets = std::vector<Facet>(1);
        (*s.facets)[0].front_material = c.front;
        (*s.facets)[0].back_material = c.back;
        EXPECT_EQ(Written(scene), File("Shape\n\t{\n\tFacet_list\n\t\t{\n\t\tCount { 1 }\n"
                                       "\t\tFacet\n\t\t\t{\n" +
                                       c.lines + "\t\t\t}\n\t\t}\n\t}\n\n"))
            << c.front << " " << c.back;
    }
    // Counts beyond their arrays: the Count line matches the blocks written,
    // and a vertex index count never reads past its array.
    SceneData scene;
    auto& s = Add(scene.shapes);
    // The vertex list has one element for a count of 5, and its Count line is lowered to 1. This
    // differs from the palette, whose Count line keeps the stored number.
    s.vertex_count = 5;
    s.vertices = std::vector<Vertex>(1);
    s.facet_count = 1;
    s.facets = std::vector<Facet>(1);
    Facet& f = (*s.facets)[0];
    f.front_material = f.back_material = 0;
    // Inside Vertex_data the Count line keeps the stored 4 although a single index follows. The
    // three kinds of list therefore treat a count that is too large in different ways, and the
    // expected text holds each to its own rule.
    f.vertex_index_count = 4;
    f.vertex_indices = std::vector<i16>{2};
    EXPECT_EQ(Written(scene), File("Shape\n\t{\n\tVertex_list\n\t\t{\n\t\tCount { 1 }\n"
                                   "\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { 0.000000 0.000000 0.000000 }\n"
                                   "\t\t\t}\n\t\t}\n"
                                   "\tFacet_list\n\t\t{\n\t\tCount { 1 }\n\t\tFacet\n\t\t\t{\n"
                                   "\t\t\tVertex_data\n\t\t\t\t{\n\t\t\t\tCount { 4 }\n"
                                   "\t\t\t\tVertex_info { Index { 2 } }\n\t\t\t\t}\n"
                                   "\t\t\t}\n\t\t}\n\t}\n\n"));
}

// An object is worth writing if it places a shape or if another record refers to it, so the name
// and location of the first one are not enough. A scale of 1, 1, 1 gives no Scaled_by line, while
// changing one component to 2 brings out all three.
TEST(SceneWriterObject, WrittenOnlyWithShapeOrReferences) {
    SceneData scene;
    auto& shape = Add(scene.shapes);
    shape.identifier = 1;
    shape.reference_count = 1;
    auto& lone = Add(scene.objects);  // no shape, nothing names it: left out
    lone.name = "lone";
    lone.identifier = 5;
    lone.location = {1, 1, 1};
    auto& placed = Add(scene.objects);  // a shape, nothing names it: no Identifier
    placed.name = "placed";
    placed.identifier = 6;
    placed.shape = &shape;
    placed.scale = {1, 1, 2};
    auto& anchor = Add(scene.objects);  // no shape, but named: written
    anchor.identifier = 7;
    anchor.reference_count = 1;
    anchor.scale = {1, 1, 1};
    EXPECT_EQ(Written(scene), File("Shape\n\t{\n\tIdentifier { 0x1 }\n\t}\n\n"
                                   "Object\n\t{\n\tName { \"placed\" }\n"
                                   "\tInstance_of_shape { 0x1 }\n"
                                   "\tScaled_by { 1.000000 1.000000 2.000000 }\n\t}\n\n"
                                   "Object\n\t{\n\tIdentifier { 0x7 }\n\t}\n\n"));
}

// Each record that the child refers to carries a reference count, down to the single facet behind
// it. Without those counts the child's lines would be unchanged, but the targets would lack the
// Identifier lines needed to resolve them on reading.
TEST(SceneWriterObject, EveryLineInOrder) {
    SceneData scene;
    auto& table = Add(scene.material_tables);
    table.identifier = 2;
    table.reference_count = 1;
    auto& shape = Add(scene.shapes);
    shape.identifier = 1;
    shape.reference_count = 1;
    shape.facet_count = 1;
    shape.facets = std::vector<Facet>(1);
    Facet& facet = (*shape.facets)[0];
    facet.front_material = facet.back_material = 0;
    facet.identifier = 3;
    facet.reference_count = 1;
    auto& parent = Add(scene.objects);
    parent.identifier = 0xA;
    // Counts the child's two links to it, Attached_to and Contained_within. It also keeps the
    // parent in the output, because the parent has no shape of its own.
    parent.reference_count = 2;
    auto& o = Add(scene.objects);
    o.name = "child";
    o.identifier = 0xB;
    o.reference_count = 1;
    o.shape = &shape;
    o.scale = {2, 2, 2};
    o.material_table = &table;
    o.location = {1, 2, 3};
    // A rotation with one non-zero angle is written with all three numbers, like the other
    // vectors.
    o.rotation = {0, 90, 0};
    o.attached_to = &parent;
    o.contained_within = &parent;
    o.is_invisible = 1;
    o.layer = -4;
    o.text = "label";
    o.facet_behind = &facet;
    o.application_handle = 0xC0DE;
    EXPECT_EQ(Written(scene),
              File("Material_table\n\t{\n\tIdentifier { 0x2 }\n\tCount { 0 }\n\t}\n\n"
                   "Shape\n\t{\n\tIdentifier { 0x1 }\n\tFacet_list\n\t\t{\n\t\tCount { 1 }\n"
                   "\t\tFacet\n\t\t\t{\n\t\t\tIdentifier { 0x3 }\n\t\t\t}\n\t\t}\n\t}\n\n"
                   "Object\n\t{\n\tIdentifier { 0xA }\n\t}\n\n"
                   "Object\n\t{\n"
                   "\tName { \"child\" }\n"
                   "\tIdentifier { 0xB }\n"
                   "\tInstance_of_shape { 0x1 }\n"
                   "\tScaled_by { 2.000000 2.000000 2.000000 }\n"
                   "\tUses_material_table { 0x2 }\n"
                   "\tLocation { 1.000000 2.000000 3.000000 }\n"
                   "\tRotation { 0.000000 90.000000 0.000000 }\n"
                   "\tAttached_to { 0xA }\n"
                   "\tContained_within { 0xA }\n"
                   "\tIs_invisible { TRUE }\n"
                   "\tLayer { -4 }\n"
                   "\tText { \"label\" }\n"
                   "\tFacet_behind { 0x3 }\n"
                   "\tApplication_handle { 0xC0DE }\n"
                   "\t}\n\n"));
}

// Which lines are left out depends on what a missing line means to the reader. Lights and sounds
// are on by default, so Is_on appears only as FALSE, and Casts_shadows appears when it is set.
// Field_of_view and Volume are written at every value, which is why a bare camera shows 45 and a
// bare sound shows 1.
TEST(SceneWriterLightCameraSound, DefaultsAndEveryLine) {
    SceneData scene;
    auto& anchor = Add(scene.objects);
    anchor.identifier = 0x9;
    // One count for each of the light, the camera and the sound that name this object. It has no
    // shape, so the count is also what gets it written.
    anchor.reference_count = 3;
    Add(scene.lights);
    auto& l = Add(scene.lights);
    l.name = "lamp";
    l.application_handle = 1;
    l.type = kSpot;
    l.associated_with = &anchor;
    l.color = {1, 1, 0.5f};
    l.hotspot = 30;
    l.falloff = 45;
    l.is_on = 0;
    l.casts_shadows = 1;
    Add(scene.lights).type = kPoint;
    Add(scene.lights).type = 3;  // outside the table: left out
    Add(scene.cameras).name = "default";
    auto& c = Add(scene.cameras);
    c.application_handle = 2;
    c.field_of_view = 0;  // written, or it would read back as 45
    c.aspect_ratio = 1.5f;
    c.associated_with = &anchor;
    c.projection_type = kParallel;
    // A projection type outside the known names is left out, in the same way as an unknown light
    // type. The rest of the camera is still written.
    Add(scene.cameras).projection_type = -1;
    Add(scene.sounds);
    auto& s = Add(scene.sounds);
    s.name = "hum";
    s.application_handle = 3;
    s.associated_with = &anchor;
    s.is_on = 0;
    s.volume = 0;  // written, or it would read back as 1
    s.sample_name = "hum.voc";
    EXPECT_EQ(Written(scene), File("Object\n\t{\n\tIdentifier { 0x9 }\n\t}\n\n"
                                   "Light\n\t{\n\t}\n\n"
                                   "Light\n\t{\n"
                                   "\tName { \"lamp\" }\n"
                                   "\tApplication_handle { 0x1 }\n"
                                   "\tType { SPOT }\n"
                                   "\tAssociated_with { 0x9 }\n"
                                   "\tColor { 1.000000 1.000000 0.500000 }\n"
                                   "\tHotspot { 30.000000 }\n"
                                   "\tFalloff { 45.000000 }\n"
                                   "\tIs_on { FALSE }\n"
                                   "\tCasts_shadows { TRUE }\n"
                                   "\t}\n\n"
                                   "Light\n\t{\n\tType { POINT }\n\t}\n\n"
                                   "Light\n\t{\n\t}\n\n"
                                   "Camera\n\t{\n\tName { \"default\" }\n"
                                   "\tField_of_view { 45.000000 }\n\t}\n\n"
                                   "Camera\n\t{\n"
                                   "\tApplication_handle { 0x2 }\n"
                                   "\tField_of_view { 0.000000 }\n"
                                   "\tAspect_ratio { 1.500000 }\n"
                                   "\tAssociated_with { 0x9 }\n"
                                   "\tProjection_type { PARALLEL }\n"
                                   "\t}\n\n"
                                   "Camera\n\t{\n\tField_of_view { 45.000000 }\n\t}\n\n"
                                   "Sound\n\t{\n\tVolume { 1.000000 }\n\t}\n\n"
                                   "Sound\n\t{\n"
                                   "\tName { \"hum\" }\n"
                                   "\tApplication_handle { 0x3 }\n"
                                   "\tAssociated_with { 0x9 }\n"
                                   "\tIs_on { FALSE }\n"
                                   "\tVolume { 0.000000 }\n"
                                   "\tSample_name { \"hum.voc\" }\n"
                                   "\t}\n\n"));
}

// Has_horizon is the one line that a default set of world attributes produces, and it is written
// for TRUE as well as FALSE. Zero vectors and the default scale give no line.
TEST(SceneWriterWorld, Attributes) {
    SceneData scene;
    scene.world_attributes = std::make_unique<WorldAttributes>();
    EXPECT_EQ(Written(scene), File("World_attributes\n\t{\n\tHas_horizon { TRUE }\n\t}\n\n"));
    // Refers to the object inside the scene, so the changes below apply to the second write. That
    // write must reflect the new values, with nothing carried over from the first.
    WorldAttributes& w = *scene.world_attributes;
    w.gravity_vector = {0, -9.8f, 0};
    w.ambient_light = {0.2f, 0.2f, 0.2f};
    w.has_horizon = 0;
    w.sky_color = {0, 0, 1};
    w.ground_color = {0, 1, 0};
    w.fog_color = {0.5f, 0.5f, 0.5f};
    w.scale = 2;
    EXPECT_EQ(Written(scene), File("World_attributes\n\t{\n"
                                   "\tGravity_vector { 0.000000 -9.800000 0.000000 }\n"
                                   "\tAmbient_light { 0.200000 0.200000 0.200000 }\n"
                                   "\tHas_horizon { FALSE }\n"
                                   "\tSky_color { 0.000000 0.000000 1.000000 }\n"
                                   "\tGround_color { 0.000000 1.000000 0.000000 }\n"
                                   "\tFog_color { 0.500000 0.500000 0.500000 }\n"
                                   "\tScale { 2.000000 }\n"
                                   "\t}\n\n"));
}

// The block appears as soon as one of its parts is set. The two lists of people follow different
// rules: creators are cut to the first one, while every modifier gets a sub-block, even one with
// no fields set.
TEST(SceneWriterWorld, InformationBlock) {
    SceneData scene;
    scene.title = "Showroom";
    EXPECT_EQ(Written(scene), File("World_information\n\t{\n\tTitle { \"Showroom\" }\n\t}\n\n"));

    auto& first = Add(scene.created_by);
    first.person = "Ann";
    // Date and time are separate fields but share one Date line, with the date first. Both are
    // written bare, without the quotes that surround a person's name.
    first.date = "1994-03-01";
    first.time = "10:15";
    first.comment = "not written";
    Add(scene.created_by).person = "Second creator, not written";
    Add(scene.modified_by).person = "Bob";
    Add(scene.modified_by);  // nothing set: empty braces
    scene.copyright_message = "(c) us";
    scene.usage_restrictions = "none";
    EXPECT_EQ(Written(scene), File("World_information\n\t{\n"
                                   "\tTitle { \"Showroom\" }\n"
                                   "\tCreated_by\n\t\t{\n"
                                   "\t\tPerson { \"Ann\" }\n"
                                   "\t\tDate { 1994-03-01 10:15 }\n"
                                   "\t\t}\n"
                                   "\tModified_by\n\t\t{\n\t\tPerson { \"Bob\" }\n\t\t}\n"
                                   "\tModified_by\n\t\t{\n\t\t}\n"
                                   "\tCopyright_message { \"(c) us\" }\n"
                                   "\tUsage_restrictions { \"none\" }\n"
                                   "\t}\n\n"));

    SceneData usage_only;
    usage_only.usage_restrictions = "";
    EXPECT_EQ(Written(usage_only),
              File("World_information\n\t{\n\tUsage_restrictions { \"\" }\n\t}\n\n"));
}

// A Date line always holds two words: a missing or empty one is written "".
TEST(SceneWriterWorld, DateWithAMissingWord) {
    struct Case {
        Text date, time;
        std::string line;
    } cases[] = {
        {"1994-03-01", std::nullopt, "\t\tDate { 1994-03-01 \"\" }\n"},
        {std::nullopt, "10:15", "\t\tDate { \"\" 10:15 }\n"},
        {"", "10:15", "\t\tDate { \"\" 10:15 }\n"},
        {"", "", "\t\tDate { \"\" \"\" }\n"},
        {std::nullopt, std::nullopt, ""},
    };
    // When neither word is set there is no Date line, but the Modified_by braces remain because
    // the record itself exists.
    for (const auto& c : cases) {
        SceneData scene;
        auto& p = Add(scene.modified_by);
        p.date = c.date;
        p.time = c.time;
        EXPECT_EQ(Written(scene), File("World_information\n\t{\n\tModified_by\n\t\t{\n" + c.line +
                                       "\t\t}\n\t}\n\n"))
            << c.line;
    }
}

// The scene is filled in roughly the reverse of the expected order, so the test fails if blocks
// follow the order in which the records were added. Every kind of block is present once, which
// requires a shape for the object and both name and filename for the map.
TEST(SceneWriterEntry, BlocksInTheirFixedOrder) {
    SceneData scene;
    scene.world_attributes = std::make_unique<WorldAttributes>();
    Add(scene.sounds);
    Add(scene.cameras);
    Add(scene.lights);
    auto& shape = Add(scene.shapes);
    shape.reference_count = 1;
    Add(scene.objects).shape = &shape;
    Add(scene.material_tables);
    Add(scene.materials);
    auto& map = Add(scene.maps);
    map.name = "m";
    map.filename = "f";
    scene.palette = std::make_unique<Palette>();
    scene.palette->hue_count = 1;
    scene.palette->hues = std::vector<HueEntry>(1);
    scene.title = "t";
    std::string text = Written(scene);
    // The newline in "Material\n" keeps that tag from matching Material_table, which would hide a
    // missing Material block. "Map {" likewise includes its brace.
    const char* order[] = {"// Saved",  "World_information", "Palette", "Map {",
                           "Material\n", "Material_table",   "Shape",   "Object",
                           "Light",     "Camera",            "Sound",   "World_attributes",
                           "// End of file\n"};
    std::size_t at = 0;
    for (const char* tag : order) {
        std::size_t found = text.find(tag, at);
        ASSERT_NE(found, std::string::npos) << tag << " after " << at;
        // Moving one character past the start of the match forces the next tag to lie later in the
        // text. A tag that occurs too early is then reported as not found.
        at = found + 1;
    }
    // At this point at is one more than the position of the closing line, so text.size() - at + 1
    // is the length from that position to the end. It must be the 15 bytes of the closing line,
    // which shows that nothing follows it.
    EXPECT_EQ(text.size() - at + 1, std::string("// End of file\n").size());
}

}  // namespace

namespace {

// Every text is written so that the reader gives back the bytes stored.
TEST(SceneWriterText, EscapesWhatWouldNotReadBack) {
    // A slash is escaped when another slash comes right before it, so "///" becomes /\/\/ and a
    // single slash stays as it is. Newline, tab, return and backspace get letter escapes, while
    // 0x01, 0x1F, 0x7F and 0xE9 keep their byte behind a backslash. The NUL case passes an
    // explicit length, since a plain literal would already stop at the NUL.
    struct Case {
        std::string text, written;
    } cases[] = {
        {"plain text", "plain text"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"a/b", "a/b"},
        {"///", "/\\/\\/"},  // two slashes would begin a comment
        {"http://x//", "http:/\\/x/\\/"},
        {"\n\t\r\b", "\\n\\t\\r\\b"},
        {"\x01\x1F\x7F\xE9", "\\\x01\\\x1F\\\x7F\\\xE9"},
        {"z\x1Az", "z?z"},  // Ctrl-Z would end the file on reading
        {std::string("a\0b", 3), "a"},  // a NUL ends a string on reading
        {std::string(100, 'x'), std::string(99, 'x')},  // the most the reader keeps
    };
    for (const auto& c : cases) {
        // The title is used because it is enough to produce a World_information block by itself,
        // leaving one quoted text in the output.
        SceneData scene;
        scene.title = c.text;
        EXPECT_EQ(Written(scene),
                  File("World_information\n\t{\n\tTitle { \"" + c.written + "\" }\n\t}\n\n"))
            << c.written;
    }
}

// A Date word is written bare when it reads back as the same word.
TEST(SceneWriterText, DateWordsThatWouldNotReadBackAreQuoted) {
    // Spaces, tabs, braces, quotes, backslashes, double slashes and bytes such as 0xE9 force
    // quotes around a word, and the text inside then follows the same escaping rules as any other
    // text. Single slashes are harmless, so 3/1/94 stays bare. The keyword is quoted in lower case
    // too, so its spelling in capitals is not what matters.
    struct Case {
        std::string word, written;
    } cases[] = {
        {"1994-03-01", "1994-03-01"},
        {"3/1/94", "3/1/94"},
        {"10 15", "\"10 15\""},
        {"10\t15", "\"10\\t15\""},
        {"{", "\"{\""},
        {"94}", "\"94}\""},
        {"q\"", "\"q\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"a//b", "\"a/\\/b\""},
        {"\xE9t\xE9", "\"\\\xE9t\\\xE9\""},
        {"include", "\"include\""},  // a bare INCLUDE would be carried out
    };
    for (const auto& c : cases) {
        SceneData scene;
        auto& p = Add(scene.created_by);
        p.date = c.word;
        // The second word never needs quotes and stays bare beside a quoted first one, which shows
        // that each word is judged separately.
        p.time = "1200";
        EXPECT_EQ(Written(scene), File("World_information\n\t{\n\tCreated_by\n\t\t{\n\t\tDate { " +
                                       c.written + " 1200 }\n\t\t}\n\t}\n\n"))
            << c.word;
    }
}

// Records of one kind that share an identifier: after a pass through the
// writer every reference still names the record it named before.
TEST(SceneWriterIdentifiers, RepeatedIdentifiersKeepEveryReference) {
    // Identifiers may change on the way through the writer, so the two scenes are compared by the
    // names of linked records and not by number. The first scene is still used after the same
    // reader has loaded the second, so it has to stay valid through that second read.
    TempDir dir;
    SceneReader reader;
    auto first = reader.ReadSceneFile(testutil::DataFile("scntest/identifiers.scn"));
    ASSERT_TRUE(first) << reader.ReaderMessage();
    SceneWriter writer;
    ASSERT_EQ(writer.WriteSceneFile(dir / "once.scn", first.get()), 0);
    auto again = reader.ReadSceneFile(dir / "once.scn");
    ASSERT_TRUE(again) << reader.ReaderMessage();

    // Each reference as the names of the records at both ends.
    auto links = [](const SceneData& s) {
        std::vector<std::string> out;
        // Facets have no names, so one is described by its shape and its position, as in
        // "table#0". The search compares addresses: a pointer into another scene, or to a facet
        // that no longer exists, gives "?", and a null pointer gives "-".
        auto facet_of = [&](const Facet* f) -> std::string {
            for (const auto& shape : s.shapes)
                if (shape->facets)
                    for (std::size_t i = 0; i < shape->facets->size(); ++i)
                        if (&(*shape->facets)[i] == f)
                            return *shape->name + "#" + std::to_string(i);
            return f ? "?" : "-";
        };
        // Material tables have no name either and are labelled by their first material. Neither
        // pointers nor names are checked here, so the data file must give each table a named first
        // material, each object a shape and each light an associated object.
        for (const auto& t : s.material_tables)
            out.push_back("table " + *(*t->materials)[0]->name);
        for (const auto& shape : s.shapes) {
            out.push_back(*shape->name + " lod " + (shape->lod_replaces ? "set" : "-"));
            if (shape->material_table)
                out.push_back(*shape->name + " table " +
                              *(*shape->material_table->materials)[0]->name);
            if (shape->facets)
                for (const Facet& f : *shape->facets)
                    out.push_back(*shape->name + " base " + facet_of(f.base_facet));
        }
        // The four words are the object, its shape, the object it is attached to and the facet
        // behind it. For example, "table table chair table#0" is an object named table, attached
        // to chair, lying on the first facet of its own shape.
        for (const auto& o : s.objects)
            out.push_back(*o->name + " " + *o->shape->name + " " +
                          (o->attached_to ? *o->attached_to->name : "-") + " " +
                          facet_of(o->facet_behind));
        for (const auto& l : s.lights) out.push_back("bulb " + *l->associated_with->name);
        return out;
    };
    std::vector<std::string> expected = {
        "table red", "table blue",
        "replaces itself lod -",  // named itself: the link is not written
        "chair lod -", "chair table red", "chair base -",
        "table lod -", "table table blue", "table base -", "table base table#0",
        "chair chair - chair#0", "table table chair table#0", "lamp table table -",
        "bulb table"};
    EXPECT_EQ(links(*again), expected);
    std::vector<std::string> as_read = expected;
    // The two tables fill positions 0 and 1, so position 2 is the shape that replaces itself. The
    // reader does set that link, and only the writer drops it; all other links must be equal
    // before and after.
    as_read[2] = "replaces itself lod set";
    EXPECT_EQ(links(*first), as_read);
}

}  // namespace

namespace {

// One fixed run of every kind of line, pieces of every length (some
// longer than the output file's buffer) and depths beyond the prefix
// tables, large enough to fill the output's buffer several times over.
template <typename Lines>
void WriteMixedLines(Lines& lines) {
    // The C++ standard fixes the sequence of mt19937 for a given seed, so every call of this
    // function issues the same lines and the outputs can be compared byte by byte. Taking the
    // remainder keeps that property, whereas the standard distributions may give different results
    // from one library to another.
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string escapes = "a\"b\\c//d\n\te\x01\xFF";
    for (int i = 0; i < 40000; ++i) {
        switch (pick(12)) {
            case 0:
                // Together with the check before Close, this keeps the depth between 0 and 9
                // however the random choices fall.
                if (lines.depth() < 9) lines.Open(tag::kVertex);
                break;
            case 1:
                if (lines.depth() > 0) lines.Close();
                break;
            case 2:
                // The first number runs from -150 to about 162.5 in steps of 1/64, which a float
                // holds exactly, so negative values and many different decimals occur. The other
                // two are the signed zero and a number with 39 digits.
                lines.Reals(tag::kPoint3d, Float3{static_cast<f32>(pick(20000)) / 64 - 150, -0.0f, 3.4e38f});
                break;
            case 3: lines.Real(tag::kTransparencyFalloff, static_cast<f32>(pick(1000)) / 3); break;
            // About a third of the numbers are zero or negative, down to -199. The positive ones
            // range over one, two and three digits.
            case 4: lines.Decimal(tag::kCount, pick(3) == 0 ? -pick(200) : pick(200)); break;
            case 5: lines.Hex(tag::kIdentifier, static_cast<u32>(random())); break;
            case 6: lines.NestedDecimal(tag::kVertexInfo, tag::kIndex, pick(150)); break;
            case 7: lines.Flag(tag::kIsOn, pick(2) == 0); break;
            case 8: lines.Quoted(tag::kName, escapes + std::string(static_cast<std::size_t>(pick(120)), 'q')); break;
            case 9:
                // A word of up to 1199 quotation marks, each of which needs escaping, makes the
                // written text much longer than the input. The line stays open across two
                // statements, so the formatter must keep its state between calls.
                lines.Begin(tag::kDate).PutDateWord(std::string(static_cast<std::size_t>(pick(1200)), '"'));
                lines.Put(" ").PutDateWord("12:00").End();
                break;
            case 10: {
                // Mostly short texts, now and then one beyond the buffer.
                const std::size_t size = pick(50) == 0 ? 300000 : static_cast<std::size_t>(pick(200));
                lines.Put(std::string(size, static_cast<char>('a' + pick(26)))).Put("\n");
                break;
            }
            case 11:
                // Mixes the single-piece calls within one line, where each piece has to continue
                // exactly where the one before it ended.
                lines.Begin(tag::kMap).PutTag(tag::kName).PutQuoted(escapes).Put(" } ").PutDecimal(pick(1000));
                lines.Put(" ").PutHex(static_cast<u32>(random())).Put(" ").PutReals(Float3{0.5f, -1, 2}).End();
                break;
        }
    }
    while (lines.depth() > 0) lines.Close();
    // The blocks are closed first so that the run ends at depth 0, and Finish comes after the last
    // piece because the callers with a file commit it right after this function returns.
    lines.Finish();
}

// Formatting straight into an output file, and into memory through the
// file, gives the bytes that appending to a string gives.
TEST(SceneLines, FileAndMemoryOutputsMatchTheStringOne) {
    // The string version serves as the reference for the other two, which must reproduce it
    // exactly.
    std::string expected;
    SceneLines text(expected);
    WriteMixedLines(text);
    // Guards the test itself: with less output than this, the file versions might hardly ever have
    // to empty their buffer, and the comparisons below would prove little.
    ASSERT_GT(expected.size(), 4 * common::OutputFile::kBufferSize);

    TempDir dir;
    common::OutputFile file;
    ASSERT_TRUE(file.Open(dir / "lines.scn"));
    SceneFileLines to_file(file);
    WriteMixedLines(to_file);
    // The file is read back by name in the next step, so it has to be committed first.
    ASSERT_TRUE(file.Commit());
    const std::string written = ReadFile(dir / "lines.scn");
    EXPECT_EQ(written.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts, each larger than four
    // buffers. The size check before it still gives a hint about where they differ.
    EXPECT_TRUE(written == expected);

    // Declared before the output that writes into it, so that it is destroyed after that output.
    std::string memory;
    common::OutputFile in_memory;
    ASSERT_TRUE(in_memory.OpenMemory(memory));
    SceneFileLines to_memory(in_memory);
    WriteMixedLines(to_memory);
    ASSERT_TRUE(in_memory.Commit()) << in_memory.ErrorText();
    EXPECT_EQ(memory.size(), expected.size());
    EXPECT_TRUE(memory == expected);
}

// Lines deeper than the prefix tables reach keep their layout.
TEST(SceneLines, DeepBlocks) {
    std::string text;
    SceneLines lines(text);
    // Opens blocks at depths 0 to 7, which leaves the lines that follow at depth 8.
    for (int i = 0; i < 8; ++i) lines.Open(tag::kVertex);
    lines.Decimal(tag::kCount, 12);
    lines.Flag(tag::kIsOn, false);
    lines.Close();
    std::string expected;
    // Each opening brace stands one tab deeper than its tag, level with the block's contents. The
    // innermost closing brace therefore has eight tabs, like the Count line above it.
    for (int i = 0; i < 8; ++i) {
        const std::string tabs(static_cast<std::size_t>(i), '\t');
        expected += tabs + "Vertex\n" + tabs + "\t{\n";
    }
    const std::string tabs8(8, '\t');
    expected += tabs8 + "Count { 12 }\n" + tabs8 + "Is_on { FALSE }\n" + tabs8 + "}\n";
    EXPECT_EQ(text, expected);
    for (int i = 0; i < 7; ++i) lines.Close();
    // The last eight characters cover the two outermost closings. The inner one ends with a single
    // newline, and the one that returns to depth 0 adds the blank line that separates top-level
    // blocks.
    EXPECT_EQ(text.substr(text.size() - 8), "\t\t}\n\t}\n\n");
}

}  // namespace
