// scnworld check and info, and the findings the readers report: a table of
// broken inputs with the lines they must give, the JSON form, the
// summaries, and the help and version options of all four programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check/check.h"
#include "check/findings.h"
#include "check/info.h"
#include "cli_util.h"

namespace {

using testutil::TempDir;
using testutil::WriteFile;

// The findings for the first file of `files`, written in a fresh directory
// and checked from there, as the text lines check prints.
std::string Findings(const std::vector<std::pair<std::string, std::string>>& files) {
    // The directory lives until the function returns, so the files exist for the whole check. They
    // are removed only after the working directory has been put back.
    TempDir dir;
    // All the files are written before the check starts, so an include, PLG or FIG file that the
    // first one names is found beside it.
    for (const auto& [name, text] : files) WriteFile(dir / name, text);
    // Checking from inside the directory lets the path be the bare name, so the findings begin
    // with "w.wld:" and not with a random temporary path. The working directory belongs to the
    // whole process and must be restored, or later tests would run in a directory that is gone.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    check::Findings findings;
    std::string error;
    // The list must hold at least one file, since front() of an empty vector is undefined.
    const std::string path = files.front().first;
    // A true result means the file was checked, not that it is sound: cases with syntax errors
    // pass here too. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value, and because the line that restores the working directory must still run.
    EXPECT_TRUE(check::CheckFile(path, check::DetectKind(path), findings, error)) << error;
    std::filesystem::current_path(here);
    std::string out;
    // FormatText gives a line without its end, so the newline is added here. Notes are entries of
    // their own and follow the finding they explain; a file without findings gives an empty
    // string.
    for (const common::Diagnostic& d : findings.All()) out += check::FormatText(d) + "\n";
    return out;
}

// One row of a table. The first file is the one checked and the rest are there for it to load. The
// expected text is the whole output, so a finding too many fails the row just as a missing one
// does.
struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // the first is checked
    const char* expected;
};

// A sound shape of 4 vertices and 2 polygons. Its surface words 0x8000 and 0x8003 matter to the
// case with a surface map of 2 entries: index 0 fits and index 3 does not, so exactly one finding
// is due. The robot figure loads it as arm.plg, where it must add no finding.
const char* const kCube =
    "cube 4 2\n0 0 0\n100 0 0\n100 100 0\n0 100 0\n0x8000 3 0 1 2\n0x8003 3 0 2 3\n";

