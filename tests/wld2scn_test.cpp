// The wld2scn program run on fixture worlds: every byte of the scenes it
// writes, and its messages and exit statuses.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_util.h"
#include "colour/colour.h"

namespace {

using testutil::DataFile;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

const std::string kFixtures = DataFile("wld2scn");

// The palette block that every scene of wld2scn carries, made here from the
// built-in palette's one definition.
std::string BuiltInPaletteText() {
    std::string text = "Palette\n\t{\n\tColor_table\n\t\t{\n\t\tCount { 256 }\n";
    char line[128];
    for (const scene::Float3& c : colour::DefaultPalette()) {
        std::snprintf(line, sizeof line, "\t\tColor_entry { %f %f %f }\n", static_cast<double>(c.x),
                      static_cast<double>(c.y), static_cast<double>(c.z));
        text += line;
    }
    text += "\t\t}\n\tHue_table\n\t\t{\n\t\tCount { 16 }\n";
    for (int i = 0; i < 16; ++i)
        text += "\t\tHue_entry { " + std::to_string(16 * i) + " " + std::to_string(16 * i + 15) + " }\n";
    return text + "\t\t}\n\t}\n\n";
}

// The scene expected of a fixture world: its .scn file, which leaves the
// palette out, with the built-in palette after the header lines.
std::string ExpectedScene(const std::string& name) {
    std::string scene = ReadFile(kFixtures + "/" + name + ".scn");
    const std::size_t header_end = scene.find("\n\n");
    if (header_end == std::string::npos) return "no header in " + name + ".scn";
    return scene.insert(header_end + 2, BuiltInPaletteText());
}

class Conversion : public testing::TestWithParam<const char*> {};

// Each fixture world is converted from its own directory, so that the PLG
// files it names are found and the header quotes the plain file name.
TEST_P(Conversion, WritesTheExpectedScene) {
    const std::string name = GetParam();
    TempDir out;
    auto r = testutil::Run({WLD2SCN_EXE, name + ".wld", out / "out.scn"}, kFixtures);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(out / "out.scn"), ExpectedScene(name));
    // Only the scene itself is left behind: no temporary file.
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"out.scn"});
}

// empty: no statements at all: the palette and the default world.
// surfaces: one surface of each kind, maps holding the default surface,
//   horizon off, a sky colour above 255, scale and ambient light.
// lod: three levels of detail written smallest first, vertex normals,
//   interior and detail polygons, convex and tree-sorted levels.
// segments: names, the root list and child lists newest first, quarter
//   turns about z and about x, an object hung deep in a hierarchy.
// lights: point, directional and direction-less lights, a light hung from
//   a segment, and cameras named 3, 1, 2 written as 1, 2, 3.
INSTANTIATE_TEST_SUITE_P(Fixtures, Conversion,
                         testing::Values("empty", "surfaces", "lod", "segments", "lights"));

TEST(Wld2scnCommandLine, TooFewArgumentsGiveTheUsage) {
    TempDir dir;
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{WLD2SCN_EXE}, {WLD2SCN_EXE, "in.wld"}}) {
        auto r = testutil::Run(argv, dir.path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Usage: WLD2SCN infile outfile\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(Wld2scnCommandLine, ArgumentsAfterTheSecondAreIgnored) {
    TempDir out;
    auto r = testutil::Run({WLD2SCN_EXE, "empty.wld", out / "out.scn", out / "extra.scn"}, kFixtures);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"out.scn"});
}

TEST(Wld2scnCommandLine, MissingInputCreatesNoOutput) {
    TempDir dir;
    auto r = testutil::Run({WLD2SCN_EXE, "nosuch.wld", "out.scn"}, dir.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Could not open 'nosuch.wld'\n");
    EXPECT_TRUE(dir.Entries().empty());
}

// A directory opens on this system but holds no text: it is an input that
// cannot be opened, as it is for the other two programs.
TEST(Wld2scnCommandLine, DirectoryInputCannotBeOpened) {
    TempDir dir;
    std::filesystem::create_directory(dir / "world.wld");
    auto r = testutil::Run({WLD2SCN_EXE, "world.wld", "out.scn"}, dir.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Could not open 'world.wld'\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"world.wld"});
}

// A world file that fails while it is read would give the scene of a world
// cut short: the failure is reported and no scene is written.
TEST(Wld2scnCommandLine, ReadErrorIsReported) {
    // Reading this file from its start fails with an I/O error.
    const std::string input = "/proc/self/mem";
    if (!std::filesystem::exists(input)) GTEST_SKIP() << "no " << input;
    TempDir dir;
    auto r = testutil::Run({WLD2SCN_EXE, input, "out.scn"}, dir.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, input + ": " + std::strerror(EIO) + "\n");
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(Wld2scnCommandLine, OutputThatCannotBeCreated) {
    TempDir dir;
    const std::string target = dir / "no/such/dir/out.scn";
    auto r = testutil::Run({WLD2SCN_EXE, "empty.wld", target}, kFixtures);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Could not create '" + target + "'\n");
}

// A full device accepts the open and fails the writes: the failure is
// reported with the file name and the system's reason.
TEST(Wld2scnCommandLine, WriteErrorIsReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto r = testutil::Run({WLD2SCN_EXE, "empty.wld", "/dev/full"}, kFixtures);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, std::string("/dev/full: ") + std::strerror(ENOSPC) + "\n");
}

TEST(Wld2scnCommandLine, FileSizeLimitFailsTheWriteCleanly) {
    TempDir out;
    auto r = testutil::RunWithFileSizeLimit({WLD2SCN_EXE, "empty.wld", out / "out.scn"}, kFixtures, 4096);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, out / "out.scn" + ": File too large\n");
    EXPECT_TRUE(out.Entries().empty());  // no temporary left behind
}

TEST(Wld2scnCommandLine, ExistingOutputIsReplacedWhole) {
    TempDir out;
    WriteFile(out / "out.scn", std::string(100000, 'x'));
    auto r = testutil::Run({WLD2SCN_EXE, "empty.wld", out / "out.scn"}, kFixtures);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(out / "out.scn"), ExpectedScene("empty"));
}

}  // namespace
