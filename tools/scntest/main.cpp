// scntest: reads a scene file and writes it out again in normal form.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/heap_warmup.h"
#include "common/output_file.h"
#include "scene/scene_model.h"
#include "tools/program_info.h"
#include "tools/scntest/scntest.h"

int main(int argc, char** argv) {
    int status = 0;
    if (tools::AnswerInfoOption(
            argc, argv, "scntest", "scntest infile.scn outfile.scn",
            "Reads an SCN scene (with the files it includes) and writes it back in normal\n"
            "form: records in a fixed order, defaults left out.  Exit status: 0 done,\n"
            "1 usage, 2 the scene cannot be read, 3 the output cannot be written.",
            status))
        return status;
    common::FailWritesAtFileSizeLimit();
    // A large scene's model is faulted in beside the reading.
    common::HeapWarmup warmup;
    if (argc == 3) warmup.StartForFile(argv[1]);
    // The scene is not freed record by record: for a large scene that costs
    // several percent of reading it.  The output is complete and closed by
    // now; the process ends with the scene still in memory.
    std::unique_ptr<scene::SceneData> scene;
    status = scntest::Run(argc, argv, &scene);
    warmup.Stop();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
