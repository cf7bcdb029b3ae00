// Allocation failure at every point: the global operator new of this test
// binary fails its N-th call (or every call from the N-th on), and each of
// the three programs, run in this process, is driven through every N until
// a run passes without a failure.  A failed run must end with "out of
// memory" and a non-zero status, give back all it took, and leave each file
// of its output directory either as it was or complete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "cli_util.h"
#include "common/output_file.h"
#include "tools/scn2wld/scn2wld.h"
#include "tools/scntest/scntest.h"
#include "tools/scnworld/scnworld.h"
#include "tools/wld2scn/wld2scn.h"
#include "world/object.h"
#include "world/segment.h"
#include "world/surface.h"
#include "world/world.h"

namespace {

// The hook.  Test-only state: nothing but this file's operators reads it.
// Atomic, since a program may allocate on more than one thread.
struct AllocationHook {
    std::atomic<long> fail_at{-1};      // index of the first allocation to fail; -1 none
    std::atomic<bool> fail_rest{false}; // every allocation from fail_at on fails
    std::atomic<long> count{0};         // allocations since arming
    std::atomic<long> live{0};          // allocations not yet given back, all time
} hook;

// Arms the hook: allocation `fail_at` from now fails, and with `fail_rest`
// every one after it too.
void Arm(long fail_at, bool fail_rest = false) {
    hook.count = 0;
    hook.fail_rest = fail_rest;
    hook.fail_at = fail_at;
}

bool ShouldFail() {
    if (hook.fail_at < 0) return false;
    long n = hook.count++;
    return n == hook.fail_at || (hook.fail_rest && n > hook.fail_at);
}

void* Allocate(std::size_t size) {
    if (ShouldFail()) return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p) ++hook.live;
    return p;
}

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void Release(void* p) {
    if (!p) return;
    --hook.live;
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
    bool failed_an_allocation = false;
    long leaked = 0;
};

// Runs `program` with the hook armed at `fail_at`, standard output and
// standard error going to files, in directory `cwd`.
Outcome RunArmed(const std::function<int()>& program, long fail_at, bool fail_rest,
                 const std::string& cwd) {
    TempDir capture;
    const std::string out_name = capture / "out";
    const std::string err_name = capture / "err";
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = ::dup(1);
    int saved_err = ::dup(2);
    int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::string old_cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(cwd);

    Outcome o;
    const long live_before = hook.live;
    Arm(fail_at, fail_rest);
    o.status = program();
    hook.fail_at = -1;
    o.failed_an_allocation = fail_at >= 0 && hook.count > fail_at;
    o.leaked = hook.live - live_before;

    std::filesystem::current_path(old_cwd);
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(out);
    ::close(err);
    o.out = ReadFile(out_name);
    o.err = ReadFile(err_name);
    return o;
}

using Files = std::map<std::string, std::string>;

Files Snapshot(const TempDir& dir) {
    Files files;
    for (const std::string& name : dir.Entries()) files[name] = ReadFile(dir / name);
    return files;
}

// The tallies of one program's loop.
struct Tally {
    int points = 0;            // allocations that were failed
    int clean_failures = 0;    // non-zero status with the message
    int absorbed = 0;          // status 0 and the output complete
    int bad = 0;               // anything else
};

// Drives `program` (run in `out_dir`, whose files start as `before`)
// through every allocation point; `after` is what a successful run leaves.
Tally DriveAllocations(const std::function<int()>& program, const TempDir& out_dir,
                       const Files& before, bool fail_rest) {
    // A first run outside the count sets up what the library keeps for good
    // (nothing the programs allocate per run may remain).
    auto restore = [&] {
        for (const std::string& name : out_dir.Entries())
            std::filesystem::remove(out_dir.path() / name);
        for (const auto& [name, text] : before) WriteFile(out_dir.path() / name, text);
    };
    restore();
    Outcome clean = RunArmed(program, -1, false, out_dir.path().string());
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    const Files after = Snapshot(out_dir);

    Tally tally;
    for (long n = 0; n < 100000; ++n) {
        restore();
        Outcome o = RunArmed(program, n, fail_rest, out_dir.path().string());
        if (!o.failed_an_allocation) {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(Snapshot(out_dir), after);
            break;
        }
        ++tally.points;
        const Files now = Snapshot(out_dir);
        bool files_whole = true;
        for (const auto& [name, text] : now) {
            auto old_file = before.find(name);
            auto new_file = after.find(name);
            bool as_before = old_file != before.end() && old_file->second == text;
            bool complete = new_file != after.end() && new_file->second == text;
            if (!as_before && !complete) {
                files_whole = false;
                ADD_FAILURE() << "allocation " << n << " left " << name;
            }
        }
        const bool message = (o.out + o.err).find("out of memory") != std::string::npos;
        EXPECT_EQ(o.leaked, 0) << "allocation " << n;
        if (o.status != 0 && message && files_whole && o.leaked == 0) {
            ++tally.clean_failures;
        } else if (o.status == 0 && now == after && o.out == clean.out && o.leaked == 0) {
            ++tally.absorbed;  // a failure that costs nothing, e.g. a weaker seed
        } else {
            ++tally.bad;
            ADD_FAILURE() << "allocation " << n << ": status " << o.status << "\n"
                          << o.out << o.err;
        }
    }
    return tally;
}

