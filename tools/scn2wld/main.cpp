#include <csignal>

#include "tools/scn2wld/scn2wld.h"

int main(int argc, char** argv) {
    // A file size limit then fails a write like a full disk, instead of
    // ending the program half-way with a temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    return scn2wld::Main(argc, argv);
}
