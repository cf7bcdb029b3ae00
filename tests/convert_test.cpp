// scnworld convert: small models to every format, round trips that must
// give the same bytes, the PLG overwrite policy, and the Khronos validator
// on every glTF file written.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_util.h"
#include "convert/convert_util.h"

namespace {

using testutil::DataFile;
using testutil::ReadFile;
using testutil::Run;
using testutil::TempDir;
namespace fs = std::filesystem;

std::string Example(const std::string& name) { return std::string(EXAMPLES_DIR) + "/" + name; }
std::string Fixture(const std::string& name) { return DataFile("convert/" + name); }

testutil::RunResult Convert(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> argv{SCNWORLD_EXE, "convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, cwd);
}

// Runs the Khronos glTF Validator on `path`: 0 errors and 0 warnings.  Where
// node or the validator is missing the check is skipped, except under CI,
// where it fails.
void Validate(const std::string& path) {
    static const bool have = [] {
        return Run({"/bin/sh", "-c", "command -v node >/dev/null && test -d \"$0\"", GLTF_DIR "/node_modules/gltf-validator"})
                   .status == 0;
    }();
    if (!have) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "node or gltf-validator missing: run .ci/deps";
        GTEST_SKIP() << "node or gltf-validator missing: run .ci/deps";
    }
    auto r = testutil::Run({"/bin/sh", "-c", "exec node \"$0\" \"$1\"", GLTF_DIR "/validate.js", path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// scntest's normal form of a scene file.
std::string Normal(const std::string& scene, const TempDir& dir) {
    const std::string out = dir / "normal.scn";
    auto r = testutil::Run({SCNTEST_EXE, scene, out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return ReadFile(out);
}

// Every file of a directory, by name.
std::map<std::string, std::string> Files(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadFile(e.path());
    return files;
}

// ---- Small models to every output ----------------------------------------

struct ModelCase {
    const char* input;
    std::vector<const char*> scene_facts;  // lines the scene must hold
    int objects, shapes;
};

class ModelTable : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelTable, ConvertsToEveryFormat) {
    const ModelCase& c = GetParam();
    TempDir dir;
    auto r = Convert({Fixture(c.input), dir / "model.scn"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string scene = ReadFile(dir / "model.scn");
    for (const char* fact : c.scene_facts) EXPECT_NE(scene.find(fact), std::string::npos) << fact << "\n" << scene;
    EXPECT_EQ(CountOf(scene, "\nObject\n"), c.objects);
    EXPECT_EQ(CountOf(scene, "\nShape\n"), c.shapes);
    // The scene is in normal form already.
    EXPECT_EQ(Normal(dir / "model.scn", dir), scene);

    for (const char* out : {"model.glb", "model.gltf", "model.obj", "model.wld"}) {
        auto w = Convert({Fixture(c.input), dir / out});
        EXPECT_EQ(w.status, 0) << out << ": " << w.err;
        EXPECT_TRUE(fs::exists(dir / out)) << out;
    }
    Validate(dir / "model.glb");
    Validate(dir / "model.gltf");
    EXPECT_TRUE(fs::exists(dir / "model.mtl"));
    // Every PLG file the world names is beside it.
    const std::string world = ReadFile(dir / "model.wld");
    const std::regex plg("([0-9A-F]+\\.plg) ");
    int named = 0;
    for (auto it = std::sregex_iterator(world.begin(), world.end(), plg); it != std::sregex_iterator(); ++it, ++named)
        EXPECT_TRUE(fs::exists(dir / (*it)[1].str())) << (*it)[1].str();
    EXPECT_EQ(named > 0, c.shapes > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Convert, ModelTable,
    ::testing::Values(
        // A red cube 2 m wide, one metre up: centimetres, z mirrored, the
        // linear 0.214 of glTF shown as 0.5, the hue of the nearest palette
        // entry.
        ModelCase{"cube.gltf",
                  {"Point3D { 100.000000 100.000000 -100.000000 }", "Location { 0.000000 100.000000 0.000000 }",
                   "Diffuse_color { 0.500000 0.000000 0.000000 }", "Hue { 1 }", "Count { 12 }"},
                  1, 1},
        // The arm hangs from the base, a quarter turn about +y in glTF being
        // a quarter turn the other way in the left-handed world.
        ModelCase{"hierarchy.gltf",
                  {"Location { 200.000000 0.000000 0.000000 }", "Location { 0.000000 100.000000 0.000000 }",
                   "Rotation { 0.000000 -90.000000 0.000000 }", "Attached_to { 0x"},
                  2, 1},
        // The horizontal field of view from yfov 0.8 and aspect 1.5; the
        // spot's cone angles doubled into whole cones, its colour and
        // strength in display values.
        ModelCase{"camera_spot.gltf",
                  {"Field_of_view { 64.764908 }", "Aspect_ratio { 1.500000 }", "Type { SPOT }",
                   "Color { 0.500000 0.250000 0.000000 }", "Hotspot { 30.0000", "Falloff { 60.0000"},
                  2, 0},
        // Two red and two blue pixels: their mean, taken in linear values.
        ModelCase{"textured.gltf", {"Diffuse_color { 0.735357 0.000000 0.735357 }"}, 1, 1},
        // Faces of four and five corners stay whole facets.
        ModelCase{"house.obj",
                  {"Diffuse_color { 1.000000 0.000000 0.000000 }", "Diffuse_color { 0.735357 0.000000 0.735357 }",
                   "\t\t\t\tCount { 5 }", "\t\t\t\tCount { 4 }", "Point3D { 50.000000 150.000000 -100.000000 }"},
                  2, 2}));

TEST(ConvertWorld, ImportedColoursTakeTheirPaletteHue) {
    TempDir dir;
    ASSERT_EQ(Convert({Fixture("cube.gltf"), dir / "cube.wld"}).status, 0);
    // Hue 1 (the reds), brightness 0x77 from the nearest entry's column.
    EXPECT_NE(ReadFile(dir / "cube.wld").find("surfacedef SURF_1 0x1177\n"), std::string::npos);
}

TEST(ConvertGltf, AMeshTooLargeForOneShapeIsSplitUnderOneObject) {
    TempDir dir;
    // 11000 separate triangles: 33000 vertices, more than a shape holds.
    const int triangles = 11000;
    std::string bin;
    auto put = [&bin](float f) { bin.append(reinterpret_cast<const char*>(&f), 4); };
    for (int t = 0; t < triangles; ++t) {
        const float x = static_cast<float>(t % 100), y = static_cast<float>(t / 100);
        put(x), put(y), put(0), put(x + 1), put(y), put(0), put(x), put(y + 1), put(0);
    }
    testutil::WriteFile(dir / "big.bin", bin);
    nlohmann::json g = {
        {"asset", {{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0}}}}},
        {"nodes", {{{"name", "big"}, {"mesh", 0}}}},
        {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}}}},
        {"accessors", {{{"bufferView", 0}, {"componentType", 5126}, {"count", triangles * 3}, {"type", "VEC3"},
                        {"min", {0, 0, 0}}, {"max", {100, 111, 0}}}}},
        {"bufferViews", {{{"buffer", 0}, {"byteLength", bin.size()}}}},
        {"buffers", {{{"byteLength", bin.size()}, {"uri", "big.bin"}}}}};
    testutil::WriteFile(dir / "big.gltf", g.dump());
    auto r = Convert({dir / "big.gltf", dir / "big.scn"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string scene = ReadFile(dir / "big.scn");
    EXPECT_EQ(CountOf(scene, "\nShape\n"), 2);
    EXPECT_EQ(CountOf(scene, "\nObject\n"), 3);  // the object and its two pieces
    EXPECT_EQ(CountOf(scene, "\t\tFacet\n"), triangles);
    EXPECT_EQ(CountOf(scene, "Attached_to {"), 2);
}

TEST(ConvertGltf, PointsAndLinesAreReportedAndSkipped) {
    TempDir dir;
    nlohmann::json g = nlohmann::json::parse(ReadFile(Fixture("hierarchy.gltf")));
    g["meshes"][0]["primitives"].push_back(g["meshes"][0]["primitives"][0]);
    g["meshes"][0]["primitives"][1]["mode"] = 1;  // lines
    testutil::WriteFile(dir / "lines.gltf", g.dump());
    auto r = Convert({dir / "lines.gltf", dir / "lines.scn"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("points or lines; skipped"), std::string::npos) << r.err;
    EXPECT_EQ(CountOf(ReadFile(dir / "lines.scn"), "\t\tFacet\n"), 1);
}

// ---- Round trips ------------------------------------------------------------

// .scn -> glTF -> .scn gives scntest's bytes of the original.
void SceneRoundTrip(const std::string& scene, const char* via) {
    TempDir dir;
    const std::string expected = Normal(scene, dir);
    const std::string gltf = dir / via;
    auto a = Convert({scene, gltf});
    ASSERT_EQ(a.status, 0) << a.err;
    Validate(gltf);
    auto b = Convert({gltf, dir / "back.scn"});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(Normal(dir / "back.scn", dir), expected);
}

TEST(RoundTrip, ShowcaseSceneThroughGlb) { SceneRoundTrip(Example("showcase.scn"), "s.glb"); }
TEST(RoundTrip, ShowcaseSceneThroughGltf) { SceneRoundTrip(Example("showcase.scn"), "s.gltf"); }
TEST(RoundTrip, OddRecordsThroughGlb) { SceneRoundTrip(Fixture("odd_records.scn"), "odd.glb"); }

TEST(RoundTrip, ExampleWorldSceneThroughGlb) {
    TempDir dir;
    auto w = testutil::Run({WLD2SCN_EXE, "world.wld", dir / "world.scn"}, Example("world"));
    ASSERT_EQ(w.status, 0) << w.err;
    SceneRoundTrip(dir / "world.scn", "w.glb");
}

TEST(RoundTrip, GeneratedScenesThroughGlb) {
    TempDir dir;
    auto g = testutil::Run({SCNGEN_EXE, dir / "gen.scn", "0.5"});
    ASSERT_EQ(g.status, 0) << g.err;
    SceneRoundTrip(dir / "gen.scn", "gen.glb");
}

// A world written through glTF is the world written directly: the same
// world file and PLG files.
void WorldRoundTrip(const std::string& input) {
    TempDir dir;
    fs::create_directories(dir / "direct");
    fs::create_directories(dir / "via");
    auto d = Convert({input, dir / "direct/w.wld"});
    ASSERT_EQ(d.status, 0) << d.err;
    ASSERT_EQ(Convert({input, dir / "w.glb"}).status, 0);
    Validate(dir / "w.glb");
    auto r = Convert({dir / "w.glb", dir / "via/w.wld"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto direct = Files(dir / "direct"), via = Files(dir / "via");
    EXPECT_GT(direct.size(), 1u);
    EXPECT_EQ(direct, via);
}

TEST(RoundTrip, ExampleWorldThroughGlbGivesTheSameWorld) { WorldRoundTrip(Example("world/world.wld")); }
TEST(RoundTrip, ShowcaseThroughGlbGivesTheSameWorld) { WorldRoundTrip(Example("showcase.scn")); }
TEST(RoundTrip, OddRecordsThroughGlbGiveTheSameWorld) { WorldRoundTrip(Fixture("odd_records.scn")); }

TEST(RoundTrip, GeneratedSceneThroughGlbGivesTheSameWorld) {
    TempDir dir;
    ASSERT_EQ(testutil::Run({SCNGEN_EXE, dir / "gen.scn", "0.3"}).status, 0);
    WorldRoundTrip(dir / "gen.scn");
}

TEST(RoundTrip, AFileEditedElsewhereStillConverts) {
    TempDir dir;
    ASSERT_EQ(Convert({Example("showcase.scn"), dir / "s.gltf"}).status, 0);
    // Another tool keeps the geometry, drops the extras and moves the model.
    nlohmann::json g = nlohmann::json::parse(ReadFile(dir / "s.gltf"));
    std::function<void(nlohmann::json&)> strip = [&](nlohmann::json& j) {
        if (j.is_object()) {
            j.erase("extras");
            for (auto& [k, v] : j.items()) strip(v);
        } else if (j.is_array()) {
            for (auto& v : j) strip(v);
        }
    };
    strip(g);
    testutil::WriteFile(dir / "edited.gltf", g.dump());
    auto r = Convert({dir / "edited.gltf", dir / "edited.scn"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string scene = ReadFile(dir / "edited.scn");
    EXPECT_EQ(CountOf(scene, "\nObject\n"), static_cast<int>(g["nodes"].size()) - 1);  // all but the root
    EXPECT_GT(CountOf(scene, "\t\tFacet\n"), 0);
    ASSERT_EQ(Convert({dir / "edited.gltf", dir / "edited.wld"}).status, 0);
}

TEST(RoundTrip, APlacementChangedElsewhereWins) {
    TempDir dir;
    ASSERT_EQ(Convert({Fixture("cube.gltf"), dir / "c.gltf"}).status, 0);
    nlohmann::json g = nlohmann::json::parse(ReadFile(dir / "c.gltf"));
    for (auto& n : g["nodes"])
        if (n.value("name", "") == "cube") n["translation"] = {50, 100, -200};  // centimetres, under the root
    testutil::WriteFile(dir / "moved.gltf", g.dump());
    ASSERT_EQ(Convert({dir / "moved.gltf", dir / "moved.scn"}).status, 0);
    EXPECT_NE(ReadFile(dir / "moved.scn").find("Location { 50.000000 100.000000 200.000000 }"), std::string::npos);
}

// ---- Worlds: where PLG files go, and which may be replaced -------------------

TEST(ConvertWorld, PlgFilesGoBesideTheWorldOrIntoPlgDir) {
    TempDir dir;
    fs::create_directories(dir / "out");
    ASSERT_EQ(Convert({Example("showcase.scn"), dir / "out/s.wld"}, dir.path().string()).status, 0);
    EXPECT_EQ(Files(dir.path()).count("s.wld"), 0u);
    const auto beside = Files(dir / "out");
    EXPECT_GT(beside.size(), 1u);
    auto r = Convert({Example("showcase.scn"), dir / "t.wld", "--plg-dir", dir / "shapes"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto shapes = Files(dir / "shapes");
    EXPECT_EQ(shapes.size(), beside.size() - 1);
    for (const auto& [name, bytes] : shapes) EXPECT_EQ(beside.at(name), bytes) << name;
}

TEST(ConvertWorld, APlgFileFromElsewhereIsRefusedUnlessForced) {
    TempDir dir;
    ASSERT_EQ(Convert({Example("showcase.scn"), dir / "s.wld"}).status, 0);
    const std::string plg = (dir.path() / Files(dir.path()).begin()->first).string();
    ASSERT_NE(plg.find(".plg"), std::string::npos);
    testutil::WriteFile(plg, "keep me\n");
    fs::remove(dir / "s.wld");
    auto r = Convert({Example("showcase.scn"), dir / "s.wld"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not written by this run"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(plg), "keep me\n");
    EXPECT_FALSE(fs::exists(dir / "s.wld"));  // nothing written
    auto f = Convert({Example("showcase.scn"), dir / "s.wld", "--force"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_NE(ReadFile(plg), "keep me\n");
}

TEST(ConvertWorld, OneRunMayReplaceItsOwnPlgFiles) {
    TempDir dir;
    fs::create_directories(dir / "out");
    fs::copy_file(Example("showcase.scn"), dir / "a.scn");
    fs::copy_file(Example("showcase.scn"), dir / "b.scn");
    auto r = Convert({dir / "a.scn", dir / "b.scn", "-o", dir / "out", "--to", "wld"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out/a.wld"));
    EXPECT_TRUE(fs::exists(dir / "out/b.wld"));
}

// ---- Command line -------------------------------------------------------------

TEST(ConvertCommand, FailuresAreNamed) {
    TempDir dir;
    testutil::WriteFile(dir / "bad.scn", "SHAPE {\n\tLOD_SIZE { 1 2 }\n}\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{dir / "bad.scn", dir / "x.glb"}, dir / "bad.scn:1: missing }"},
        {{dir / "missing.glb", dir / "x.scn"}, "missing.glb"},
        {{Example("showcase.scn"), dir / "x.png"}, "cannot tell the output format"},
        {{Example("showcase.scn"), dir / "x.scn", "--to", "pdf"}, "unknown format 'pdf'"},
        {{Example("showcase.scn")}, "IN and OUT"},
        {{Example("showcase.scn"), "-o", dir.path().string()}, "--to"},
        {{Fixture("house.mtl"), dir / "x.scn", "--from", "glb"}, "house.mtl"},
        {{"-", dir / "x.scn"}, "standard input: cannot tell the input format"},
        {{Example("showcase.scn"), "-", "--to", "obj"}, "cannot go to standard output"},
    };
    for (const Case& c : cases) {
        auto r = Convert(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("scnworld: ", 0), 0u) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "x.scn"));
}

TEST(ConvertCommand, StandardInputAndOutput) {
    TempDir dir;
    // Standard input is empty here: an empty scene, which is a valid model.
    auto in = Convert({"-", dir / "empty.glb", "--from", "scn"});
    EXPECT_EQ(in.status, 0) << in.err;
    Validate(dir / "empty.glb");
    auto out = Convert({Fixture("cube.gltf"), "-", "--to", "scn"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_NE(out.out.find("Name { \"red\" }"), std::string::npos) << out.out;
}

}  // namespace

// ---- Pictures -------------------------------------------------------------------

// The example world converted straight to a world, and through .glb, draws
// the same picture; so does its scene, straight and through .glb.
TEST(ConvertPicture, TheExampleWorldThroughGlbDrawsTheSamePicture) {
    TempDir dir;
    fs::create_directories(dir / "direct");
    fs::create_directories(dir / "via");
    const std::string world = Example("world/world.wld");
    ASSERT_EQ(Convert({world, dir / "direct/w.wld"}).status, 0);
    ASSERT_EQ(Convert({world, dir / "w.glb"}).status, 0);
    ASSERT_EQ(Convert({dir / "w.glb", dir / "via/w.wld"}).status, 0);
    ASSERT_EQ(Convert({dir / "w.glb", dir / "via.scn"}).status, 0);
    ASSERT_EQ(Convert({world, dir / "direct.scn"}).status, 0);
    auto render = [&](const std::string& in, const std::string& png) {
        auto r = testutil::Run({SCNWORLD_EXE, "render", in, "-o", png, "-q", "--size", "320x200"});
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadFile(png);
    };
    const std::string direct = render(dir / "direct/w.wld", dir / "direct.png");
    EXPECT_GT(direct.size(), 100u);
    EXPECT_EQ(render(dir / "via/w.wld", dir / "via.png"), direct);
    EXPECT_EQ(render(dir / "via.scn", dir / "via-scene.png"), render(dir / "direct.scn", dir / "direct-scene.png"));
}

TEST(ConvertWorld, AnotherPaletteGivesTheColoursAndIsNamed) {
    TempDir dir;
    // Black everywhere but entry 37 (row 2, column 5), a red of 32/63.
    std::string palette(768, '\0');
    palette[37 * 3] = 32;
    testutil::WriteFile(dir / "red.pal", palette);
    auto r = Convert({Fixture("cube.gltf"), dir / "cube.wld", "--palette", dir / "red.pal"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string world = ReadFile(dir / "cube.wld");
    EXPECT_NE(world.find("palette " + dir / "red.pal" + "\n"), std::string::npos) << world;
    // Hue 2, brightness (5 + 0.5) / 16 * 255 = 87.
    EXPECT_NE(world.find("surfacedef SURF_1 0x1257\n"), std::string::npos) << world;

    testutil::WriteFile(dir / "short.pal", std::string(100, '\0'));
    auto bad = Convert({Fixture("cube.gltf"), dir / "bad.wld", "--palette", dir / "short.pal"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("768 bytes"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(dir / "bad.wld"));
}

TEST(RoundTrip, InfiniteValuesSurviveTheGlbAndItStaysValid) {
    TempDir dir;
    // A vertex, a placement, a scale and a light beyond every float: glTF
    // cannot hold them, so the records do, and the file stays valid.
    auto first = testutil::Run({SCNTEST_EXE, Fixture("infinite.scn"), dir / "first.scn"});
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(Convert({Fixture("infinite.scn"), dir / "inf.glb"}).status, 0);
    Validate(dir / "inf.glb");
    ASSERT_EQ(Convert({dir / "inf.glb", dir / "back.scn"}).status, 0);
    EXPECT_EQ(ReadFile(dir / "back.scn"), ReadFile(dir / "first.scn"));
    EXPECT_NE(ReadFile(dir / "back.scn").find("Location { inf 0.000000 0.000000 }"), std::string::npos);
}

TEST(RoundTrip, AMeshThatNoLongerMatchesItsFacetsIsReadAsTriangles) {
    TempDir dir;
    ASSERT_EQ(Convert({Fixture("odd_records.scn"), dir / "odd.gltf"}).status, 0);
    // Another tool dropped a primitive: facets named by other records lose
    // their mesh, and the shape is read from the triangles that are left.
    nlohmann::json g = nlohmann::json::parse(ReadFile(dir / "odd.gltf"));
    bool dropped = false;
    for (auto& mesh : g["meshes"])
        if (mesh["primitives"].size() > 1) {
            mesh["primitives"].erase(mesh["primitives"].size() - 1);
            dropped = true;
        }
    ASSERT_TRUE(dropped);
    testutil::WriteFile(dir / "edited.gltf", g.dump());
    auto r = Convert({dir / "edited.gltf", dir / "edited.scn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no longer matches its facets"), std::string::npos) << r.err;
    // References to the facets that were there still name them, the rest
    // is all there, and the scene reads back.
    const std::string scene = ReadFile(dir / "edited.scn");
    EXPECT_NE(scene.find("Facet_behind { 0x31 }"), std::string::npos) << scene;
    EXPECT_NE(scene.find("Name { \"child of scaled\" }"), std::string::npos);
    EXPECT_NE(Normal(dir / "edited.scn", dir).find("Name { \"stand\" }"), std::string::npos);
}

// ---- Triangles of a polygon -----------------------------------------------------

double Area(const std::vector<std::array<double, 3>>& p, const std::vector<std::uint32_t>& t) {
    double sum = 0;
    for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
        const auto &a = p[t[i]], &b = p[t[i + 1]], &c = p[t[i + 2]];
        sum += ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
    }
    return sum;
}

TEST(Triangulate, ConcaveOutlinesAreCoveredExactlyInTheirWinding) {
    struct Case {
        const char* name;
        std::vector<std::array<double, 3>> outline;
        double area;  // signed: counter-clockwise positive
    };
    const Case cases[] = {
        {"square", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, 4},
        // An L seen from its top corner: a fan from there would fold a
        // triangle over the notch.
        {"L", {{0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}}, 3},
        {"L clockwise", {{0, 2, 0}, {1, 2, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}, {0, 0, 0}}, -3},
        // An arrow head pointing up, concave at the bottom.
        {"arrow", {{0, 0, 0}, {2, 1, 0}, {4, 0, 0}, {2, 4, 0}}, 6},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> t = convert::Triangulate(c.outline);
        EXPECT_EQ(t.size(), (c.outline.size() - 2) * 3) << c.name;
        EXPECT_DOUBLE_EQ(Area(c.outline, t), c.area) << c.name;
        // Every triangle turns the polygon's way: none is folded over.
        for (std::size_t i = 0; i < t.size(); i += 3)
            EXPECT_GT(Area(c.outline, {t[i], t[i + 1], t[i + 2]}) * c.area, 0) << c.name << " triangle " << i / 3;
    }
}

TEST(ConvertGltf, AnImageThatCannotBeDecodedLeavesTheBaseColour) {
    TempDir dir;
    std::string text = ReadFile(Fixture("textured.gltf"));
    text.replace(text.find("checker.png"), 11, "broken.png");
    testutil::WriteFile(dir / "t.gltf", text);
    testutil::WriteFile(dir / "broken.png", "not an image");
    auto r = Convert({dir / "t.gltf", dir / "t.scn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("cannot be decoded"), std::string::npos) << r.err;
    EXPECT_NE(ReadFile(dir / "t.scn").find("Diffuse_color { 1.000000 1.000000 1.000000 }"), std::string::npos);
}

// ---- Files in the forms today's tools write ----------------------------------

struct TodayCase {
    const char* input;
    std::vector<const char*> scene_facts;  // lines the scene must hold
    std::vector<const char*> notes;        // what standard error must say
    std::vector<const char*> absent;       // what neither may hold
    int objects, facets;
};

class TodayTable : public ::testing::TestWithParam<TodayCase> {};

// Each file converts to every format without failing, gives the scene its
// data describe, says what it leaves out, and its world renders.
TEST_P(TodayTable, ConvertsToEveryFormatAndRenders) {
    const TodayCase& c = GetParam();
    const std::string input = Fixture(std::string("today/") + c.input);
    TempDir dir;
    auto r = Convert({input, dir / "model.scn"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string scene = ReadFile(dir / "model.scn");
    for (const char* fact : c.scene_facts) EXPECT_NE(scene.find(fact), std::string::npos) << fact << "\n" << scene;
    for (const char* note : c.notes) EXPECT_NE(r.err.find(note), std::string::npos) << note << "\n" << r.err;
    for (const char* word : c.absent) {
        EXPECT_EQ(scene.find(word), std::string::npos) << word;
        EXPECT_EQ(r.err.find(word), std::string::npos) << word << "\n" << r.err;
    }
    EXPECT_EQ(CountOf(scene, "\nObject\n"), c.objects);
    EXPECT_EQ(CountOf(scene, "\t\tFacet\n"), c.facets);
    for (const char* out : {"model.glb", "model.obj", "model.wld"}) {
        auto w = Convert({input, dir / out});
        EXPECT_EQ(w.status, 0) << out << ": " << w.err;
    }
    Validate(dir / "model.glb");
    for (const char* picture : {"model.wld", "model.scn"}) {
        auto p = testutil::Run({SCNWORLD_EXE, "render", dir / picture, "-o", dir / "model.png", "--size", "64x48", "--quiet"});
        EXPECT_EQ(p.status, 0) << picture << ": " << p.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Convert, TodayTable,
    ::testing::Values(
        // A quarter turn about +y and a move, given as a matrix; a mirroring
        // matrix becomes a negative scale.
        TodayCase{"matrix.gltf",
                  {"Location { 100.000000 200.000000 -300.000000 }", "Rotation { 0.000000 -90.000000 0.000000 }",
                   "Scaled_by { -1.000000 1.000000 1.000000 }"},
                  {}, {}, 2, 2},
        // The default scene is the second: only its node is read.
        TodayCase{"scenes.gltf", {"Name { \"in_second\" }"}, {"2 scenes; scene 1 is read"}, {"in_first"}, 1, 1},
        // Two triangles each from the list without indices, the strip (its
        // joins of repeated corners dropped) and the fan; points and lines
        // reported.
        TodayCase{"modes.gltf", {}, {"primitive 3 draws points or lines", "primitive 4 draws points or lines"}, {}, 1, 6},
        // Positions and normals in one strided view of an external file.
        TodayCase{"interleaved.gltf",
                  {"Point3D { 100.000000 100.000000 0.000000 }", "Normal3D { 0.000000 0.000000 -1.000000 }"},
                  {}, {}, 1, 2},
        // Sparse values over a view and over zeros.
        TodayCase{"sparse.gltf",
                  {"Point3D { 500.000000 500.000000 0.000000 }", "Point3D { 300.000000 0.000000 0.000000 }",
                   "Point3D { 0.000000 300.000000 0.000000 }"},
                  {}, {}, 2, 2},
        // Normalized shorts and plain bytes; the quantization extension is
        // understood, so its requirement is no finding.
        TodayCase{"quantized.gltf",
                  {"Point3D { 100.000000 0.000000 0.000000 }", "Point3D { 0.000000 200.000000 0.000000 }",
                   "Scaled_by { 2.000000 2.000000 2.000000 }"},
                  {}, {"requires", "not read"}, 2, 2},
        // The mean colours of an embedded PNG and an external JPEG; the
        // unknown required extension and the material extensions reported.
        TodayCase{"images.gltf",
                  {"Diffuse_color { 0.000000 0.000000 1.000000 }", "Diffuse_color { 0.000000 0.78"},
                  {"requires the extension 'EXT_unknown_thing', which is not supported",
                   "the extension 'KHR_materials_ior' is not read", "the extension 'KHR_materials_emissive_strength' is not read"},
                  {}, 2, 2},
        // An orthographic camera; skin and animation ignored with a note;
        // a coordinate beyond a float's range held at the largest one;
        // empty meshes and nodes and degenerate triangles harmless.
        TodayCase{"oddities.gltf",
                  {"Projection_type { PARALLEL }", "Point3D { 0.000000 0.000000 -340282346638528859811704183484516925440.000000 }"},
                  {"1 skin(s) ignored", "1 animation(s) ignored", "1 coordinate(s) beyond a scene's range"},
                  {"inf "}, 4, 4},
        // The compressed primitive is skipped, naming its extension; the
        // plain one beside it is read.
        TodayCase{"draco.gltf", {},
                  {"requires the extension 'KHR_draco_mesh_compression'",
                   "primitive 0 is held by the extension 'KHR_draco_mesh_compression'; skipped"},
                  {}, 1, 1},
        // A binary file with its JPEG in a buffer view.
        TodayCase{"image.glb", {"Diffuse_color { 0.000000 0.78"}, {}, {"warning"}, 1, 1},
        // A material library with a JPEG texture and a dissolve (glass).
        TodayCase{"textured.obj",
                  {"Diffuse_color { 0.000000 0.78", "Diffuse_color { 0.200000 0.400000 0.800000 }",
                   "Refractive_index { 1.500000 }"},
                  {}, {"warning"}, 1, 2},
        // CR LF ends, o and g mixed, a missing material library, negative
        // indices, v/vt/vn, v//vn and v/vt faces, an n-gon kept whole,
        // vertex colours, lines and points.
        TodayCase{"today.obj",
                  {"\t\t\t\tCount { 5 }", "Point3D { 250.000000 150.000000 0.000000 }",
                   "Point3D { 0.000000 100.000000 -100.000000 }"},
                  {"missing.mtl", "1 line(s) skipped", "1 point(s) skipped", "vertex colours ignored"},
                  {"\r"}, 3, 4}),
    [](const ::testing::TestParamInfo<TodayCase>& param_info) {
        std::string name = param_info.param.input;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A shape file that cannot be read is a warning with its place, given by
// the subcommand, and the rest of the world still loads.
TEST(ScnworldWorlds, AnUnreadableShapeFileIsAWarning) {
    TempDir dir;
    testutil::WriteFile(dir / "w.wld", "object box.plg 1,1,1 0,0,0 0,0,0 0 .\n");
    fs::create_directory(dir / "box.plg");
    const std::string expected = "scnworld: box.plg: warning: Is a directory\n";
    const auto converted = Convert({"w.wld", "w.scn"}, dir.path().string());
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err, expected);
    const auto rendered =
        testutil::Run({SCNWORLD_EXE, "render", "w.wld", "-o", "w.png", "--size", "8x8", "--quiet"}, dir.path().string());
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.err, expected);
}
