// scn2wld on a scene that reads: the world file and the PLG files are
// written into the scratch directory, and every PLG file of a well-formed
// shape loads with the PLG loader.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>

#include "colour/colour.h"
#include "common/text_input.h"
#include "fuzz/fuzz_util.h"
#include "scene/scene_reader.h"
#include "scene_to_world/plg_writer.h"
#include "scene_to_world/world_writer.h"
#include "world/plg_loader.h"
#include "world/world.h"

namespace {

// A shape whose PLG lines say all that the loader needs: its vertices,
// facets and indices are all there and in range, and its numbers print as
// numbers.
bool WellFormed(const scene::Shape& s) {
    if (s.vertex_count < 1 || !s.vertices || s.vertices->size() != std::size_t(s.vertex_count))
        return false;
    for (const scene::Vertex& v : *s.vertices)
        if (!std::isfinite(v.point.x) || !std::isfinite(v.point.y) || !std::isfinite(v.point.z))
            return false;
    const std::size_t held = s.facets ? s.facets->size() : 0;
    if (s.facet_count < 0 || held != std::size_t(s.facet_count)) return false;
    long polygons = 0;
    for (std::size_t i = 0; i < held; ++i) {
        const scene::Facet& f = (*s.facets)[i];
        polygons += f.is_doublesided ? 2 : 1;
        if (f.vertex_index_count < 1 || !f.vertex_indices ||
            f.vertex_indices->size() < std::size_t(f.vertex_index_count))
            return false;
        for (int k = 0; k < f.vertex_index_count; ++k) {
            scene::i16 index = (*f.vertex_indices)[std::size_t(k)];
            if (index < 0 || index >= s.vertex_count) return false;
        }
    }
    return polygons <= 32767;
}

std::string PlgName(const scene::Shape& s) {
    char name[16];
    std::snprintf(name, sizeof name, "%lX.plg", static_cast<unsigned long>(s.identifier));
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Scratch();
    fuzz::Clear();
    fuzz::WriteFile("in.scn", {reinterpret_cast<const char*>(data), size});
    std::FILE* devnull = std::fopen("/dev/null", "w");
    scene::SceneReader reader;
    reader.SetWarningStream(devnull);
    std::unique_ptr<scene::SceneData> scene = reader.ReadSceneFile("in.scn");
    if (scene) {
        colour::RandomSequence random;
        std::string error;
        if (!scn2wld::WriteWorldFile("out.wld", *scene, "in.scn", random, error))
            fuzz::Broken("the world file could not be written");
        if (!scn2wld::WritePlgFiles(*scene).empty()) fuzz::Broken("a PLG file could not be written");
        // Each file once: two shapes of one identifier share a file name,
        // and the one written last is in it.
        std::unordered_set<std::string> checked;
        for (auto it = scene->shapes.rbegin(); it != scene->shapes.rend(); ++it) {
            const scene::Shape& shape = **it;
            if (shape.reference_count == 0) continue;
            const std::string name = PlgName(shape);
            if (!checked.insert(name).second) continue;
            bool all_well_formed = true;
            std::unordered_set<const scene::Shape*> chain;
            for (const scene::Shape* s = &shape; s && chain.insert(s).second; s = s->lod_replaces)
                all_well_formed = all_well_formed && WellFormed(*s);
            world::World w;
            world::PlgLoader plg;
            common::TextInput in;
            if (!in.Open(name)) fuzz::Broken("a PLG file was not written");
            world::WorldObject* object = plg.ReadPlgObject(w, in);
            if (all_well_formed && !object) fuzz::Broken("a written PLG file does not load");
        }
    }
    std::fclose(devnull);
    return 0;
}
