// Hostile inputs: each run ends cleanly within its time and memory budget
// (10 s and 1 GB), or is refused with a message.  The programs run as
// built; their peak memory is the child's maximum resident size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli_util.h"

namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// The sanitizers slow a run several times over and keep shadow memory.
constexpr double kSeconds = kSanitized ? 60.0 : 10.0;
constexpr long kMegabytes = kSanitized ? 4096 : 1024;

struct Measured {
    int status = -1;
    double seconds = 0;
    long megabytes = 0;  // peak resident size
    std::string err;
    std::string out;
};

// Runs argv in cwd; `feed`, when given, writes the program's standard input
// (a pipe) and may stop early when the program goes away.
Measured RunMeasured(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::function<void(int)>& feed = nullptr) {
    TempDir capture;
    const std::string out_name = capture / "out";
    const std::string err_name = capture / "err";
    int pipe_fds[2] = {-1, -1};
    if (feed && ::pipe(pipe_fds) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = feed ? pipe_fds[0] : ::open("/dev/null", O_RDONLY);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::dup2(in, 0);
        if (feed) {
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (feed) {
        ::close(pipe_fds[0]);
        auto old = ::signal(SIGPIPE, SIG_IGN);
        feed(pipe_fds[1]);
        ::close(pipe_fds[1]);
        ::signal(SIGPIPE, old);
    }
    Measured m;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) m.status = WEXITSTATUS(status);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.megabytes = usage.ru_maxrss / 1024;
    m.err = ReadFile(err_name);
    m.out = ReadFile(out_name);
    return m;
}

// Writes `total` bytes of `byte` into fd, stopping when the reader is gone.
void Feed(int fd, char byte, std::size_t total) {
    std::string block(1 << 16, byte);
    for (std::size_t sent = 0; sent < total;) {
        ssize_t n = ::write(fd, block.data(), std::min(block.size(), total - sent));
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void ExpectWithinBudget(const Measured& m, const char* what) {
    EXPECT_LT(m.seconds, kSeconds) << what;
    EXPECT_LT(m.megabytes, kMegabytes) << what;
    EXPECT_GE(m.status, 0) << what << ": the program did not exit\n" << m.err;
}

TEST(Bounds, AGigabyteToken) {
    // One word of a billion letters, through a pipe: it is read to its end
    // in little memory, and the scene it stands in is empty.
    Measured m = RunMeasured({SCNTEST_EXE, "/dev/stdin", "/dev/null"}, "",
                             [](int fd) { Feed(fd, 'a', std::size_t{1} << 30); });
    ExpectWithinBudget(m, "1 GB token");
    EXPECT_EQ(m.status, 0) << m.out;
    EXPECT_LT(m.megabytes, 64);
}

TEST(Bounds, AGigabyteLineInAWorldEndsAtTheLineLimit) {
    Measured m = RunMeasured({WLD2SCN_EXE, "/dev/stdin", "/dev/null"}, "",
                             [](int fd) { Feed(fd, 'a', std::size_t{1} << 30); });
    ExpectWithinBudget(m, "1 GB line");
    EXPECT_EQ(m.status, 2);
    EXPECT_EQ(m.err, "wld2scn: /dev/stdin:1: line longer than 64 MB\n");
    EXPECT_LT(m.megabytes, 512);
}

TEST(Bounds, EndlessDevicesOnTheCommandLine) {
    TempDir dir;
    Measured w = RunMeasured({WLD2SCN_EXE, "/dev/zero", dir / "out.scn"}, "");
    ExpectWithinBudget(w, "wld2scn /dev/zero");
    EXPECT_EQ(w.status, 2);
    EXPECT_EQ(w.err, "wld2scn: /dev/zero:1: line longer than 64 MB\n");
    // A scene holds no NUL outside an escape: the read fails at once.
    for (const char* exe : {SCNTEST_EXE, SCN2WLD_EXE}) {
        Measured s = RunMeasured({exe, "/dev/zero", dir / "out"}, "");
        ExpectWithinBudget(s, exe);
        EXPECT_NE(s.status, 0);
        EXPECT_NE(s.out.find("non-printable character"), std::string::npos) << s.out;
    }
    EXPECT_TRUE(dir.Entries().empty());

    // A file named in a world is opened only when it is a regular file.
    WriteFile(dir / "w.wld", "include /dev/zero\nfigure /dev/zero\nsegment s\n");
    Measured d = RunMeasured({WLD2SCN_EXE, dir / "w.wld", dir / "out.scn"}, "");
    ExpectWithinBudget(d, "devices named in a world");
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err, "wld2scn: /dev/zero: not a regular file\n");

    // Pipes and /dev/stdin keep working.
    Measured p = RunMeasured({WLD2SCN_EXE, "/dev/stdin", dir / "piped.scn"}, "", [](int fd) {
        const std::string world = "segment s 0 0 0 1 2 3\n";
        (void)!::write(fd, world.data(), world.size());
    });
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_NE(ReadFile(dir / "piped.scn").find("Location { 1 2 3 }"), std::string::npos);
}

TEST(Bounds, BracesAMillionDeep) {
    TempDir dir;
    WriteFile(dir / "deep.scn", std::string(1000000, '{'));
    // Inside a block an open brace starts a skipped body, which needs a
    // second one; the last close brace closes the OBJECT.
    WriteFile(dir / "inner.scn", "OBJECT { " + std::string(1000000, '{') + std::string(1000000, '}'));
    Measured m = RunMeasured({SCNTEST_EXE, dir / "deep.scn", dir / "out.scn"}, "");
    ExpectWithinBudget(m, "deep braces");
    EXPECT_EQ(m.status, 2);
    Measured n = RunMeasured({SCNTEST_EXE, dir / "inner.scn", dir / "out.scn"}, "");
    ExpectWithinBudget(n, "deep braces in a block");
    EXPECT_EQ(n.status, 0) << n.out;
}

TEST(Bounds, ASceneThatIncludesItself) {
    TempDir dir;
    WriteFile(dir / "self.scn", "INCLUDE { \"self.scn\" }\nMATERIAL { IDENTIFIER { 1 } }\n");
    Measured m = RunMeasured({SCNTEST_EXE, "self.scn", "out.scn"}, dir.path().string());
    ExpectWithinBudget(m, "self include");
    EXPECT_EQ(m.status, 2);
    EXPECT_FALSE(m.out.empty());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"self.scn"});
}

