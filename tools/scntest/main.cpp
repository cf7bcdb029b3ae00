// scntest: reads a scene file and writes it out again in normal form.
#include <csignal>

#include "common/program_info.h"
#include "tools/scntest/scntest.h"

int main(int argc, char** argv) {
    int status = 0;
    if (common::AnswerInfoOption(
            argc, argv, "scntest", "scntest infile.scn outfile.scn",
            "Reads an SCN scene (with the files it includes) and writes it back in normal\n"
            "form: records in a fixed order, defaults left out.  Exit status: 0 done,\n"
            "1 usage, 2 the scene cannot be read, 3 the output cannot be written.",
            status))
        return status;
    // With SIGXFSZ ignored a file size limit fails the write like a full
    // disk: the output's temporary is removed and the target left as it
    // was, instead of the signal ending the program half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    return scntest::Main(argc, argv);
}
