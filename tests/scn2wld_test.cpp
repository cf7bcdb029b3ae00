// scn2wld end to end: each fixture scene is converted in a scratch directory
// (PLG files go to the current directory) and the world file and every PLG
// file are compared with the expected ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_util.h"

namespace {

namespace fs = std::filesystem;
using testutil::DataFile;
using testutil::ReadFile;

using testutil::TempDir;

std::string Fixture(const std::string& name) { return ReadFile(DataFile("scn2wld/" + name)); }

// Copies the fixture scene `name`.scn into `dir` and converts it there with
// relative names, so the header shows the name as given.
testutil::RunResult Convert(const TempDir& dir, const std::string& name,
                            const std::string& world = "out.wld") {
    fs::copy_file(DataFile("scn2wld/" + name + ".scn"), dir / (name + ".scn"));
    return testutil::Run({SCN2WLD_EXE, name + ".scn", world}, dir.path().string());
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

struct Conversion {
    const char* name;
    std::vector<std::string> plg_files;
};

void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

class Scn2WldFixture : public ::testing::TestWithParam<Conversion> {};

TEST_P(Scn2WldFixture, WritesWorldAndPlgFilesExactly) {
    const Conversion& c = GetParam();
    TempDir dir;
    auto result = Convert(dir, c.name);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(dir / "out.wld"), Fixture(std::string(c.name) + ".wld"));

    std::vector<std::string> expected = c.plg_files;
    expected.push_back(std::string(c.name) + ".scn");
    expected.push_back("out.wld");
    EXPECT_EQ(dir.Entries(), Sorted(expected));
    for (const auto& plg : c.plg_files)
        EXPECT_EQ(ReadFile(dir / plg), Fixture(std::string(c.name) + "/" + plg)) << plg;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, Scn2WldFixture,
    ::testing::Values(
        // No records at all: only the fixed lines.
        Conversion{"empty", {}},
        // Header comments from the world information (short dates, entries
        // without a person), title, and attributes away from their defaults.
        Conversion{"world", {}},
        // Every kind of surface word, the pseudo-random sequence in material
        // order, tables with null and missing entries, attributes at their
        // defaults, upper-case hexadecimal file names.
        Conversion{"materials", {"ABC.plg"}},
        // Objects with and without shapes, names and parents, the map field,
        // lights and cameras with and without a shape, double-sided facets.
        Conversion{"objects", {"2B.plg", "2C.plg", "2E.plg"}},
        // Level-of-detail chains, a shape replacing itself, a shape
        // identifier used twice.
        Conversion{"lod", {"2.plg", "3.plg", "4.plg", "5.plg", "6.plg"}},
        // Texts with line ends, tabs, quotes and control characters in the
        // header comments, the title statement and the camera name.
        Conversion{"texts", {"2.plg"}}),
    [](const ::testing::TestParamInfo<Conversion>& conversion) {
        return std::string(conversion.param.name);
    });

TEST(Scn2WldFailure, TooFewArgumentsGiveTheUsageLine) {
    TempDir dir;
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{SCN2WLD_EXE}, {SCN2WLD_EXE, "a.scn"}}) {
        auto result = testutil::Run(argv, dir.path().string());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        ASSERT_FALSE(result.err.empty());
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
        EXPECT_EQ(result.err.back(), '\n');
        // The scene file is named before the world file.
        EXPECT_LT(result.err.find("scene"), result.err.find("world"));
        EXPECT_NE(result.err.find("world"), std::string::npos);
    }
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(Scn2WldFailure, UnreadableSceneWritesNothing) {
    TempDir dir;
    auto missing = testutil::Run({SCN2WLD_EXE, "missing.scn", "out.wld"}, dir.path().string());
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.out, "could not open 'missing.scn'\n");
    EXPECT_EQ(missing.err, "");

    testutil::WriteFile(dir / "bad.scn", "Material\n\t{\n\tHue 3\n\t}\n");
    auto bad = testutil::Run({SCN2WLD_EXE, "bad.scn", "out.wld"}, dir.path().string());
    EXPECT_EQ(bad.status, 3);
    EXPECT_EQ(bad.out.rfind("Error encountered on line ", 0), 0u) << bad.out;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"bad.scn"});
}

