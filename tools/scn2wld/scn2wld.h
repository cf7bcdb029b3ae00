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

// Runs the converter on `args` (the program name first) and gives the exit
// status.  Messages go to standard output and standard error.
int RunScn2Wld(const std::vector<std::string>& args);

}  // namespace scn2wld
