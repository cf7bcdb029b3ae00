#include "tools/scntest/scntest.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "scene/scene_reader.h"
#include "scene/scene_writer.h"

namespace scntest {

namespace {

void PrintLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

Status RoundTrip(char** argv, std::unique_ptr<scene::SceneData>& scene) {
    scene::SceneReader reader;
    scene = reader.ReadSceneFile(argv[1]);
    if (!scene) {
        PrintLine(reader.ReaderMessage());
        return kReadFailure;
    }
    // Warnings of the read go out before the scene, which may be written to
    // standard output too.
    std::fflush(stdout);
    scene::SceneWriter writer;
    if (writer.WriteSceneFile(argv[2], scene.get()) != 0) {
        PrintLine(writer.WriterMessage());
        return kWriteFailure;
    }
    return kOk;
}

}  // namespace

int Run(int argc, char** argv, std::unique_ptr<scene::SceneData>* keep) {
    if (argc < 3) {
        std::fputs("usage: SCNTEST infile.scn outfile.scn\n", stderr);
        return kUsage;
    }
    std::unique_ptr<scene::SceneData> scene;
    try {
        const Status status = RoundTrip(argv, scene);
        if (keep) *keep = std::move(scene);
        return status;
    } catch (const std::bad_alloc&) {
        // Memory ran out outside the reader, which reports its own: the
        // output, if begun, has been abandoned on the way out.
        std::fflush(stdout);
        std::fputs("scntest: out of memory\n", stderr);
        return kReadFailure;
    }
}

}  // namespace scntest
