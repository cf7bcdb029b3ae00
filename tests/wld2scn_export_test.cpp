// The scene export on a world built in memory, for the states that no world
// file can produce: records without names, segments or representations,
// lights that are off or of no kind, flags that no statement sets.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cli_util.h"
#include "common/diagnostics.h"
#include "common/output_file.h"
#include "world_to_scene/scene_export.h"
#include "world/wld_reader.h"
#include "world/world.h"

namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// The scene text after the palette block, which every scene carries.
std::string AfterPalette(const std::string& scene) {
    const std::string end = "\t\tHue_entry { 240 255 }\n\t\t}\n\t}\n\n";
    auto at = scene.find(end);
    return at == std::string::npos ? scene : scene.substr(at + end.size());
}

TEST(SceneExport, IncompleteAndUnusualRecords) {
    world::World w;
    world::SurfaceMap* map = world::CreateSurfaceMap(w, 2);
    map->SetEntry(1, world::DefaultSurface(w));  // entry 0 stays empty

    // An object left without representations is not a shape, and the
    // segment that shows it does not instance it.
    world::WorldObject* hollow = world::InitObject(w);
    world::Segment* seg = world::CreateSegment(w, hollow);
    world::SetSegmentName(w, seg, "nO nAmE");
    seg->surface_map = map;
    seg->invisible = true;
    seg->layer = 7;

    world::CreateLight(w)->type = 0;  // no light: its segment is still written
    world::WorldLight* odd = world::InitLight(w);  // no segment
    odd->type = 5;
    odd->on = false;
    odd->name = "odd";
    world::WorldCamera* cam = world::InitCamera(w);  // no segment, not named "1"
    cam->name = "one";
    world::AddCamera(w, cam);

    w.horizon_colors = {136, 3, 20};
    w.horizon_color_count = 3;  // the sky is the last colour in use
    world::UpdateSegments(w.segments);

    TempDir dir;
    common::OutputFile out;
    ASSERT_TRUE(out.Open(dir / "out.scn"));
    wld2scn::WriteScene(w, "mem.wld", out);
    ASSERT_TRUE(out.Commit());

    EXPECT_EQ(AfterPalette(ReadFile(dir / "out.scn")),
              "Material_table\n\t{\n\tIdentifier { 0x1 }\n\tCount { 2 }\n"
              "\tMaterial_reference { 0x0 }\n\tMaterial_reference { 0x2 }\n\t}\n\n"
              "Object\n\t{\n\tIdentifier { 0x3 }\n\tLocation { 0 0 0 }\n"
              "\tRotation { 0.000000 0.000000 0.000000 }\n\t}\n\n"
              "Object\n\t{\n\tIdentifier { 0x4 }\n\tUses_material_table { 0x1 }\n"
              "\tLocation { 0 0 0 }\n\tRotation { 0.000000 0.000000 0.000000 }\n"
              "\tIs_invisible { TRUE }\n\tLayer { 7 }\n\t}\n\n"
              "Light\n\t{\n\tName { \"odd\" }\n\tColor { 0.500000 0.500000 0.500000 }\n"
              "\tIs_on { FALSE }\n\t}\n\n"
              "Camera\n\t{\n\tName { \"one\" }\n\tAspect_ratio { 1.330000 }\n"
              "\tField_of_view { 151.927515 }\n\t}\n\n"
              "World_attributes\n\t{\n\tHas_horizon { TRUE }\n"
              "\tSky_color { 0.380952 0.000000 0.000000 }\n"
              "\tGround_color { 0.000000 0.523810 0.000000 }\n"
              "\tAmbient_light { 0.500000 0.500000 0.500000 }\n\t}\n\n"
              "// End of file\n");
}

