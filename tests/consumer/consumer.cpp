// Reads a scene and a world with the installed libraries and prints what
// they hold: "objects N segments M".
#include <cstdio>
#include <memory>

#include "common/text_input.h"
#include "common/version.h"
#include "scene/scene_reader.h"
#include "world/fixed.h"
#include "world/wld_reader.h"
#include "world/world.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    scene::SceneReader reader;
    std::unique_ptr<scene::SceneData> scene = reader.ReadSceneFile(argv[1]);
    if (!scene) return 1;

    world::BuildSineTable();
    world::World w;
    world::WorldLoader loader(w);
    common::TextInput in;
    if (!in.Open(argv[2])) return 1;
    loader.ReadWorldFile(in, argv[2]);
    long segments = 0;
    for (world::Segment* s = world::UpdateSegments(w.segments); s; s = s->update_next()) ++segments;
    std::printf("scnworld %s: objects %zu segments %ld\n", common::kVersion, scene->objects.size(),
                segments);
    return 0;
}
