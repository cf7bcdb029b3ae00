// Write, flush, close, rename and read failures at every point of each
// program's run on a medium input, made by failing the real system calls
// (fault_injection.h).  A failed write leaves the file that was there
// before untouched and no temporary; a short write is no failure; a read
// error gives the read-error message and writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli_util.h"
#include "fault_injection.h"

#ifdef FAULT_INJECTION_SUPPORTED

namespace {

using testutil::Fault;
using testutil::FaultRun;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;
using Files = std::map<std::string, std::string>;

Files Snapshot(const TempDir& dir) {
    Files files;
    for (const std::string& name : dir.Entries()) files[name] = ReadFile(dir / name);
    return files;
}

// A scene of some hundreds of kilobytes: shapes with vertices and facets,
// objects that use them, materials.
std::string MediumScene() {
    std::string text;
    for (int m = 1; m <= 20; ++m)
        text += "Material { Identifier { " + std::to_string(m) + " } Albedo { 0.25 } }\n";
    text += "Material_table { Identifier { 100 } Count { 2 } Material_reference { 1 } "
            "Material_reference { 2 } }\n";
    for (int s = 1; s <= 30; ++s) {
        text += "Shape { Identifier { " + std::to_string(1000 + s) +
                " } Uses_material_table { 100 } Vertex_list { Count { 100 }\n";
        for (int v = 0; v < 100; ++v)
            text += " Vertex { Point3D { " + std::to_string(v) + " " + std::to_string(s) +
                    " 0.5 } }\n";
        text += "} Facet_list { Count { 90 }\n";
        for (int f = 0; f < 90; ++f)
            text += " Facet { Front_material { 1 } Vertex_data { Count { 3 } Vertex_info { Index { " +
                    std::to_string(f) + " } } Vertex_info { Index { " + std::to_string(f + 1) +
                    " } } Vertex_info { Index { " + std::to_string(f + 2) + " } } } }\n";
        text += "} }\n";
        text += "Object { Identifier { " + std::to_string(5000 + s) + " } Instance_of_shape { " +
                std::to_string(1000 + s) + " } Location { 1 2 3 } }\n";
    }
    return text;
}

// A world of many objects naming a few shape files, and a figure.
void WriteMediumWorld(const TempDir& dir) {
    WriteFile(dir / "box.plg", "box 4 2\n0 0 0\n10 0 0\n10 10 0\n0 10 0\n0x1100 3 0 1 2\n"
                               "0x1200 3 0 2 3\n");
    WriteFile(dir / "arm.fig", "{ plgfile = box.plg; pos = 10,0,0; { plgfile = box.plg; } }\n");
    std::string world = "surfacedef red 0x1F80\nsurfacemap walls 3\nsurface 1 red\n";
    for (int i = 0; i < 1000; ++i)
        world += "object o" + std::to_string(i) + "=box 1 1 1 0 0 0 " + std::to_string(i) +
                 " 0 0 0 walls\n";
    world += "figure robot=arm\ninclude more.wld\n";
    WriteFile(dir / "world.wld", world);
    WriteFile(dir / "more.wld", "light 1 2 3\ncamera 1 0 0 -100\n");
}

struct Program {
    const char* name;
    std::vector<std::string> argv;  // the input read, the output written
    std::string cwd;                // where the outputs go
    Files before;                   // the output directory's files at the start
};

// What one kind of fault did over all its points.
struct Tally {
    int points = 0;
    int clean_failures = 0;
    int silent_successes = 0;  // status 0 although the call failed
    int crashes = 0;
    int leftovers = 0;         // partial files or temporaries left
};

// Fails each matching call in turn until a run passes without one.  With
// `must_fail`, a run whose call failed must end non-zero naming the reason;
// otherwise (short writes) it must complete.
Tally Drive(const Program& p, const TempDir& out_dir, Fault fault, bool must_fail) {
    auto restore = [&] {
        for (const std::string& name : out_dir.Entries())
            std::filesystem::remove(out_dir.path() / name);
        for (const auto& [name, text] : p.before) WriteFile(out_dir.path() / name, text);
    };
    restore();
    testutil::RunResult clean = testutil::Run(p.argv, p.cwd);
    EXPECT_EQ(clean.status, 0) << p.name << clean.out << clean.err;
    const Files after = Snapshot(out_dir);

    Tally t;
    const std::string reason = std::strerror(fault.error);
    for (fault.nth = 0; fault.nth < 10000; ++fault.nth) {
        restore();
        FaultRun r = testutil::RunWithFault(p.argv, p.cwd, fault);
        if (!r.injected) {
            EXPECT_EQ(r.result.status, 0) << p.name;
            EXPECT_EQ(Snapshot(out_dir), after) << p.name;
            break;
        }
        ++t.points;
        const Files now = Snapshot(out_dir);
        bool whole = true;
        for (const auto& [name, text] : now) {
            auto old_file = p.before.find(name);
            auto new_file = after.find(name);
            const bool as_before = old_file != p.before.end() && old_file->second == text;
            const bool complete = new_file != after.end() && new_file->second == text;
            // The file being written when the call failed is as it was;
            // files finished before it may stay.
            if (!as_before && !complete) whole = false;
        }
        if (!whole) ++t.leftovers;
        const std::string messages = r.result.out + r.result.err;
        if (r.result.status < 0) {
            ++t.crashes;
        } else if (must_fail && r.result.status == 0) {
            ++t.silent_successes;
        } else if (!must_fail && r.result.status == 0 && now == after) {
            ++t.clean_failures;  // the short write was made up for
        } else if (must_fail && messages.find(reason) != std::string::npos && whole) {
            ++t.clean_failures;
        } else {
            ADD_FAILURE() << p.name << " fault " << fault.kind << " at " << fault.nth << ": status "
                          << r.result.status << "\n" << messages;
        }
    }
    EXPECT_EQ(t.silent_successes, 0) << p.name << " fault " << fault.kind;
    EXPECT_EQ(t.crashes, 0) << p.name << " fault " << fault.kind;
    EXPECT_EQ(t.leftovers, 0) << p.name << " fault " << fault.kind;
    EXPECT_EQ(t.clean_failures, t.points) << p.name << " fault " << fault.kind;
    static const char* const kKinds[] = {"none", "write", "short write", "fsync",
                                          "close", "read", "rename", "open"};
    std::printf("%s, %s (%s): %d points, %d clean, %d silent successes, %d crashes, %d leftovers\n",
                p.name, kKinds[fault.kind], reason.c_str(), t.points, t.clean_failures, t.silent_successes, t.crashes,
                t.leftovers);
    return t;
}

class IoFailure : public ::testing::Test {
protected:
    void SetUp() override {
        if (testutil::RunWithFault({"/bin/true"}, "", Fault{}).untraceable)
            GTEST_SKIP() << "this system does not allow tracing a child process";
        WriteFile(in / "medium.scn", MediumScene());
        WriteMediumWorld(in);
        programs = {
            {"scntest", {SCNTEST_EXE, in / "medium.scn", out / "out.scn"}, "",
             {{"out.scn", "old\n"}}},
            {"scn2wld", {SCN2WLD_EXE, in / "medium.scn", "out.wld"}, out.path().string(),
             {{"out.wld", "old\n"}, {"3E9.plg", "old\n"}}},
            {"wld2scn", {WLD2SCN_EXE, in / "world.wld", out / "out.scn"}, "",
             {{"out.scn", "old\n"}}},
        };
    }
    TempDir in;
    TempDir out;
    std::vector<Program> programs;
};

TEST_F(IoFailure, EveryFailedWriteFlushCloseAndRenameLeavesTheOldFile) {
    const std::vector<std::pair<Fault::Kind, int>> faults = {
        {Fault::kWrite, ENOSPC}, {Fault::kWrite, EIO},   {Fault::kFsync, EIO},
        {Fault::kClose, EIO},    {Fault::kRename, EACCES},
    };
    for (const Program& p : programs) {
        for (const auto& [kind, error] : faults) {
            Fault f;
            f.kind = kind;
            f.error = error;
            f.below = out.path().string();
            Drive(p, out, f, true);
        }
    }
}

TEST_F(IoFailure, ShortWritesAreMadeUpFor) {
    for (const Program& p : programs) {
        Fault f;
        f.kind = Fault::kShortWrite;
        f.below = out.path().string();
        Drive(p, out, f, false);
    }
}

TEST_F(IoFailure, EveryReadErrorGivesTheMessageAndWritesNothing) {
    for (const Program& p : programs) {
        Fault f;
        f.kind = Fault::kRead;
        f.error = EIO;
        f.below = in.path().string();  // the input and every file it names
        Drive(p, out, f, true);
    }
}

// A shape, figure or include file that exists but cannot be opened: for
// lack of descriptors or memory, or a failing device, the run fails; for
// other reasons (no permission) it is reported and the run goes on without
// it.
TEST_F(IoFailure, OpenFailuresOfNamedFilesAreReported) {
    const Program& wld2scn = programs[2];
    for (int error : {EMFILE, ENFILE, ENOMEM, EIO}) {
        for (const char* file : {"box.plg", "arm.fig", "more.wld"}) {
            Fault f;
            f.kind = Fault::kOpen;
            f.error = error;
            f.below = in / file;
            WriteFile(out / "out.scn", "old\n");
            FaultRun r = testutil::RunWithFault(wld2scn.argv, "", f);
            ASSERT_TRUE(r.injected) << file;
            EXPECT_EQ(r.result.status, 2) << file << " " << error;
            EXPECT_NE(r.result.err.find("wld2scn: " + in / file + ": " + std::strerror(error)),
                      std::string::npos)
                << r.result.err;
            EXPECT_EQ(ReadFile(out / "out.scn"), "old\n");
            EXPECT_EQ(out.Entries(), std::vector<std::string>{"out.scn"});
        }
    }
    Fault f;
    f.kind = Fault::kOpen;
    f.error = EACCES;
    f.below = in / "more.wld";
    FaultRun r = testutil::RunWithFault(wld2scn.argv, "", f);
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.err, "wld2scn: " + in / "more.wld" + ": " + std::strerror(EACCES) + "\n");
    // The world stands without the include: no light, no camera.
    const std::string scene = ReadFile(out / "out.scn");
    EXPECT_EQ(scene.find("Light\n"), std::string::npos);
    EXPECT_NE(scene.find("Object\n"), std::string::npos);
}

}  // namespace

#endif