// No world file names an object, but the export still writes a set name on
// the object's own shape only, after its identifier.
TEST(SceneExport, NamedObjectShape) {
    world::World w;
    world::WorldObject* crate = world::InitObject(w);
    crate->name = "crate";
    world::InsertRepresentation(*crate, world::InitRepresentation(w, 1, 0), 10);
    world::InsertRepresentation(*crate, world::InitRepresentation(w, 1, 0), 50);

    TempDir dir;
    common::OutputFile out;
    ASSERT_TRUE(out.Open(dir / "out.scn"));
    wld2scn::WriteScene(w, "mem.wld", out);
    ASSERT_TRUE(out.Commit());

    const std::string body =
        "\tVertex_list\n\t\t{\n\t\tCount { 1 }\n"
        "\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { 0 0 0 }\n\t\t\t}\n\t\t}\n"
        "\tFacet_list\n\t\t{\n\t\tCount { 0 }\n\t\t}\n";
    const std::string scene = AfterPalette(ReadFile(dir / "out.scn"));
    EXPECT_EQ(scene.substr(0, scene.find("World_attributes")),
              "// Start of a set of related shapes\n\n"
              "Shape\n\t{\n\tIdentifier { 0x1 }\n\tLOD_size { 10 }\n" + body + "\t}\n\n"
              "Shape\n\t{\n\tIdentifier { 0x2 }\n\tName { \"crate\" }\n\tLOD_size { 50 }\n"
              "\tLOD_replaces { 0x1 }\n" + body + "\t}\n\n"
              "// End of a set of related shapes\n\n");
}

// Coordinates and normals of every length and sign, each side of every
// power of ten, the extremes and random values of every length: each is
// written as std::to_string writes it.
TEST(SceneExport, VertexNumbersOfEveryLength) {
    std::vector<std::int32_t> values = {0, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max()};
    for (std::int64_t ten = 1; ten <= 1000000000; ten *= 10)
        for (const std::int64_t v : {ten - 1, ten, ten + 1, 2 * ten - 1, 5 * ten, 10 * ten - 1})
            if (v <= std::numeric_limits<std::int32_t>::max()) {
                values.push_back(static_cast<std::int32_t>(v));
                values.push_back(static_cast<std::int32_t>(-v));
            }
    std::mt19937 random(14);
    while (values.size() < 30000)
        values.push_back(static_cast<std::int32_t>(random()) >> (random() % 32));
    world::World w;
    world::WorldObject* o = world::InitObject(w);
    const std::size_t count = values.size() / 6;
    world::Representation* r = world::InitRepresentation(w, static_cast<int>(count), 1);
    std::string want;
    auto at = [&values](std::size_t i) { return values[i]; };
    for (std::size_t i = 0; i < count; ++i) {
        r->vertices[i] = {at(6 * i), at(6 * i + 1), at(6 * i + 2)};
        r->vertex_normals[i] = {at(6 * i + 3), at(6 * i + 4), at(6 * i + 5)};
        want += "\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { " + std::to_string(at(6 * i)) + " " +
                std::to_string(at(6 * i + 1)) + " " + std::to_string(at(6 * i + 2)) + " }\n\t\t\tNormal3D { " +
                std::to_string(at(6 * i + 3)) + " " + std::to_string(at(6 * i + 4)) + " " +
                std::to_string(at(6 * i + 5)) + " }\n\t\t\t}\n";
    }
    world::InsertRepresentation(*o, r, 0);
    common::OutputFile memory;
    std::string scene;
    ASSERT_TRUE(memory.OpenMemory(scene));
    wld2scn::WriteScene(w, "mem.wld", memory);
    ASSERT_TRUE(memory.Commit());
    const std::string head = "\t\tCount { " + std::to_string(count) + " }\n";
    const std::size_t from = scene.find(head);
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(scene.substr(from + head.size(), want.size()), want);
}

