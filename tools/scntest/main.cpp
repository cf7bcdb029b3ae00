// scntest: reads a scene file and writes it out again in normal form.
#include <csignal>

#include "tools/scntest/scntest.h"

int main(int argc, char** argv) {
    // With SIGXFSZ ignored a file size limit fails the write like a full
    // disk: the output's temporary is removed and the target left as it
    // was, instead of the signal ending the program half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    return scntest::Main(argc, argv);
}
