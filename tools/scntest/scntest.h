// The round-trip tool: one run from command line to exit status.
#pragma once

namespace scntest {

// Exit statuses.
enum Status : int {
    kOk = 0,
    kUsage = 1,
    kReadFailure = 2,  // also memory running out
    kWriteFailure = 3,
};

// Runs `scntest infile.scn outfile.scn` and gives the exit status.
int Run(int argc, char** argv);

}  // namespace scntest
