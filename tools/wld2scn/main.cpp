#include <csignal>

#include "common/program_info.h"
#include "tools/wld2scn/wld2scn.h"

int main(int argc, char** argv) {
    int status = 0;
    if (common::AnswerInfoOption(
            argc, argv, "wld2scn", "wld2scn infile outfile",
            "Converts a WLD world, with the include, PLG and FIG files it names, to one\n"
            "SCN scene file.  Exit status: 0 done, 1 usage, 2 the world cannot be opened\n"
            "or read, 3 the output cannot be written.",
            status))
        return status;
    // A file size limit then fails a write like a full disk, instead of
    // ending the program half-way with a temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    return wld2scn::Main(argc, argv);
}