TEST(Scn2WldFailure, WorldFileThatCannotBeWrittenStopsTheRun) {
    {
        TempDir dir;
        auto result = Convert(dir, "objects", "nodir/out.wld");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Could not create nodir/out.wld'\n");
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"objects.scn"});
    }
    {
        TempDir dir;
        auto result = Convert(dir, "objects", "/dev/full");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "/dev/full: No space left on device\n");
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"objects.scn"});
    }
}

TEST(Scn2WldFailure, FileSizeLimitFailsTheWorldFileCleanly) {
    TempDir dir;
    fs::copy_file(DataFile("scn2wld/objects.scn"), dir / "objects.scn");
    auto result = testutil::RunWithFileSizeLimit({SCN2WLD_EXE, "objects.scn", "out.wld"},
                                                 dir.path().string(), 64);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "out.wld: File too large\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"objects.scn"});
}

TEST(Scn2WldFailure, PlgFileThatCannotBeCreatedIsSkipped) {
    TempDir dir;
    fs::create_directory(dir / "2C.plg");
    auto result = Convert(dir, "objects");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "Warning: could not create '2C.plg'\n");
    EXPECT_EQ(ReadFile(dir / "out.wld"), Fixture("objects.wld"));
    EXPECT_EQ(ReadFile(dir / "2B.plg"), Fixture("objects/2B.plg"));
    EXPECT_EQ(ReadFile(dir / "2E.plg"), Fixture("objects/2E.plg"));
}

TEST(Scn2WldFailure, PlgFileOnAFullDeviceIsReported) {
    TempDir dir;
    fs::create_symlink("/dev/full", dir / "2B.plg");
    auto result = Convert(dir, "objects");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "Warning: could not write 2B.plg: No space left on device\n");
    EXPECT_EQ(ReadFile(dir / "2C.plg"), Fixture("objects/2C.plg"));
    EXPECT_EQ(ReadFile(dir / "2E.plg"), Fixture("objects/2E.plg"));
    EXPECT_EQ(dir.Entries(),
              (std::vector<std::string>{"2B.plg", "2C.plg", "2E.plg", "objects.scn", "out.wld"}));
}

// Many files, some of which fail in each way, and a name written twice:
// the warnings come in the order of the shapes, the later file of a name
// replaces the earlier, and the rest are written.
TEST(Scn2WldFailure, ManyFilesFailInTheOrderOfTheShapes) {
    TempDir dir;
    std::string scene;
    auto shape = [&](int id, int x) {
        scene += "Shape { Identifier { " + std::to_string(id) + " } Vertex_list { Count { 1 } "
                 "Vertex { Point3D { " + std::to_string(x) + " 0 0 } } } }\n"
                 "Object { Instance_of_shape { " + std::to_string(id) + " } }\n";
    };
    std::string expected_err;
    for (int id = 16; id < 80; ++id) {
        shape(id, id);
        char name[16];
        std::snprintf(name, sizeof name, "%X.plg", id);
        if (id % 7 == 0) {
            fs::create_directory(dir / name);
            expected_err += "Warning: could not create '" + std::string(name) + "'\n";
        } else if (id % 11 == 0) {
            fs::create_symlink("/dev/full", dir / name);
            expected_err += "Warning: could not write " + std::string(name) + ": No space left on device\n";
        }
    }
    shape(17, 1000);  // 11.plg again
    testutil::WriteFile(dir / "many.scn", scene);
    auto result = testutil::Run({SCN2WLD_EXE, "many.scn", "out.wld"}, dir.path().string());
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, expected_err);
    EXPECT_EQ(ReadFile(dir / "11.plg"), "dummyname_0 1 0\n1000.000000 0.000000 0.000000\n");
    EXPECT_EQ(ReadFile(dir / "12.plg"), "dummyname_0 1 0\n18.000000 0.000000 0.000000\n");
    EXPECT_EQ(dir.Entries().size(), 64u + 2u);
}

}  // namespace
