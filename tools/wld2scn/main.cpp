#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/output_file.h"
#include "tools/program_info.h"
#include "tools/wld2scn/wld2scn.h"
#include "world/world.h"

int main(int argc, char** argv) {
    int status = 0;
    if (tools::AnswerInfoOption(
            argc, argv, "wld2scn", "wld2scn infile outfile",
            "Converts a WLD world, with the include, PLG and FIG files it names, to one\n"
            "SCN scene file.  Exit status: 0 done, 1 usage, 2 the world cannot be opened\n"
            "or read, 3 the output cannot be written.",
            status))
        return status;
    common::FailWritesAtFileSizeLimit();
    // The world is not freed record by record: for a large world that costs
    // nearly as much as building it.  The output is complete and closed by
    // now; the process ends with the world still in memory.
    std::unique_ptr<world::World> world;
    status = wld2scn::Run(argc, argv, &world);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
