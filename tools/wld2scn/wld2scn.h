// The wld2scn program: a WLD world, with the PLG and FIG files it names,
// converted to one scene file.
#pragma once

namespace wld2scn {

// Runs the program: `wld2scn infile outfile`.  Returns the exit status:
// 0 done, 1 usage, 2 the input cannot be opened or read, 3 the output cannot be
// created or written.
int Main(int argc, char** argv);

}  // namespace wld2scn
