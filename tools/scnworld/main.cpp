/*
 * Sets up write failures first, then leaves everything to scnworld::Main.
 */
#include "common/output_file.h"
#include "tools/scnworld/scnworld.h"

int main(int argc, char** argv) {
    common::FailWritesAtFileSizeLimit();
    return scnworld::Main(argc, argv);
}
