// A world with its shape, figure and include files, through the load, the
// update walk and the export: the exported scene reads with the scene
// reader.
//
// The input is split into files: the text up to the first line that begins
// with "@@@ " is world.wld, and each such line starts a file named by the
// rest of the line (letters, digits, ".", "_" and "-" only).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/output_file.h"
#include "common/text_input.h"
#include "fuzz/fuzz_util.h"
#include "scene/scene_reader.h"
#include "world/wld_reader.h"
#include "world/world.h"
#include "world_to_scene/scene_export.h"

namespace {

bool GoodName(std::string_view name) {
    if (name.empty() || name.size() > 32 || name[0] == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return name != "out.scn";
}

void SplitIntoFiles(std::string_view text) {
    std::string name = "world.wld";
    std::size_t start = 0;
    std::size_t files = 0;
    auto flush = [&](std::size_t end) {
        if (!name.empty() && files < 16) {
            fuzz::WriteFile(name, text.substr(start, end - start));
            ++files;
        }
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t line_end = text.find('\n', pos);
        if (line_end == std::string_view::npos) line_end = text.size();
        std::string_view line = text.substr(pos, line_end - pos);
        if (line.substr(0, 4) == "@@@ ") {
            flush(pos);
            std::string_view next = line.substr(4);
            name = GoodName(next) ? std::string(next) : std::string();
            start = line_end < text.size() ? line_end + 1 : line_end;
        }
        pos = line_end + 1;
    }
    flush(text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Scratch();
    fuzz::Clear();
    SplitIntoFiles({reinterpret_cast<const char*>(data), size});

    world::BuildSineTable();
    world::World w;
    world::WorldLoader loader(w);
    common::TextInput in;
    if (!in.Open("world.wld")) fuzz::Broken("the world file was not written");
    loader.ReadWorldFile(in, "world.wld");
    in.Close();
    world::UpdateSegments(w.segments);
    {
        common::OutputFile out;
        if (!out.Open("out.scn")) fuzz::Broken("the scene could not be created");
        wld2scn::WriteScene(w, "world.wld", out);
        if (!out.Commit()) fuzz::Broken("the scene could not be written");
    }
    std::FILE* devnull = std::fopen("/dev/null", "w");
    scene::SceneReader reader;
    reader.SetWarningStream(devnull);
    if (!reader.ReadSceneFile("out.scn")) {
        std::fprintf(stderr, "%s\n", reader.ReaderMessage().c_str());
        fuzz::Broken("the exported scene does not read");
    }
    std::fclose(devnull);
    return 0;
}