TEST(Bounds, AMillionObjectsOfOneShape) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory hides the budget";
    TempDir dir;
    WriteFile(dir / "box.plg", "box 3 1\n0 0 0\n1 0 0\n0 1 0\n0x1100 3 0 1 2\n");
    std::string world;
    world.reserve(12000000);
    for (int i = 0; i < 1000000; ++i) world += "object box\n";
    WriteFile(dir / "many.wld", world);
    Measured m = RunMeasured({WLD2SCN_EXE, "many.wld", "/dev/null"}, dir.path().string());
    ExpectWithinBudget(m, "a million objects");
    EXPECT_EQ(m.status, 0) << m.err;
}

TEST(Bounds, AFigureNested100000Deep) {
    TempDir dir;
    WriteFile(dir / "box.plg", "box 3 1\n0 0 0\n1 0 0\n0 1 0\n0x1100 3 0 1 2\n");
    std::string fig;
    for (int i = 0; i < 100000; ++i) fig += "{ pos = 1,0,0; ";
    fig += "plgfile = box.plg;";
    fig += std::string(100000, '}');
    WriteFile(dir / "deep.fig", fig);
    WriteFile(dir / "w.wld", "figure deep\n");
    Measured m = RunMeasured({WLD2SCN_EXE, "w.wld", "out.scn"}, dir.path().string());
    ExpectWithinBudget(m, "deep figure");
    EXPECT_EQ(m.status, 0) << m.err;
    // The innermost segment lies 100000 steps out.
    EXPECT_NE(ReadFile(dir / "out.scn").find("Attached_to"), std::string::npos);
}

