// scntest: reads a scene file and writes it out again in normal form.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "scene/scene_reader.h"
#include "scene/scene_writer.h"

namespace {

void PrintLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: SCNTEST infile.scn outfile.scn\n", stderr);
        return 1;
    }
    // With SIGXFSZ ignored a file size limit fails the write like a full
    // disk: the output's temporary is removed and the target left as it
    // was, instead of the signal ending the program half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    scene::SceneReader reader;
    std::unique_ptr<scene::SceneData> scene = reader.ReadSceneFile(argv[1]);
    if (!scene) {
        PrintLine(reader.ReaderMessage());
        return 2;
    }
    // Warnings of the read go out before the scene, which may be written to
    // standard output too.
    std::fflush(stdout);
    scene::SceneWriter writer;
    if (writer.WriteSceneFile(argv[2], scene.get()) != 0) {
        PrintLine(writer.WriterMessage());
        return 3;
    }
    return 0;
}
