/*
 * Answers --help or --version, or else runs one conversion beside a heap warmup and exits with its
 * status.
 */
#include "common/heap_warmup.h"
#include "common/output_file.h"
#include "tools/program_info.h"
#include "tools/scn2wld/scn2wld.h"

int main(int argc, char** argv) {
    int status = 0;
    if (tools::AnswerInfoOption(
            argc, argv, "scn2wld", "scn2wld scene-file world-file",
            "Converts an SCN scene to a WLD world file, and writes one PLG shape file per\n"
            "shape an object uses into the current directory.  Exit status: 0 done,\n"
            "1 usage or the world file cannot be written, 3 the scene cannot be read,\n"
            "4 a PLG file cannot be written.",
            status))
        return status;
    common::FailWritesAtFileSizeLimit();
    // A large scene's model is faulted in beside the reading.
    common::HeapWarmup warmup;
    // With fewer words Run only prints its usage; with more it still converts, ignoring the
    // extras, but without the warmup.
    if (argc == 3) warmup.StartForFile(argv[1]);
    status = scn2wld::Run(argc, argv);
    // Reached even when the conversion runs out of memory, since Run turns bad_alloc into a
    // status.
    warmup.Stop();
    return status;
}
