#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_util.h"

namespace {

using testutil::DataFile;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

const std::string kUsage = "usage: SCNTEST infile.scn outfile.scn\n";

std::string Example(const std::string& name) {
    return std::string(TEST_DATA_DIR) + "/../../examples/" + name;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(Scntest, UsageWithFewerThanTwoArguments) {
    const std::vector<std::vector<std::string>> argvs = {{SCNTEST_EXE}, {SCNTEST_EXE, "in.scn"}};
    for (const auto& argv : argvs) {
        TempDir dir;
        auto r = testutil::Run(argv, dir.path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");  // the missing input is never opened
        EXPECT_TRUE(dir.Entries().empty());
    }
}

// Each input, its output file, the standard output and the status; every
// output is also read back, and writing it again must change nothing.
TEST(Scntest, FixturesRoundTripToTheirNormalForm) {
    struct Case {
        std::string input, expected, out;
    } cases[] = {
        {DataFile("scntest/empty.scn"), "empty.scn", ""},
        {DataFile("scntest/comments.scn"), "comments.scn", ""},
        {DataFile("scntest/dos.scn"), "dos.scn", ""},  // CR LF line ends, Ctrl-Z
        {DataFile("scntest/defaults.scn"), "defaults.scn", ""},
        {DataFile("scntest/unknown_tag.scn"), "unknown_tag.scn", "Unknown tag 'Count'\n"},
        {DataFile("scntest/mends.scn"), "mends.scn", ""},
        {DataFile("scntest/identifiers.scn"), "identifiers.scn", ""},  // repeated identifiers
        {DataFile("scn2wld/texts.scn"), "texts.scn", ""},  // texts that need escapes
        {Example("showcase.scn"), "showcase.scn", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = testutil::Run({SCNTEST_EXE, c.input, dir / "once.scn"});
        EXPECT_EQ(r.status, 0) << c.input << "\n" << r.out;
        EXPECT_EQ(r.out, c.out) << c.input;
        EXPECT_EQ(r.err, "") << c.input;
        std::string once = ReadFile(dir / "once.scn");
        EXPECT_EQ(once, ReadFile(DataFile("scntest/expected/" + c.expected))) << c.input;

        auto again = testutil::Run({SCNTEST_EXE, dir / "once.scn", dir / "twice.scn"});
        EXPECT_EQ(again.status, 0) << c.input << "\n" << again.out;
        EXPECT_EQ(again.out, "") << c.input;
        EXPECT_EQ(ReadFile(dir / "twice.scn"), once) << c.input;
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"once.scn", "twice.scn"}));
    }
}

// A failed read prints the reader's message and a line end, ends with
// status 2 and neither creates nor changes the output.
TEST(Scntest, ReadFailures) {
    struct Case {
        const char* what;
        std::string input;  // in.scn; absent when empty
        std::string out;
    } cases[] = {
        {"missing input", "", "could not open 'in.scn'\n"},
        {"bad flag", "SHAPE\n\t{\n\tIS_CONVEX { yes }\n\t}\n",
         "Error encountered on line 2 of file 'in.scn':\n\tvalue must be TRUE or FALSE\n\n"},
        {"bad enumeration", "MATERIAL {\n RENDERING_MODE { SMOOTH }\n}\n",
         "Error encountered on line 1 of file 'in.scn':\n\tunrecognized enumerated value\n\n"},
        {"two words in a value", "MATERIAL { NAME { \"a\" \"b\" } }\n",
         "Error encountered on line 0 of file 'in.scn':\n\tmissing }\n\n"},
        {"word that is no tag", "MATERIAL\n{\nColour { 1 }\n}\n",
         "Error encountered on line 2 of file 'in.scn':\n\tmissing {\n\n"},
        {"control character", "MATERIAL { NAME { \"a\x01\" } }\n",
         "Error encountered on line 0 of file 'in.scn':\n\tnon-printable character\n\n"},
        {"end inside a block", "SHAPE {\n", "Early EOF detected!\n\n"},
        {"missing include", "MATERIAL { }\nINCLUDE { nothere.scn }\n",
         "could not open 'nothere.scn'\n"},
        {"error in an included file", "SHAPE {\nINCLUDE { part.scn }\n}\n",
         "Error encountered on line 1 of file 'part.scn':\n\tvalue must be TRUE or FALSE\n\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (!c.input.empty()) WriteFile(dir / "in.scn", c.input);
        WriteFile(dir / "part.scn", "NAME { \"x\" }\nIS_CONVEX { maybe }\n");
        auto before = dir.Entries();
        auto r = testutil::Run({SCNTEST_EXE, "in.scn", "out.scn"}, dir.path().string());
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(dir.Entries(), before) << c.what;
    }
}

TEST(Scntest, FailedReadLeavesAnExistingOutputAlone) {
    TempDir dir;
    WriteFile(dir / "in.scn", "SHAPE { IS_CONVEX { yes } }\n");
    WriteFile(dir / "out.scn", "keep me");
    auto r = testutil::Run({SCNTEST_EXE, "in.scn", "out.scn"}, dir.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ReadFile(dir / "out.scn"), "keep me");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.scn", "out.scn"}));
}

// Nesting INCLUDE bodies without end runs the reader out of resources.
TEST(Scntest, OutOfMemory) {
    TempDir dir;
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "INCLUDE { ";
    WriteFile(dir / "in.scn", deep);
    auto r = testutil::Run({SCNTEST_EXE, "in.scn", "out.scn"}, dir.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "out of memory\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.scn"});
}

TEST(Scntest, WriteFailures) {
    struct Case {
        std::string output, out;
    } cases[] = {
        {"/dev/full", "/dev/full: No space left on device\n"},
        {"nodir/out.scn", "could not open 'nodir/out.scn'\n"},
        {"", "could not open ''\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = testutil::Run({SCNTEST_EXE, Example("showcase.scn"), c.output}, dir.path().string());
        EXPECT_EQ(r.status, 3) << c.output;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(dir.Entries().empty());
    }
}

// Reading has finished before the output is written, so one file can be
// both: it ends in normal form, keeps its permissions and no temporary is
// left beside it.
TEST(Scntest, SameFileInAndOut) {
    TempDir dir;
    std::filesystem::copy_file(Example("showcase.scn"), dir / "scene.scn");
    ASSERT_EQ(::chmod((dir / "scene.scn").c_str(), 0640), 0);
    auto r = testutil::Run({SCNTEST_EXE, "scene.scn", "scene.scn", "ignored"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir / "scene.scn"), ReadFile(DataFile("scntest/expected/showcase.scn")));
    EXPECT_EQ(ModeOf(dir / "scene.scn"), 0640u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"scene.scn"});
}

// A write that fails half-way (here: the file size limit) leaves the file
// that input and output both name as it was, and no temporary beside it,
// whether the limit's signal is ignored or left at its default (which
// would otherwise end the program in the middle of the write).
TEST(Scntest, FailedWriteKeepsTheInput) {
    struct Case {
        const char* what;
        void (*disposition)(int);
    } cases[] = {{"signal ignored", SIG_IGN}, {"signal at its default", SIG_DFL}};
    for (const auto& c : cases) {
        TempDir dir;
        std::filesystem::copy_file(Example("showcase.scn"), dir / "scene.scn");
        std::string original = ReadFile(dir / "scene.scn");
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit limited = old;
        limited.rlim_cur = 4096;  // well below the size of the normal form
        auto old_handler = ::signal(SIGXFSZ, c.disposition);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        auto r = testutil::Run({SCNTEST_EXE, "scene.scn", "scene.scn"}, dir.path().string());
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, old_handler);
        EXPECT_EQ(r.status, 3) << c.what;
        EXPECT_EQ(r.out, "scene.scn: File too large\n") << c.what;
        EXPECT_EQ(ReadFile(dir / "scene.scn"), original) << c.what;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"scene.scn"}) << c.what;
    }
}

TEST(Scntest, NewOutputHasThePermissionsOfAPlainCreate) {
    TempDir dir;
    mode_t old = ::umask(027);
    auto r = testutil::Run({SCNTEST_EXE, DataFile("scntest/empty.scn"), dir / "out.scn"});
    ::umask(old);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ModeOf(dir / "out.scn"), 0640u);
}

TEST(Scntest, WritesToStandardOutputDirectly) {
    auto r = testutil::Run({SCNTEST_EXE, DataFile("scntest/dos.scn"), "/dev/stdout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ReadFile(DataFile("scntest/expected/dos.scn")));
}

// Warnings printed while reading come out before the scene that is written
// afterwards to the same standard output (here a pipe).
TEST(Scntest, WarningsPrecedeTheSceneOnStandardOutput) {
    auto r = testutil::Run({"/bin/sh", "-c", "\"$0\" \"$1\" /dev/stdout | cat", SCNTEST_EXE,
                            DataFile("scntest/unknown_tag.scn")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Unknown tag 'Count'\n" + ReadFile(DataFile("scntest/expected/unknown_tag.scn")));
}

}  // namespace