// A command line made before the hook is armed.
class Args {
public:
    explicit Args(std::vector<std::string> args) : args_(std::move(args)) {
        for (auto& a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(args_.size()); }
    char** argv() { return argv_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

std::string Example(const std::string& name) {
    return std::string(TEST_DATA_DIR) + "/../../examples/" + name;
}

void Report(const char* what, const Tally& t) {
    std::printf("%s: %d points, %d clean failures, %d absorbed, %d bad\n", what, t.points,
                t.clean_failures, t.absorbed, t.bad);
}

class AllocationFailure : public ::testing::TestWithParam<bool> {};

TEST_P(AllocationFailure, ScntestEndsEveryFailedRunCleanly) {
    TempDir out;
    const std::string input = Example("showcase.scn");
    const std::string output = out / "out.scn";
    Args args({"scntest", input, output});
    auto program = [&] { return scntest::Run(args.argc(), args.argv()); };
    Tally t = DriveAllocations(program, out, {{"out.scn", "old\n"}}, GetParam());
    Report("scntest", t);
    EXPECT_GT(t.clean_failures, 50);
    EXPECT_EQ(t.bad, 0);
}

TEST_P(AllocationFailure, Scn2wldEndsEveryFailedRunCleanly) {
    TempDir out;
    const std::string input = Example("showcase.scn");
    Args args({"scn2wld", input, "out.wld"});
    auto program = [&] { return scn2wld::Run(args.argc(), args.argv()); };
    Tally t = DriveAllocations(program, out, {{"out.wld", "old\n"}}, GetParam());
    Report("scn2wld", t);
    EXPECT_GT(t.clean_failures, 50);
    EXPECT_EQ(t.bad, 0);
}

TEST_P(AllocationFailure, Wld2scnEndsEveryFailedRunCleanly) {
    TempDir out;
    const std::string input = Example("world/world.wld");
    const std::string output = out / "out.scn";
    Args args({"wld2scn", input, output});
    auto program = [&] { return wld2scn::Run(args.argc(), args.argv()); };
    Tally t = DriveAllocations(program, out, {{"out.scn", "old\n"}}, GetParam());
    Report("wld2scn", t);
    EXPECT_GT(t.clean_failures, 100);
    EXPECT_EQ(t.bad, 0);
}

// scnworld: a world converted to OBJ, and checked.  (Not to glTF: the
// JSON library under the glTF writer asserts when memory runs out inside
// it.)
TEST_P(AllocationFailure, ScnworldEndsEveryFailedRunCleanly) {
    TempDir out;
    const std::string world = Example("world/world.wld");
    Args convert({"scnworld", "convert", world, out / "out.obj"});
    Tally t = DriveAllocations([&] { return scnworld::Main(convert.argc(), convert.argv()); }, out,
                               {{"out.obj", "old\n"}}, GetParam());
    Report("scnworld convert", t);
    EXPECT_GT(t.clean_failures, 100);
    EXPECT_EQ(t.bad, 0);
    Args check({"scnworld", "check", world});
    Tally c = DriveAllocations([&] { return scnworld::Main(check.argc(), check.argv()); }, out, {},
                               GetParam());
    Report("scnworld check", c);
    EXPECT_GT(c.clean_failures, 100);
    EXPECT_EQ(c.bad, 0);
}

INSTANTIATE_TEST_SUITE_P(OneOrEveryFromThereOn, AllocationFailure, ::testing::Bool(),
                         [](const auto& mode) { return mode.param ? "FromThereOn" : "One"; });

// The world's creation operations give null when memory runs out, and the
// World remembers it.
TEST(AllocationFailureInTheWorld, CreationGivesNullAndMarksTheWorld) {
    const std::vector<std::pair<const char*, std::function<bool(world::World&)>>> cases = {
        {"object", [](world::World& w) { return world::InitObject(w) != nullptr; }},
        {"representation",
         [](world::World& w) { return world::InitRepresentation(w, 4, 0) != nullptr; }},
        {"polygon", [](world::World& w) { return world::InitPolygon(w, 3) != nullptr; }},
        {"segment", [](world::World& w) { return world::CreateSegment(w, nullptr) != nullptr; }},
        {"surface", [](world::World& w) { return world::InitSurface(w) != nullptr; }},
        {"surface map", [](world::World& w) { return world::CreateSurfaceMap(w, 3) != nullptr; }},
        {"light", [](world::World& w) { return world::CreateLight(w) != nullptr; }},
        {"camera", [](world::World& w) { return world::CreateCamera(w) != nullptr; }},
    };
    for (const auto& [what, make] : cases) {
        world::World w;
        Arm(0);
        bool made = make(w);
        hook.fail_at = -1;
        EXPECT_FALSE(made) << what;
        EXPECT_TRUE(w.out_of_memory) << what;
    }

    // Normals are the second array: when memory runs out at them, the
    // representation stands without them, but the world is marked.
    bool without_normals = false;
    for (long n = 0; !without_normals; ++n) {
        world::World w;
        ASSERT_NE(world::InitRepresentation(w, 4, 0), nullptr);  // the store has room now
        Arm(n);  // arrays beyond the pool's block need allocations of their own
        world::Representation* r = world::InitRepresentation(w, 0x7FFF, 1);
        hook.fail_at = -1;
        if (r && r->HasVertexNormals()) break;  // past every allocation
        if (!r) continue;                       // the vertices failed: no record
        without_normals = true;
        EXPECT_TRUE(w.out_of_memory);
    }
    EXPECT_TRUE(without_normals);
}

// A light whose segment cannot be made is not left on the light list
// half-made, wherever memory runs out.
TEST(AllocationFailureInTheWorld, LightWithoutItsSegmentLeavesTheList) {
    for (long n = 0;; ++n) {
        world::World w;
        Arm(n);
        world::WorldLight* light = world::CreateLight(w);
        hook.fail_at = -1;
        if (light) {
            EXPECT_NE(light->segment, nullptr);
            break;
        }
        EXPECT_EQ(w.lights, nullptr) << "allocation " << n;
    }
}

// A camera that cannot be made leaves no segment of its own on the root
// list, wherever memory runs out.
TEST(AllocationFailureInTheWorld, CameraThatCannotBeMadeLeavesNoSegment) {
    for (long n = 0;; ++n) {
        world::World w;
        Arm(n);
        world::WorldCamera* camera = world::CreateCamera(w);
        hook.fail_at = -1;
        if (camera) {
            EXPECT_EQ(w.segments, camera->segment);
            break;
        }
        EXPECT_EQ(w.segments, nullptr) << "allocation " << n;
    }
}

// A segment that cannot be made leaves no trace: not on the root list, not
// found by name, and the world goes on making and finding segments.
TEST(AllocationFailureInTheWorld, SegmentThatCannotBeMadeLeavesNoTrace) {
    for (bool rest : {false, true}) {
        for (long n = 0;; ++n) {
            world::World w;
            world::Segment* root = world::CreateSegment(w, nullptr);
            world::SetSegmentName(w, root, "root");
            world::Segment* kid = world::CreateSegment(w, nullptr);
            world::AttachSegment(w, kid, root);
            Arm(n, rest);
            world::Segment* s = world::CreateSegment(w, nullptr);
            hook.fail_at = -1;
            if (s) {
                EXPECT_EQ(w.segments, s);
                EXPECT_EQ(world::FindSegment(w, "No Name"), s);
                break;
            }
            SCOPED_TRACE("allocation " + std::to_string(n) + (rest ? " and on" : ""));
            EXPECT_TRUE(w.out_of_memory);
            EXPECT_EQ(w.SegmentCount(), 2u);
            EXPECT_EQ(w.segments, root);
            EXPECT_EQ(root->next_sibling(), nullptr);
            EXPECT_EQ(world::FindSegment(w, "No Name"), kid);
            world::Segment* later = world::CreateSegment(w, nullptr);
            ASSERT_NE(later, nullptr);
            world::SetSegmentName(w, later, "later");
            EXPECT_EQ(world::FindSegment(w, "later"), later);
            EXPECT_EQ(later->next_sibling(), root);
        }
    }
}

// A large output whose thread or buffers cannot be had, at any of their
// allocations (and with every allocation after it failing too), is written
// in line, every byte in order.
TEST(AllocationFailureInOutputFile, LargeOutputWithoutItsThreadIsWrittenInLine) {
    TempDir dir;
    const std::string target = dir / "out.txt";
    std::string expected;
    for (int i = 0; expected.size() < 3 * 1024 * 1024; ++i) expected += std::to_string(i) + "\n";
    for (bool rest : {false, true}) {
        for (long n = 0;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + (rest ? " and on" : ""));
            const long live = hook.live;
            bool failed = false;
            {
                common::OutputFile out;
                ASSERT_TRUE(out.Open(target));
                Arm(n, rest);
                for (std::size_t at = 0; at < expected.size(); at += 1000)
                    out.Put(std::string_view(expected).substr(at, 1000));
                failed = hook.count > n;
                hook.fail_at = -1;
                EXPECT_TRUE(out.Commit()) << out.ErrorText();
            }
            EXPECT_TRUE(testutil::ReadFile(target) == expected);
            EXPECT_EQ(hook.live, live);
            if (!failed) break;
        }
    }
}

// Opening an output when memory runs out at any point leaves no temporary.
TEST(AllocationFailureInOutputFile, OpenLeavesNoTemporary) {
    TempDir dir;
    const std::string target = dir / "out.txt";
    for (long n = 0;; ++n) {
        bool opened = false;
        bool threw = false;
        {
            common::OutputFile out;
            Arm(n);
            try {
                opened = out.Open(target);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            hook.fail_at = -1;
            if (threw) {
                EXPECT_FALSE(out.IsOpen());
            }
        }
        EXPECT_TRUE(dir.Entries().empty()) << "allocation " << n;
        if (!threw) {
            EXPECT_TRUE(opened);
            break;
        }
    }
}

}  // namespace
