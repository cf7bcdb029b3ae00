// The round-trip tool: one run from command line to exit status.
#pragma once

#include <memory>

namespace scene {
struct SceneData;
}

namespace scntest {

// Exit statuses.
enum Status : int {
    kOk = 0,
    kUsage = 1,
    kReadFailure = 2,  // also memory running out
    kWriteFailure = 3,
};

// Runs `scntest infile.scn outfile.scn` and gives the exit status.  With
// `keep`, the scene read is handed over to it instead of being freed.
int Run(int argc, char** argv, std::unique_ptr<scene::SceneData>* keep = nullptr);

}  // namespace scntest
