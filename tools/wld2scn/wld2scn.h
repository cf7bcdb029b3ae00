// The wld2scn program: a WLD world, with the PLG and FIG files it names,
// converted to one scene file.
#pragma once

namespace wld2scn {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kUsage = 1;
constexpr int kInputFailure = 2;   // the input cannot be opened or read
constexpr int kOutputFailure = 3;  // the output cannot be created or written
constexpr int kOutOfMemory = kInputFailure;

// Runs the program: `wld2scn infile outfile`.  Returns the exit status.
int Main(int argc, char** argv);

}  // namespace wld2scn
