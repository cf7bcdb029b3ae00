#include "tools/wld2scn/wld2scn.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/output_file.h"
#include "common/text_input.h"
#include "world_to_scene/scene_export.h"
#include "world/wld_reader.h"
#include "world/world.h"

namespace wld2scn {

int Main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Usage: WLD2SCN infile outfile\n", stderr);
        return 1;
    }
    const std::string input_name = argv[1];
    const std::string output_name = argv[2];

    // A directory opens here but cannot be read as text.
    struct stat info;
    const bool is_directory = ::stat(input_name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    common::TextInput input;
    if (is_directory || !input.Open(input_name)) {
        std::fprintf(stderr, "Could not open '%s'\n", input_name.c_str());
        return 2;
    }
    // A regular file is written under a temporary name and moved into place
    // only when complete, so a failed run leaves no partial scene behind.
    common::OutputFile output;
    if (!output.Open(output_name)) {
        std::fprintf(stderr, "Could not create '%s'\n", output_name.c_str());
        return 3;
    }

    world::BuildSineTable();
    world::World w;
    world::WorldLoader loader(w);
    loader.ReadWorldFile(input, input_name);
    // A world cut short by a read error is not converted.
    if (input.Failed()) {
        std::fprintf(stderr, "%s: %s\n", input_name.c_str(), std::strerror(input.ReadError()));
        return 2;
    }
    input.Close();
    world::UpdateSegments(w.segments);

    WriteScene(w, input_name, output);
    if (!output.Commit()) {
        std::fprintf(stderr, "%s\n", output.ErrorText().c_str());
        return 3;
    }
    return 0;
}

}  // namespace wld2scn
