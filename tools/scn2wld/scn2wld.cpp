#include "tools/scn2wld/scn2wld.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "scene/scene_reader.h"
#include "scene_to_world/plg_writer.h"
#include "scene_to_world/world_writer.h"

namespace scn2wld {

namespace {

// Everything one conversion keeps while it runs.
struct Conversion {
    scene::SceneReader reader;
    // Drawn once per metal or glass material, in material order, so every
    // run gives the same words.
    colour::RandomSequence random;
};

// The run, from the command line's words (the program name first).
Status Convert(const std::vector<std::string>& args) {
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: scn2wld scene-file world-file\n");
        return kUsageOrWorldFailure;
    }
    const std::string& scene_name = args[1];
    const std::string& world_name = args[2];

    Conversion run;
    std::unique_ptr<scene::SceneData> scene = run.reader.ReadSceneFile(scene_name);
    if (!scene) {
        std::printf("%s\n", run.reader.ReaderMessage().c_str());
        std::fflush(stdout);
        return kSceneUnreadable;
    }

    std::string error;
    if (!WriteWorldFile(world_name, *scene, scene_name, run.random, error)) {
        std::fputs(error.c_str(), stderr);
        return kUsageOrWorldFailure;
    }

    const std::vector<PlgFailure> failures = WritePlgFiles(*scene);
    for (const PlgFailure& failure : failures)
        std::fprintf(stderr, "%s\n", PlgFailureMessage(failure).c_str());
    return failures.empty() ? kOk : kPlgFailure;
}

}  // namespace

int Run(int argc, char** argv) {
    try {
        return Convert(std::vector<std::string>(argv, argv + argc));
    } catch (const std::bad_alloc&) {
        // The file being written when memory ran out was abandoned on the
        // way here; files finished before it are complete.
        std::fflush(stdout);
        std::fputs("scn2wld: out of memory\n", stderr);
        return kOutOfMemory;
    }
}

}  // namespace scn2wld