// Lines and columns count from 1, and the column is that of the word at fault: in "ambient  abc"
// the keyword takes columns 1 to 7 and two blanks follow, so abc is at 10. A PLG file that ends
// early is reported at its last line, here 4 for a header and three vertices. Numbers are given in
// decimal, so 0x1A80 appears as 6784. A shape that fails to load is only a warning here, with a
// note that names the loading statement.
const Case kWorldCases[] = {
    {"unknown word", {{"w.wld", "# courtyard\nobjekt crate 1 1 1\n"}},
     "w.wld:2:1: warning: unknown statement 'objekt'; the line is skipped\n"},
    {"keyword alone", {{"w.wld", "flymode\n"}},
     "w.wld:1:1: warning: 'flymode' needs at least 1 field; the line does nothing\n"},
    {"too few fields", {{"w.wld", "surfacedef red\n"}},
     "w.wld:1:1: warning: 'surfacedef' needs at least 2 fields; the line does nothing\n"},
    {"field that is no number", {{"w.wld", "ambient  abc\n"}},
     "w.wld:1:10: warning: 'abc' is not a number; it is read as 0\n"},
    {"number read in part", {{"w.wld", "segment s 0,0,0 1O,2,3\n"}},
     "w.wld:1:17: warning: '1O' is read as '1'; the rest 'O' is ignored\n"},
    {"segment nothing defines", {{"w.wld", "segment a\nposition b 1 2 3\n"}},
     "w.wld:2:10: warning: no segment named 'b' is defined before this line\n"},
    {"surface map nothing defines", {{"w.wld", "usemap walls\n"}},
     "w.wld:1:8: warning: no surface map named 'walls' is defined; no map is current now\n"},
    {"surface nothing defines", {{"w.wld", "surfacemap m 2\nsurface 1 gold\n"}},
     "w.wld:2:11: warning: no surface named 'gold' is defined; the entry gets the default surface\n"},
    {"surface index outside the map",
     {{"w.wld", "surfacedef red 0x1100\nsurfacemap m 4\nsurface 4 red\n"}},
     "w.wld:3:9: warning: surface index 4 is outside the current map (0 to 3); the line does nothing\n"},
    {"PLG file not found", {{"w.wld", "object box=Cube 1 1 1\n"}},
     "w.wld:1:8: warning: cannot find PLG file 'Cube.plg' (looked for 'Cube.plg' in any letter case); "
     "the statement is skipped\n"},
    {"include loop", {{"a.wld", "include b.wld\n"}, {"b.wld", "\ninclude A.WLD\n"}},
     "b.wld:2:9: warning: 'a.wld' is already being read (an include loop); it is skipped\n"
     "a.wld:1:1: note: included from here\n"},
    {"failed PLG load",
     {{"w.wld", "object cube\n"}, {"cube.plg", "cube 4 1\n0 0 0\n1 0 0\n1 1 0\n"}},
     "cube.plg:4:1: warning: the file ends after 3 of the 4 vertices its header gives; the object "
     "is not loaded\n"
     "w.wld:1:1: note: loaded from here\n"},
    {"PLG vertex index outside the shape",
     {{"w.wld", "object cube\n"}, {"cube.plg", "# a triangle\ntri 3 1\n0 0 0\n1 0 0\n1 1 0\n0x11 3 0 1 9\n"}},
     "cube.plg:6:12: warning: vertex index 9 is outside 0 to 2; the object is not loaded\n"
     "w.wld:1:1: note: loaded from here\n"},
    {"PLG vertex index outside the second shape of a file",
     {{"w.wld", "object two\n"},
      {"two.plg", "tri 3 1\n0 0 0\n1 0 0\n1 1 0\n0x11 3 0 1 2\n\nbad 3 1\n0 0 0\n1 0 0\n1 1 0\n"
                  "0x11 3 0 1 0x1A80\n"}},
     "two.plg:11:12: warning: vertex index 6784 is outside 0 to 2; the object is not loaded\n"
     "w.wld:1:1: note: loaded from here\n"},
    {"polygon indices outside the map",
     {{"w.wld", "surfacedef red 0x1100\nsurfacemap m 2\nobject cube\n"}, {"cube.plg", kCube}},
     "w.wld:3:8: warning: a polygon uses surface index 3, outside the surface map of 2 entries\n"},
    {"figure with a statement of the wrong form",
     {{"w.wld", "figure robot\n"}, {"robot.fig", "{\n  plgfile = arm.plg;\n  pos = 1.5,2,3;\n}\n"},
      {"arm.plg", kCube}},
     "robot.fig:3:3: warning: 'pos = 1.5,2,3' does not have the form 'pos = x,y,z'; it is ignored\n"
     "w.wld:1:1: note: loaded from here\n"},
    {"figure naming a missing PLG file",
     {{"w.wld", "figure robot\n"}, {"robot.fig", "plgfile = body.plg;\n"}},
     "robot.fig:1:1: warning: cannot find PLG file 'body.plg' (looked for 'body.plg' in any letter "
     "case); the statement is skipped\n"
     "w.wld:1:1: note: loaded from here\n"},
    {"file name cut at its first dot", {{"w.wld", "object crate=../world/crate\n"}},
     "w.wld:1:8: warning: the file name '../world/crate' is cut at its first '.', to ''\n"
     "w.wld:1:8: warning: cannot find PLG file '.plg' (looked for '.plg' in any letter case); the "
     "statement is skipped\n"},
    {"polyobj short of coordinates", {{"w.wld", "polyobj 3 0x11 0 0 0 1 0 0\n"}},
     "w.wld:1:9: warning: a polygon of 3 vertices needs 9 coordinates, the line has 6; nothing is made\n"},
};

// EXPECT lets the remaining rows run after a mismatch, and the row's description in the message
// tells which one failed.
TEST(CheckWorld, EachBrokenInputGivesItsFinding) {
    for (const Case& c : kWorldCases) EXPECT_EQ(Findings(c.files), c.expected) << c.what;
}

const char* const kTriangle =
    "Shape\n{\nIdentifier { 0x1 }\nVertex_list\n{\nCount { 3 }\nVertex { Point3D { 0 0 0 } }\n"
    "Vertex { Point3D { 1 0 0 } }\nVertex { Point3D { 0 1 0 } }\n}\n";

