#include <csignal>

#include "tools/scnworld/scnworld.h"

int main(int argc, char** argv) {
    // A file size limit then fails a write like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    return scnworld::Main(argc, argv);
}
