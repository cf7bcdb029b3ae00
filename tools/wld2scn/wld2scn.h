// The wld2scn program: a WLD world, with the PLG and FIG files it names,
// converted to one scene file.
#pragma once

#include <memory>

namespace world {
struct World;
}

namespace wld2scn {

// Exit statuses.
enum Status : int {
    kOk = 0,
    kUsage = 1,
    kInputFailure = 2,   // the input cannot be opened or read
    kOutputFailure = 3,  // the output cannot be created or written
    kOutOfMemory = kInputFailure,
};

// Runs the program: `wld2scn infile outfile`.  Returns the exit status.
// With `keep`, the world is left there at the end instead of being freed,
// for a caller that ends the process at once (see main.cpp).
int Run(int argc, char** argv, std::unique_ptr<world::World>* keep = nullptr);

}  // namespace wld2scn
