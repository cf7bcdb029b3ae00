// scnworld: one program with subcommands around scenes and worlds.  Each
// subcommand lives in a file of its own and registers itself with the
// command line through an Add...Command function listed in scnworld.cpp.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace scnworld {

// Exit statuses shared by every subcommand.
enum Status : int {
    kOk = 0,        // done, nothing found
    kFindings = 1,  // the run worked and found problems (errors or warnings)
    kFailure = 2,   // a usage error, or a file that cannot be read or written
};

// What the chosen subcommand runs once the command line is parsed.
struct Context {
    std::function<int()> run;
};

// Each subcommand adds itself to `app`, keeping its options in its own state
// and setting `context.run` when it is the one chosen.
void AddCheckCommand(CLI::App& app, Context& context);
void AddInfoCommand(CLI::App& app, Context& context);
void AddRenderCommand(CLI::App& app, Context& context);
void AddConvertCommand(CLI::App& app, Context& context);

// Runs the program on its command line and gives the exit status.
int Run(int argc, char** argv);
// Run, ending a run that runs out of memory with "scnworld: out of memory"
// and kFailure, the output being written abandoned on the way.
int Main(int argc, char** argv);

}  // namespace scnworld
