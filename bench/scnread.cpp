// scnread: reads a scene file with the scene reader and writes nothing, so
// the benchmark can time reading apart from writing.
//
//   scnread infile.scn
//
// Exit status 0 when the scene was read, 2 when it could not be (the
// reader's message on standard error), 1 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/heap_warmup.h"
#include "scene/scene_reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: scnread infile.scn\n", stderr);
        return 1;
    }
    // As scntest does: a large scene's model is faulted in beside the reading.
    common::HeapWarmup warmup;
    warmup.StartForFile(argv[1]);
    scene::SceneReader reader;
    reader.SetWarningStream(nullptr);
    std::unique_ptr<scene::SceneData> scene = reader.ReadSceneFile(argv[1]);
    if (!scene) {
        std::fprintf(stderr, "%s\n", reader.ReaderMessage().c_str());
        return 2;
    }
    // Ends as scntest does, with the scene still in memory.
    warmup.Stop();
    std::_Exit(0);
}