// A tab counts as one column: in the line "\tAlbedo { 0.5 0.6 }" the second number is at 15. An
// unexpected end is placed after the last newline, so seven lines of text give 8:1. The literal
// with the control character is split in two because "b" is a hexadecimal digit and would
// otherwise become part of the \x escape.
const Case kSceneCases[] = {
    // Errors, at the word that shows them.
    {"missing open brace", {{"s.scn", "Material { Albedo 0.5 }\n"}},
     "s.scn:1:19: error: missing '{' after 'Albedo'; found '0.5'\n"},
    {"end of file inside blocks", {{"s.scn", "// a shape\n\nShape\n{\nVertex_list\n{\nCount { 1 }\n"}},
     "s.scn:8:1: error: unexpected end of file: 2 blocks still open, the outer one 'Shape' opened "
     "at 3:1\n"},
    {"two words in a value", {{"s.scn", "Material\n{\n\tAlbedo { 0.5 0.6 }\n}\n"}},
     "s.scn:3:15: error: missing '}' after '0.5'; found '0.6'\n"},
    {"flag", {{"s.scn", "Shape { Is_convex { yes } }\n"}},
     "s.scn:1:21: error: 'yes' is not TRUE or FALSE\n"},
    {"enumeration", {{"s.scn", "Material { Rendering_mode { SMOOTH } }\n"}},
     "s.scn:1:29: error: 'SMOOTH' is none of WIREFRAME, UNLIT, FLAT, GOURAUD, PHONG\n"},
    {"control character", {{"s.scn", "Material { Name { \"a\x01" "b\" } }\n"}},
     "s.scn:1:21: error: non-printable character 0x01\n"},
    {"include not found", {{"s.scn", "Material { }\nInclude { parts.scn }\n"}},
     "s.scn:2:11: error: cannot open the included file 'parts.scn'\n"},
    {"error in an included file",
     {{"s.scn", "Shape\n{\nInclude { v.scn }\n}\n"}, {"v.scn", "Vertex_list { Count 3 }\n"}},
     "v.scn:1:21: error: missing '{' after 'Count'; found '3'\n"
     "s.scn:3:11: note: included from here\n"},
    // Warnings: what the reader takes silently.
    {"tag in the wrong block", {{"s.scn", "Material\n{\n  Volume { 1 }\n}\n"}},
     "s.scn:3:3: warning: 'Volume' is not allowed in 'Material'; it is skipped with its body\n"},
    {"tag at the top level", {{"s.scn", "Count { 3 }\n"}},
     "s.scn:1:1: warning: 'Count' is not allowed at the top level; it is skipped with its body\n"},
    {"word that is no tag", {{"s.scn", "Material { Shiny Albedo { 1 } }\n"}},
     "s.scn:1:12: warning: 'Shiny' is no tag; it is ignored\n"},
    {"value that is no number", {{"s.scn", "Material { Albedo { abc } }\n"}},
     "s.scn:1:21: warning: 'abc' is not a number; 'Albedo' keeps 0.5\n"},
    {"number read in part", {{"s.scn", "Material { Specular_exponent { 3x } }\n"}},
     "s.scn:1:32: warning: '3x' is read as '3'; the rest 'x' is ignored\n"},
    {"reference to nothing", {{"s.scn", "Object { Instance_of_shape { 0x7 } }\n"}},
     "s.scn:1:30: warning: no shape with identifier 0x7 is defined before this reference; it refers "
     "to nothing\n"
     "s.scn:1:1: warning: an object without shape that nothing refers to; the scene writer leaves it "
     "out\n"},
    {"identifier defined twice",
     {{"s.scn", "Material { Identifier { 0x1 } }\nMaterial { Identifier { 0x1 } }\n"}},
     "s.scn:2:25: warning: identifier 0x1 of a material is defined again; references after this find "
     "this one\n"
     "s.scn:1:25: note: defined first here\n"},
    {"vertex index outside the shape",
     {{"s.scn", std::string(kTriangle) +
                    "Facet_list { Count { 1 } Facet { Vertex_data { Count { 3 }\n"
                    "Vertex_info { Index { 0 } } Vertex_info { Index { 1 } } Vertex_info { Index { 5 } } } } }\n}\n"}},
     "s.scn:12:79: warning: vertex index 5 is outside the shape's 3 vertices\n"},
    {"material index outside the table",
     {{"s.scn", "Material { Identifier { 0x1 } }\n"
                "Material_table { Identifier { 0x2 } Count { 1 } Material_reference { 0x1 } }\n"
                "Shape { Uses_material_table { 0x2 }\n"
                "Facet_list { Facet { Front_material { 2 } } } }\n"}},
     "s.scn:4:39: warning: material index 2 is outside the shape's material table of 1 entries\n"},
    {"count smaller than the entries",
     {{"s.scn", "Shape { Vertex_list { Count { 1 }\n  Vertex { }\n  Vertex { }\n  Vertex { } } }\n"}},
     "s.scn:3:3: warning: more entries than the list's Count of 1: this one and those after it are "
     "dropped\n"},
    {"levels of detail that loop", {{"s.scn", "Shape { Identifier { 0x1 } LOD_replaces { 0x1 } }\n"}},
     "s.scn:1:43: warning: the levels of detail loop: shape 0x1 is replaced by a chain that leads "
     "back to it\n"},
    {"object the writer drops", {{"s.scn", "Material { }\n\nObject { Location { 1 2 3 } }\n"}},
     "s.scn:3:1: warning: an object without shape that nothing refers to; the scene writer leaves it "
     "out\n"},
};

