// The round-trip tool: one run from command line to exit status.
#pragma once

namespace scntest {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kUsage = 1;
constexpr int kReadFailure = 2;   // also memory running out
constexpr int kWriteFailure = 3;

// Runs `scntest infile.scn outfile.scn` and gives the exit status.
int Main(int argc, char** argv);

}  // namespace scntest
