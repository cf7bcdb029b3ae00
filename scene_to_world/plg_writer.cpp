#include "scene_to_world/plg_writer.h"

#include <cmath>
#include <string>
#include <unordered_set>

#include "colour/colour.h"

namespace scn2wld {

namespace {

// A polygon's colour word: bit 15 set, the facet's material index k naming
// surface k + 1 of the object's surface map.
unsigned PolygonColour(scene::i16 material) {
    return static_cast<std::uint16_t>((material + 1) | 0x8000);
}

void WritePolygon(common::OutputFile& out, const scene::Facet& facet, scene::i16 material,
                  bool reversed) {
    out.Printf("0x%04X %ld", PolygonColour(material), static_cast<long>(facet.vertex_index_count));
    int count = facet.vertex_index_count;
    const std::vector<scene::i16>* indices = facet.vertex_indices ? &*facet.vertex_indices : nullptr;
    for (int n = 0; n < count; ++n) {
        int i = reversed ? count - 1 - n : n;
        // Every index the count promises is written, so the line stays whole.
        long index = indices && i < static_cast<int>(indices->size()) ? (*indices)[i] : 0;
        out.Printf(" %ld", index);
    }
    out.Put("\n");
}

}  // namespace

std::string PlgFileName(const scene::Shape& shape) {
    char name[16];
    std::snprintf(name, sizeof name, "%lX.plg", static_cast<unsigned long>(shape.identifier));
    return name;
}

void WritePlgFile(const scene::Shape& shape, common::OutputFile& out) {
    if (shape.lod_replaces) out.Put("##MULTI\n");
    // The shape, then the shapes it replaces; a chain that comes back to
    // a shape already in this file stops there.
    std::unordered_set<const scene::Shape*> written;
    for (const scene::Shape* s = &shape; s && written.insert(s).second; s = s->lod_replaces)
        WritePlgObject(*s, out);
}

void WritePlgObject(const scene::Shape& shape, common::OutputFile& out) {
    int vertex_count = shape.vertex_count;
    int facet_count = shape.facet_count;
    const std::size_t facets_held = shape.facets ? shape.facets->size() : 0;
    const std::size_t vertices_held = shape.vertices ? shape.vertices->size() : 0;

    long polygons = facet_count;
    for (int i = 0; i < facet_count && static_cast<std::size_t>(i) < facets_held; ++i)
        if ((*shape.facets)[i].is_doublesided) ++polygons;

    out.Printf("dummyname_%ld %ld %ld\n",
               static_cast<long>(colour::TruncateToInt(std::floor(static_cast<double>(shape.lod_size)))),
               static_cast<long>(vertex_count), polygons);

    for (int i = 0; i < vertex_count && static_cast<std::size_t>(i) < vertices_held; ++i) {
        const scene::Float3& p = (*shape.vertices)[i].point;
        out.Printf("%f %f %f\n", static_cast<double>(p.x), static_cast<double>(p.y),
                   static_cast<double>(p.z));
    }

    for (int i = 0; i < facet_count && static_cast<std::size_t>(i) < facets_held; ++i) {
        const scene::Facet& facet = (*shape.facets)[i];
        WritePolygon(out, facet, facet.front_material, true);
        if (facet.is_doublesided) WritePolygon(out, facet, facet.back_material, false);
    }
}

bool WritePlgFiles(const scene::SceneData& scene, std::FILE* warnings) {
    bool complete = true;
    for (const auto& shape : scene.shapes) {
        if (shape->reference_count == 0) continue;
        const std::string name = PlgFileName(*shape);
        common::OutputFile out;
        if (!out.Open(name)) {
            std::fprintf(warnings, "Warning: could not create '%s'\n", name.c_str());
            complete = false;
            continue;
        }
        WritePlgFile(*shape, out);
        if (!out.Commit()) {
            std::fprintf(warnings, "Warning: could not write %s\n", out.ErrorText().c_str());
            complete = false;
        }
    }
    return complete;
}

}  // namespace scn2wld