// Facets of every length around the one whose room is taken at once, with
// and without vertex normals, written into a file (straight into its
// buffer) and into memory (through a buffer of the export's own).
TEST(SceneExport, FacetsOfEveryLengthIntoFileAndMemory) {
    for (const bool normals : {false, true}) {
        SCOPED_TRACE(normals);
        world::World w;
        world::WorldObject* o = world::InitObject(w);
        world::Representation* r = world::InitRepresentation(w, 40, 0);
        if (normals) r->vertex_normals = world::WorldArray<world::Vector3>(w.TakeVectors(40), 40);
        for (int i = 0; i < 40; ++i) {
            r->vertices[static_cast<std::size_t>(i)] = {i, -i, 1000000 * i};
            if (normals) r->vertex_normals[static_cast<std::size_t>(i)] = {0, -i, 0x20000000};
        }
        world::InsertRepresentation(*o, r, 0);
        std::string facets;
        int count = 0;
        // Vertex numbers of every length, within the 40 vertices and outside.
        const auto index = [](int i) {
            constexpr std::int16_t kIndices[] = {39, 0, 9, 10, -1, 40, 32767, -32768, 38, 17};
            return kIndices[i % 10];
        };
        for (const int n : {0, 1, 3, 32, 33, 40}) {
            world::Polygon* p = world::InitPolygon(w, n);
            p->material = static_cast<std::int16_t>(n);
            p->interior = n == 33;
            for (int i = 0; i < n; ++i) p->indices[static_cast<std::size_t>(i)] = index(i);
            world::AddPolygon(*r, p);
            // The export walks the list, newest first.
            std::string text = "\t\tFacet\n\t\t\t{\n";
            if (n == 33) text += "\t\t\tIs_interior { TRUE }\n";
            text += "\t\t\tFront_material { " + std::to_string(n) + " }\n\t\t\tVertex_data\n\t\t\t\t{\n";
            text += "\t\t\t\tCount { " + std::to_string(n) + " }\n";
            for (int i = 0; i < n; ++i) text += "\t\t\t\tVertex_info { Index { " + std::to_string(index(i)) + " } }\n";
            facets = text + "\t\t\t\t}\n\t\t\t}\n" + facets;
            ++count;
        }
        std::string vertices;
        for (int i = 0; i < 40; ++i) {
            vertices += "\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { " + std::to_string(i) + " " + std::to_string(-i) + " " +
                        std::to_string(1000000 * i) + " }\n";
            if (normals) vertices += "\t\t\tNormal3D { 0 " + std::to_string(-i) + " 536870912 }\n";
            vertices += "\t\t\t}\n";
        }
        const std::string want = "Shape\n\t{\n\tIdentifier { 0x1 }\n\tLOD_size { 0 }\n"
                                 "\tVertex_list\n\t\t{\n\t\tCount { 40 }\n" + vertices + "\t\t}\n"
                                 "\tFacet_list\n\t\t{\n\t\tCount { " + std::to_string(count) + " }\n" + facets +
                                 "\t\t}\n\t}\n\n";

        TempDir dir;
        common::OutputFile file, memory;
        std::string in_memory;
        ASSERT_TRUE(file.Open(dir / "out.scn"));
        ASSERT_TRUE(memory.OpenMemory(in_memory));
        wld2scn::WriteScene(w, "mem.wld", file);
        wld2scn::WriteScene(w, "mem.wld", memory);
        ASSERT_TRUE(file.Commit());
        ASSERT_TRUE(memory.Commit());
        const std::string scene = AfterPalette(ReadFile(dir / "out.scn"));
        EXPECT_EQ(scene.substr(0, scene.find("World_attributes")), want);
        EXPECT_EQ(in_memory, ReadFile(dir / "out.scn"));
    }
}

}  // namespace