// Rows with a syntax error expect one error, plus a note when it lies in an included file.
// Warnings do not end the reading, so one fault can lead to a second: the object whose shape
// reference finds nothing is also reported as one the writer leaves out.
TEST(CheckScene, EachBrokenInputGivesItsFinding) {
    for (const Case& c : kSceneCases) EXPECT_EQ(Findings(c.files), c.expected) << c.what;
}

// The example and the fixtures that are meant to be sound; the others
// hold the faults their tests are about.
TEST(CheckScene, CleanScenesGiveNothing) {
    std::vector<std::string> scenes = {std::string(EXAMPLES_DIR) + "/showcase.scn"};
    // These names are relative to the test data directory, unlike the showcase above, which comes
    // from the examples.
    for (const char* name : {"scntest/comments.scn", "scntest/dos.scn", "scntest/empty.scn",
                             "scntest/expected/showcase.scn", "scn2wld/texts.scn", "scn2wld/world.scn",
                             "wld2scn/empty.scn", "wld2scn/lights.scn", "wld2scn/lod.scn"})
        scenes.push_back(testutil::DataFile(name));
    for (const std::string& path : scenes) {
        // A new collection for each file keeps the findings of one scene from being reported again
        // for the next.
        check::Findings findings;
        std::string error;
        // The kind is given, not detected, so this test depends on the scene reader alone.
        ASSERT_TRUE(check::CheckFile(path, check::FileKind::kScn, findings, error)) << path;
        // Each finding becomes a failure with its own text, so one run lists everything that a
        // scene wrongly triggers.
        for (const common::Diagnostic& d : findings.All())
            ADD_FAILURE() << check::FormatText(d);
    }
}

// A PLG or FIG file checked by itself: a load failure is an error there.
TEST(CheckWorld, ShapeAndFigureFilesOnTheirOwn) {
    // No world loads this shape, so the failure is an error and no "loaded from here" note
    // follows. The same kind of failure below an object statement is a warning.
    EXPECT_EQ(Findings({{"s.plg", "s 0 0\n"}}),
              "s.plg:1:1: error: the header gives 0 vertices; the object is not loaded\n");
    // The polygon is kept with a substitute colour, so this is a warning although the file is
    // checked by itself.
    EXPECT_EQ(Findings({{"s.plg", "s 3 1\n0 0 0\n1 0 0\n1 1 0\nwood_1_2 3 0 1 2\n"}}),
              "s.plg:5:1: warning: 'wood_1_2' is no surface word; colour 1 is used\n");
    // The finding points to the start of the statement, column 3, and not to the place where the
    // ';' is missing.
    EXPECT_EQ(Findings({{"f.fig", "{ pos = 1,2,3 }\n"}}),
              "f.fig:1:3: warning: the statement 'pos = 1,2,3' has no ';' before '}' and is dropped\n");
    EXPECT_EQ(Findings({{"f.fig", "wave = 3;\n"}}),
              "f.fig:1:1: warning: unknown statement 'wave = 3'; it is ignored\n");
}

