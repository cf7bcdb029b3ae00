#include "tools/wld2scn/wld2scn.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/file_status.h"
#include "common/heap_warmup.h"
#include "common/output_file.h"
#include "common/text_input.h"
#include "world_to_scene/scene_export.h"
#include "world/wld_reader.h"
#include "world/world.h"

namespace wld2scn {

namespace {

// Prints each warning of the export on standard error.
class StderrWarnings : public common::Diagnostics {
public:
    void Report(const common::Diagnostic& d) override {
        std::fprintf(stderr, "wld2scn: %s\n", d.message.c_str());
    }
};

void PrintProblem(const world::FileProblem& problem) {
    std::fprintf(stderr, "wld2scn: %s\n", world::ProblemText(problem).c_str());
}

Status Convert(const std::string& input_name, const std::string& output_name,
               std::unique_ptr<world::World>& world) {
    // A directory opens here but cannot be read as text.
    common::TextInput input;
    if (common::IsDirectory(input_name) || !input.Open(input_name)) {
        std::fprintf(stderr, "Could not open '%s'\n", input_name.c_str());
        return kInputFailure;
    }
    // A regular file is written under a temporary name and moved into place
    // only when complete, so a failed run leaves no partial scene behind.
    common::OutputFile output;
    if (!output.Open(output_name)) {
        std::fprintf(stderr, "Could not create '%s'\n", output_name.c_str());
        return kOutputFailure;
    }

    world = std::make_unique<world::World>();
    world::World& w = *world;
    world::WorldLoader loader(w);
    loader.Files().SetProblemHandler(PrintProblem);
    // The records of the first large file the world names are faulted in
    // beside its reading.
    common::HeapWarmup warmup;
    loader.Files().SetOpenHandler(
        [&warmup](const std::string& path) { warmup.StartForFile(path.c_str(), 10); });
    loader.ReadWorldFile(input, input_name);
    // A world cut short by a read error is not converted.
    if (input.Failed()) {
        std::fprintf(stderr, "%s: %s\n", input_name.c_str(), std::strerror(input.ReadError()));
        return kInputFailure;
    }
    if (input.LineTooLong()) {
        PrintProblem({input_name, input.TooLongLine(),
                      "line longer than " + std::to_string(world::kMaxLineBytes >> 20) + " MB",
                      true});
        return kInputFailure;
    }
    // Nor is a world that lacks what memory or a file problem kept out.
    if (w.out_of_memory) {
        std::fputs("wld2scn: out of memory\n", stderr);
        return kOutOfMemory;
    }
    if (loader.Stopped()) return kInputFailure;
    input.Close();
    world::UpdateSegments(w.segments);

    StderrWarnings warnings;
    WriteScene(w, input_name, output, &warnings);
    if (!output.Commit()) {
        std::fprintf(stderr, "%s\n", output.ErrorText().c_str());
        return kOutputFailure;
    }
    return kOk;
}

}  // namespace

int Run(int argc, char** argv, std::unique_ptr<world::World>* keep) {
    if (argc < 3) {
        std::fputs("Usage: WLD2SCN infile outfile\n", stderr);
        return kUsage;
    }
    std::unique_ptr<world::World> world;
    try {
        const Status status = Convert(argv[1], argv[2], world);
        if (keep) *keep = std::move(world);
        return status;
    } catch (const std::bad_alloc&) {
        // The output was abandoned on the way here: no scene is written.
        std::fputs("wld2scn: out of memory\n", stderr);
        return kOutOfMemory;
    }
}

}  // namespace wld2scn
