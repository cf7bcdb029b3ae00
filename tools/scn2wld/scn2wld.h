// The scene-to-world converter: one run from command line to exit status.
#pragma once

namespace scn2wld {

// Exit statuses.
enum Status : int {
    kOk = 0,
    kUsageOrWorldFailure = 1,
    kSceneUnreadable = 3,
    kPlgFailure = 4,
    // Memory ran out: as when the reader runs out, the run ends at once.
    kOutOfMemory = kSceneUnreadable,
};

// Runs `scn2wld scene-file world-file` and gives the exit status.  Messages
// go to standard output and standard error; "scn2wld: out of memory" when
// memory runs out on the way, the output being written abandoned.
int Run(int argc, char** argv);

}  // namespace scn2wld