// The example world is checked together with files of the two kinds it loads, each also as a file
// of its own, because a PLG or FIG file takes a different path when checked directly.
TEST(CheckWorld, CleanFilesGiveNothing) {
    const std::string examples = std::string(EXAMPLES_DIR);
    for (const char* name : {"world/world.wld", "world/tower.plg", "world/robot.fig", "world/arm.plg"}) {
        check::Findings findings;
        std::string error;
        const std::string path = examples + "/" + name;
        ASSERT_TRUE(check::CheckFile(path, check::DetectKind(path), findings, error)) << name;
        // The message is evaluated only when the expectation fails, so All()[0] is not reached
        // while the list is empty.
        EXPECT_TRUE(findings.All().empty()) << name << ": " << check::FormatText(findings.All()[0]);
    }
}

// Runs a command in the README's example of broken files.
testutil::RunResult RunInBrokenExample(const std::vector<std::string>& argv) {
    // The command runs inside the directory, so the arguments and the findings carry bare file
    // names, as a reader who tries the example there would see them.
    return testutil::Run(argv, std::string(EXAMPLES_DIR) + "/broken");
}

// The example of the README, as it stands there.
TEST(CheckWorld, BrokenExample) {
    auto r = RunInBrokenExample({SCNWORLD_EXE, "check", "broken.wld"});
    EXPECT_EQ(r.status, 1);
    // The findings come in the order of the lines. The missing PLG file is quoted with the
    // backslashes of the world file, while the name that was looked for has forward slashes.
    EXPECT_EQ(r.out,
              "broken.wld:6:9: warning: surface index 2 is outside the current map (0 to 1); the line "
              "does nothing\n"
              "broken.wld:7:1: warning: unknown statement 'objekt'; the line is skipped\n"
              "broken.wld:8:32: warning: '1O' is read as '1'; the rest 'O' is ignored\n"
              "broken.wld:9:8: warning: cannot find PLG file '..\\world\\krate.plg' (looked for "
              "'../world/krate.plg' in any letter case); the statement is skipped\n"
              "broken.wld:10:10: warning: no segment named 'lamp' is defined before this line\n");
}

