// The wld2scn program: a WLD world, with the PLG and FIG files it names,
// converted to one scene file.
#pragma once

#include <memory>

namespace world {
struct World;
}

namespace wld2scn {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kUsage = 1;
constexpr int kInputFailure = 2;   // the input cannot be opened or read
constexpr int kOutputFailure = 3;  // the output cannot be created or written
constexpr int kOutOfMemory = kInputFailure;

// Runs the program: `wld2scn infile outfile`.  Returns the exit status.
// With `keep`, the world is left there at the end instead of being freed,
// for a caller that ends the process at once (see main.cpp).
int Main(int argc, char** argv, std::unique_ptr<world::World>* keep = nullptr);

}  // namespace wld2scn
