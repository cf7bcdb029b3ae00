// --help and --version of the classic programs: either one, given as the
// only argument, prints on standard output and ends the run with status 0.
// Every other command line is left to the program.
#pragma once

#include <cstdio>
#include <cstring>

#include "common/version.h"

namespace tools {

// True when the command line is `program --help` or `program --version`;
// the text has then been printed and `status` is the exit status.
inline bool AnswerInfoOption(int argc, char** argv, const char* program, const char* usage,
                             const char* description, int& status) {
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: %s\n\n%s\n\n  --help     show this help and exit\n"
                    "  --version  show the version and exit\n",
                    usage, description);
    } else if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", program, common::kVersion);
    } else {
        return false;
    }
    status = std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    return true;
}

}  // namespace tools
