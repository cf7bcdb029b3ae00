// The scene-to-world converter: one run from command line to exit status.
#pragma once

#include <string>
#include <vector>

namespace scn2wld {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kUsageOrWorldFailure = 1;
constexpr int kSceneUnreadable = 3;
constexpr int kPlgFailure = 4;
// Memory ran out: as when the reader runs out, the run ends at once.
constexpr int kOutOfMemory = kSceneUnreadable;

// Runs the converter on `args` (the program name first) and gives the exit
// status.  Messages go to standard output and standard error.
int RunScn2Wld(const std::vector<std::string>& args);
// RunScn2Wld from main's arguments; "scn2wld: out of memory" when memory
// runs out on the way, the output being written abandoned.
int Main(int argc, char** argv);

}  // namespace scn2wld