namespace {

struct Deaf : common::Diagnostics {
    void Report(const common::Diagnostic&) override {}
};

// The world file read in `dir` and written as a scene, with the detail
// polygons counted and each object's bounds (the scene leaves both out).  A listener has every PLG
// file read from its text each time; without one, a file read whole once
// makes its later objects from memory.
std::string LoadAndWrite(const TempDir& dir, bool listening) {
    world::World w;
    world::WorldLoader loader(w);
    Deaf deaf;
    if (listening) loader.SetDiagnostics(&deaf);
    common::TextInput in;
    EXPECT_TRUE(in.Open(dir / "main.wld"));
    loader.ReadWorldFile(in, dir / "main.wld");
    EXPECT_FALSE(w.out_of_memory);
    world::UpdateSegments(w.segments);
    common::OutputFile out;
    EXPECT_TRUE(out.Open(dir / (listening ? "read.scn" : "kept.scn")));
    wld2scn::WriteScene(w, "main.wld", out);
    EXPECT_TRUE(out.Commit());
    int details = 0;
    std::string bounds;
    for (world::WorldObject* o = world::FirstObject(w); o; o = o->next) {
        for (const world::Vector3& v : {o->centre, o->box_min, o->box_max})
            bounds += std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + " ";
        bounds += std::to_string(o->radius) + "\n";
    }
    for (world::WorldObject* o = world::FirstObject(w); o; o = o->next)
        for (world::Representation* r = o->reps; r; r = r->next)
            for (world::Polygon* p = r->polygons; p; p = p->next)
                for (world::Polygon* d = p->details; d; d = d->next) ++details;
    return ReadFile(dir / (listening ? "read.scn" : "kept.scn")) + bounds + "details " + std::to_string(details);
}

}  // namespace

// Object lines that name a PLG file again make the objects that reading
// its text again would make: every shape form, scales repeated and new
// (more than are remembered), and files that cannot be kept whole.
TEST(SceneExport, RepeatedPlgFilesMakeTheObjectsTheirTextGives) {
    TempDir dir;
    // Two objects; normals from the second vertex on; details before and
    // after a plain polygon; two colour words of one surface; indexed
    // colours; a flag word.
    WriteFile(dir / "two.plg",
              "# two shapes\nfirst_7 4 4\n-1.5 2.25 3\n10.75 0 -4 0 0.5 -1\n0 9.5 1\n3 3 3 1 0 0\n"
              "0x11 3 0 1 2 d\n0x0110 3 0 1 3\n0x8002 4 0 1 2 3 i\nshaded_3_90 3 1 2 3 d\n"
              "second 3 1 0 0\n0 0 0\n5 5 5\n-5 1 7\nglass_2_9 3 0 1 2\n");
    WriteFile(dir / "levels.plg",
              "##MULTI\nfar_100 3 1\n0 0 0\n100 0 0\n0 100 0\n0x1A80 3 0 1 2\n"
              "near_10 4 1\n0 0 0\n10 0 0\n10 10 0\n0 10 0\nmetal_1_31 4 3 2 1 0\n");
    // Promises more polygons than it holds: each load fails half-way.
    WriteFile(dir / "short.plg", "tri 3 2\n0 0 0\n1 0 0\n0 1 0\n0x1100 3 0 1 2\n");
    WriteFile(dir / "empty.plg", "# nothing\n");
    std::string wld = "segment base\n";
    const char* const scales[] = {"1,1,1", "2,3,4", "0.5,-1,1e30", "-0,1,1", "2,3,4", "2,3,-4", "1,1,1"};
    for (int round = 0; round < 2; ++round)
        for (const char* scale : scales)
            for (const char* file : {"two", "levels", "short", "empty", "TWO"})
                wld += std::string("object o=") + file + " " + scale + " 0,30,0 1,2,3 0 . base\n";
    for (int i = 0; i < 70; ++i) wld += "object two " + std::to_string(1 + i) + ".25,1,-3\n";
    WriteFile(dir / "main.wld", wld);

    const std::string kept = LoadAndWrite(dir, false);
    EXPECT_EQ(kept, LoadAndWrite(dir, true));
    // One detail in each of the 98 objects of two.plg's first shape.
    EXPECT_EQ(kept.substr(kept.size() - 11), "\ndetails 98");
}