TEST(Bounds, NamesWithNulAndHighBytesComeBackReadable) {
    TempDir dir;
    std::string world = "segment a";
    world += '\0';
    world += "b\xE9\xFF 0 0 0 1 2 3\ncamera c\x01\x7F 0 0 0\n";
    WriteFile(dir / "w.wld", world);
    Measured m = RunMeasured({WLD2SCN_EXE, "w.wld", "out.scn"}, dir.path().string());
    ExpectWithinBudget(m, "odd names");
    ASSERT_EQ(m.status, 0) << m.err;
    Measured back = RunMeasured({SCNTEST_EXE, "out.scn", "back.scn"}, dir.path().string());
    EXPECT_EQ(back.status, 0) << back.out;
}

// Every object line loads the shape again, since it fails: a header that
// promises many polygons must cost no more than the lines the file holds.
TEST(Bounds, AShapePromisingManyPolygonsLoadedAgainAndAgain) {
    TempDir dir;
    WriteFile(dir / "big.plg", "big 3 32767\n0 0 0\n1 0 0\n0 1 0\n0x1100 3 0 1 2\n");
    // A large shape first, so that the loads after it have the normals
    // thread running.
    std::string large = "large 3 5000\n0 0 0\n1 0 0\n0 1 0\n";
    for (int i = 0; i < 5000; ++i) large += "0x1100 3 0 1 2\n";
    WriteFile(dir / "large.plg", large);
    // Under the sanitizers each load costs a hundred times as much.
    const int loads = kSanitized ? 10000 : 200000;
    for (const char* first : {"", "object large\n"}) {
        SCOPED_TRACE(first);
        std::string world = first;
        for (int i = 0; i < loads; ++i) world += "object big\n";
        WriteFile(dir / "many.wld", world);
        Measured m = RunMeasured({WLD2SCN_EXE, "many.wld", "/dev/null"}, dir.path().string());
        ExpectWithinBudget(m, "a failing shape loaded again and again");
    }
}

TEST(Bounds, SurfaceMapsOfTheLargestSizeCostOnlyWhatTheFileSays) {
    // Each line asks for a map of 32767 entries; the maps hold one surface
    // for them all, and the export writes every entry as it walks.
    TempDir dir;
    std::string world;
    for (int i = 0; i < 300; ++i) world += "surfacemap m 32767\n";
    WriteFile(dir / "maps.wld", world);
    Measured m = RunMeasured({WLD2SCN_EXE, "maps.wld", "/dev/null"}, dir.path().string());
    ExpectWithinBudget(m, "large surface maps");
    EXPECT_EQ(m.status, 0) << m.err;
    // Full arrays would take 300 x 256 KB.
    EXPECT_LT(m.megabytes, kSanitized ? 200 : 40);
    WriteFile(dir / "one.wld", "surfacemap m 32767\nsurfacedef red 0x1F80\nsurface 7 red\n");
    Measured one = RunMeasured({WLD2SCN_EXE, "one.wld", "one.scn"}, dir.path().string());
    ASSERT_EQ(one.status, 0);
    const std::string scene = ReadFile(dir / "one.scn");
    std::size_t references = 0;
    for (std::size_t at = scene.find("Material_reference"); at != std::string::npos;
         at = scene.find("Material_reference", at + 1))
        ++references;
    EXPECT_EQ(references, 32767u);
}

TEST(Bounds, OutputInAMissingDirectory) {
    TempDir dir;
    WriteFile(dir / "w.wld", "segment s\n");
    WriteFile(dir / "s.scn", "");
    const std::string missing = dir / "no/such/out";
    Measured w = RunMeasured({WLD2SCN_EXE, dir / "w.wld", missing}, "");
    EXPECT_EQ(w.status, 3);
    EXPECT_EQ(w.err, "Could not create '" + missing + "'\n");
    Measured s = RunMeasured({SCNTEST_EXE, dir / "s.scn", missing}, "");
    EXPECT_EQ(s.status, 3);
    Measured c = RunMeasured({SCN2WLD_EXE, dir / "s.scn", missing}, "");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"s.scn", "w.wld"}));
}

}  // namespace