// The four warnings come before the error and are still printed: a syntax error does not discard
// what was found up to there.
TEST(CheckScene, BrokenExample) {
    auto r = RunInBrokenExample({SCNWORLD_EXE, "check", "broken.scn"});
    // A syntax error gives status 1 like the warnings do; 2 is kept for files that cannot be read
    // and for wrong usage.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "broken.scn:5:11: warning: 'abc' is not a number; 'Albedo' keeps 0.5\n"
              "broken.scn:6:2: warning: 'Volume' is not allowed in 'Material'; it is skipped with its body\n"
              "broken.scn:16:3: warning: more entries than the list's Count of 2: this one and those after "
              "it are dropped\n"
              "broken.scn:21:22: warning: no shape with identifier 0x3 is defined before this reference; it "
              "refers to nothing\n"
              "broken.scn:26:9: error: 'SPOTLIGHT' is none of DIRECTIONAL, POINT, SPOT\n");
    // The classic program keeps its message and status.
    TempDir out;
    // The output name is a full path into a scratch directory, because the command runs in the
    // examples directory and must not leave a file there.
    r = RunInBrokenExample({SCNTEST_EXE, "broken.scn", out / "out.scn"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Error encountered on line 25 of file 'broken.scn':\n\tunrecognized enumerated value\n\n");
    r = RunInBrokenExample({SCNWORLD_EXE, "check", "--json", "broken.scn"});
    nlohmann::json j = nlohmann::json::parse(r.out);
    // The assertion ends the test when the count is wrong, before element 4, the last finding, is
    // used.
    ASSERT_EQ(j.size(), 5u);
    EXPECT_EQ(j[4], (nlohmann::json{{"file", "broken.scn"}, {"line", 26}, {"column", 9}, {"severity", "error"},
                                    {"code", "syntax"},
                                    {"message", "'SPOTLIGHT' is none of DIRECTIONAL, POINT, SPOT"}}));
}

// A file that includes itself ends at the limit of open files; the notes
// of the INCLUDEs are cut short.
TEST(CheckScene, SelfIncludeStopsWithFewNotes) {
    const std::string out = Findings({{"s.scn", "// again\nInclude { s.scn }\n"}});
    // The text up to and including the first newline is the error itself. Without a newline, find
    // gives npos, and npos + 1 wraps to 0, so the comparison fails on an empty string.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              "s.scn:2:11: error: cannot open the included file 's.scn': too many included files\n");
    // Ten lines are the error and nine notes, one of which stands for 491 INCLUDEs. That number
    // follows from how deep the includes get, so it changes when the limit on open files does.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 10);
    EXPECT_NE(out.find("s.scn:2:11: note: and 491 more INCLUDEs, the first one here\n"), std::string::npos)
        << out;
}

// Columns stay right across the input buffer's refills, and a long line
// of many findings costs no more than a short one each.
TEST(CheckScene, ColumnsFarIntoTheFile) {
    std::string text(300000, ' ');
    text += "\n" + std::string(70000, ' ') + "Material { Albedo { x } }\n";
    std::string line;
    // Each piece is 26 characters long and has its bad value at position 21, so the finding of
    // piece i is at column i * 26 + 21. Counting columns from the start of the line for each
    // finding would take about five thousand million steps here, and the test would become
    // noticeably slow.
    for (int i = 0; i < 20000; ++i) line += "Material { Albedo { y } } ";
    text += line + "\n";
    TempDir dir;
    WriteFile(dir / "s.scn", text);
    check::Findings findings;
    std::string error;
    ASSERT_TRUE(check::CheckFile(dir / "s.scn", check::FileKind::kScn, findings, error));
    ASSERT_EQ(findings.All().size(), 20001u);
    EXPECT_EQ(findings.All()[0].line, 2);
    EXPECT_EQ(findings.All()[0].column, 70021);
    EXPECT_EQ(findings.All()[20000].line, 3);
    // The last piece has i = 19999, which gives column 519995.
    EXPECT_EQ(findings.All()[20000].column, 19999 * 26 + 21);
}

// Extensions match in any letter case, and one that is not known gives kUnknown.
TEST(FileKind, ByExtensionElseByContent) {
    EXPECT_EQ(check::KindByName("a/B.WLD"), check::FileKind::kWld);
    EXPECT_EQ(check::KindByName("x.Fig"), check::FileKind::kFig);
    EXPECT_EQ(check::KindByName("x.txt"), check::FileKind::kUnknown);
    // Content is judged by the first line that says something: comments and blank lines before it
    // are passed over, here and in the world below.
    EXPECT_EQ(check::KindByContent("// a scene\nMaterial { }\n"), check::FileKind::kScn);
    EXPECT_EQ(check::KindByContent("# world\n\nOBJECT a=b\n"), check::FileKind::kWld);
    EXPECT_EQ(check::KindByContent("##MULTI\nfar_100 3 1\n"), check::FileKind::kPlg);
    // Without a "##MULTI" line, a name followed by two numbers is enough to be taken for a PLG
    // header.
    EXPECT_EQ(check::KindByContent("cube 8 6\n0 0 0\n"), check::FileKind::kPlg);
    EXPECT_EQ(check::KindByContent("{\nplgfile = a.plg;\n}\n"), check::FileKind::kFig);
    // The length is passed because the text holds null bytes, at which a plain conversion would
    // stop: 1 + 3 + 2 = 6. The literal is split because "E" is a hexadecimal digit and would join
    // the \x escape.
    EXPECT_EQ(check::KindByContent(std::string("\x7f" "ELF\0\0", 6)), check::FileKind::kUnknown);
}

// ---- The program ----

TEST(CheckCommand, StatusesAndForms) {
    // The statuses tested here are 0 for no findings, 1 for findings of whatever severity, and 2
    // when a file cannot be read or no file is given.
    TempDir dir;
    WriteFile(dir / "w.wld", "objekt crate\n");
    WriteFile(dir / "ok.wld", "segment a\n");
    // The name has no extension, so the content has to decide, and its null bytes need the
    // explicit length of 7.
    WriteFile(dir / "bin", std::string("\x7f" "ELF\0\0\0", 7));

    auto r = testutil::Run({SCNWORLD_EXE, "check", "ok.wld"}, dir.path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Warnings are findings too; --strict reports them as errors.
    r = testutil::Run({SCNWORLD_EXE, "check", "w.wld", "ok.wld"}, dir.path().string());
    // One file with a finding is enough for status 1; the sound file after it does not reset it.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "w.wld:1:1: warning: unknown statement 'objekt'; the line is skipped\n");
    r = testutil::Run({SCNWORLD_EXE, "check", "--strict", "w.wld"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "w.wld:1:1: error: unknown statement 'objekt'; the line is skipped\n");
    // -q drops the lines but keeps the status, so a script can rely on the status alone.
    r = testutil::Run({SCNWORLD_EXE, "check", "--strict", "-q", "w.wld"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    r = testutil::Run({SCNWORLD_EXE, "check", "bin"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    // A finding about the file as a whole has no line and column, only the name.
    EXPECT_EQ(r.out, "bin: error: this is a binary file, not a SCN, WLD, PLG or FIG file\n");
    WriteFile(dir / "notes.txt", "to do: the tower\n");
    r = testutil::Run({SCNWORLD_EXE, "check", "notes.txt"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "notes.txt: error: cannot tell what kind of file this is: not a SCN, WLD, PLG or FIG file\n");
    // A scene given by mistake as a world.
    WriteFile(dir / "scene.wld", "Material { }\n");
    r = testutil::Run({SCNWORLD_EXE, "check", "scene.wld"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    // The name wins over the content: the file is read as a world, and the warning about the
    // mismatch comes first to explain those that follow.
    EXPECT_EQ(r.out,
              "scene.wld: warning: this looks like a SCN scene; it is read as a WLD world, as its name says\n"
              "scene.wld:1:1: warning: unknown statement 'Material'; the line is skipped\n");
    // The unreadable file comes first on purpose, to show that the next one is still read. Its
    // status 2 wins over the 1 that w.wld alone would give, and its message goes to standard
    // error, apart from the findings.
    r = testutil::Run({SCNWORLD_EXE, "check", "missing.wld", "w.wld"}, dir.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "scnworld: missing.wld: No such file or directory\n");
    EXPECT_NE(r.out, "");  // the other file is still checked
    r = testutil::Run({SCNWORLD_EXE, "check"}, dir.path().string());
    EXPECT_EQ(r.status, 2);
    // "--" ends the options: a file may be called --strict.
    WriteFile(dir / "--strict", "segment a\n");
    // The file has no extension, so it is its content that makes it a world.
    r = testutil::Run({SCNWORLD_EXE, "check", "--", "--strict"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(CheckCommand, StandardInputIsReadByContent) {
    TempDir dir;
    WriteFile(dir / "w.wld", "segment a\nrotate b 0 90 0\n");
    // Run() connects standard input to /dev/null, so a shell is needed to redirect it from the
    // file. There is no name to go by, so the kind comes from the content and the findings carry
    // "<stdin>".
    auto r = testutil::Run({"/bin/sh", "-c", std::string(SCNWORLD_EXE) + " check - < w.wld"},
                           dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "<stdin>:2:8: warning: no segment named 'b' is defined before this line\n");
}

TEST(CheckCommand, JsonGivesTheSameFindings) {
    TempDir dir;
    WriteFile(dir / "a.wld", "include b.wld\n");
    WriteFile(dir / "b.wld", "include a.wld\nambient x\n");
    auto r = testutil::Run({SCNWORLD_EXE, "check", "--json", "a.wld"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    nlohmann::json j = nlohmann::json::parse(r.out);
    // Two warnings with one note each make 4: in the JSON form a note is an element of its own,
    // right after its finding, and is not nested in it.
    ASSERT_EQ(j.size(), 4u);
    EXPECT_EQ(j[0], (nlohmann::json{{"file", "b.wld"}, {"line", 1}, {"column", 9},
                                    {"severity", "warning"}, {"code", "include-loop"},
                                    {"message", "'a.wld' is already being read (an include loop); it is skipped"}}));
    EXPECT_EQ(j[1]["severity"], "note");
    EXPECT_EQ(j[1]["file"], "a.wld");
    EXPECT_EQ(j[2]["code"], "not-a-number");
    EXPECT_EQ(j[2]["line"], 2);
    EXPECT_EQ(j[2]["column"], 9);
    r = testutil::Run({SCNWORLD_EXE, "check", "--json", "b.wld"}, dir.path().string());
    EXPECT_TRUE(nlohmann::json::parse(r.out).is_array());
}

// The files are listed once for each statement that names them, in the order of the statements, so
// crate.plg appears three times.
TEST(InfoCommand, ExampleWorldAndShowcaseScene) {
    const std::string examples = std::string(EXAMPLES_DIR);
    auto r = testutil::Run({SCNWORLD_EXE, "info", "world.wld"}, examples + "/world");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "world.wld: WLD world\n  materials: 22\n  material tables: 9\n  shapes: 9\n"
              "  vertices: 68\n  facets: 44\n  levels of detail: 2\n  objects: 14\n  lights: 2\n"
              "  cameras: 2\n  bounding box: -1000 0 -1000 to 1000 400 1000\n  files named:\n"
              "    object tower.plg: found as tower.plg\n    object crate.plg: found as crate.plg\n"
              "    object crate.plg: found as crate.plg\n    object crate.plg: found as crate.plg\n"
              "    include lights.wld: found as lights.wld\n    figure robot.fig: found as robot.fig\n");
    r = testutil::Run({SCNWORLD_EXE, "info", "--json", "showcase.scn"}, examples);
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    // The result is an array with one element for each file given, even when there is only one.
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["kind"], "scn");
    // Objects compare by key and value, so the order in which the program prints the counts does
    // not matter.
    EXPECT_EQ(j[0]["counts"],
              (nlohmann::json{{"materials", 3}, {"material_tables", 2}, {"shapes", 3}, {"vertices", 16},
                              {"facets", 12}, {"levels_of_detail", 1}, {"objects", 6}, {"lights", 3},
                              {"cameras", 2}, {"sounds", 2}, {"maps", 2}}));
}

// info describes a file and does not judge it: a missing PLG file leaves the status at 0 and shows
// up as a null in "found". The name is given with the extension that the world left out.
TEST(InfoCommand, MissingFilesAreNamed) {
    TempDir dir;
    WriteFile(dir / "w.wld", "object ghost\n");
    auto r = testutil::Run({SCNWORLD_EXE, "info", "--json", "w.wld"}, dir.path().string());
    EXPECT_EQ(r.status, 0);
    nlohmann::json j = nlohmann::json::parse(r.out);
    // The inner pairs turn into one object, and json::array keeps the level around it a list.
    EXPECT_EQ(j[0]["files"], (nlohmann::json::array({{{"statement", "object"}, {"name", "ghost.plg"},
                                                       {"found", nullptr}}})));
}

// ---- Help and version of all four programs ----

TEST(Programs, HelpAndVersionAsTheOnlyArgument) {
    // The line to expect is the program's name, a blank, the version and a newline; the name is
    // put in front inside the loop.
    const std::string version = std::string(" ") + SCNWORLD_VERSION + "\n";
    // std::pair{...} turns the string literals of different lengths into pointers, which gives all
    // four elements the one type that the list needs.
    for (auto [exe, name] : {std::pair{SCNTEST_EXE, "scntest"}, std::pair{SCN2WLD_EXE, "scn2wld"},
                             std::pair{WLD2SCN_EXE, "wld2scn"}, std::pair{SCNWORLD_EXE, "scnworld"}}) {
        // A fresh directory for each program shows that neither option creates a file. The
        // captured output does not count, since Run() keeps it in a directory of its own.
        TempDir dir;
        auto r = testutil::Run({exe, "--version"}, dir.path().string());
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, name + version);
        EXPECT_EQ(r.err, "");
        r = testutil::Run({exe, "--help"}, dir.path().string());
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
        // The first letter is left out so that both "Usage: " and "usage: " match.
        EXPECT_NE(r.out.find("sage: "), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(dir.Entries().empty()) << name;
    }
    // With a second argument, --help is a file name again, as it always was.
    TempDir dir;
    // With two arguments the first is opened as the input file, and none has that name in the
    // empty directory. The message is expected on standard output.
    auto r = testutil::Run({SCNTEST_EXE, "--help", "out.scn"}, dir.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "could not open '--help'\n");
}

// Help for a known subcommand must mention its options, of which --strict is taken as the sample.
// A name that is no subcommand is wrong usage, with status 2.
TEST(Programs, ScnworldHelpOfOneSubcommand) {
    auto r = testutil::Run({SCNWORLD_EXE, "help", "check"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--strict"), std::string::npos);
    r = testutil::Run({SCNWORLD_EXE, "help", "nosuch"});
    EXPECT_EQ(r.status, 2);
}

}  // namespace
