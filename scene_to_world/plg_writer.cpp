#include "scene_to_world/plg_writer.h"

#include <cmath>
#include <string>
#include <unordered_set>

#include "colour/colour.h"
#include "common/number_text.h"
#include "common/real_text.h"

namespace scn2wld {

namespace {

// A polygon's colour word: bit 15 set, the facet's material index k naming
// surface k + 1 of the object's surface map.
unsigned PolygonColour(scene::i16 material) {
    return static_cast<std::uint16_t>((material + 1) | 0x8000);
}

void WritePolygon(std::string& line, const scene::Facet& facet, scene::i16 material, bool reversed) {
    // "0x%04X": the colour word has exactly four digits.
    static constexpr char kHex[] = "0123456789ABCDEF";
    const unsigned word = PolygonColour(material);
    const char colour[] = {'0', 'x', kHex[(word >> 12) & 15], kHex[(word >> 8) & 15],
                           kHex[(word >> 4) & 15], kHex[word & 15], ' '};
    line.append(colour, sizeof colour);
    common::AppendDecimal(line, facet.vertex_index_count);
    int count = facet.vertex_index_count;
    const std::vector<scene::i16>* indices = facet.vertex_indices ? &*facet.vertex_indices : nullptr;
    for (int n = 0; n < count; ++n) {
        int i = reversed ? count - 1 - n : n;
        // Every index the count promises is written, so the line stays whole.
        long index = indices && i < static_cast<int>(indices->size()) ? (*indices)[i] : 0;
        line.push_back(' ');
        common::AppendDecimal(line, index);
    }
    line.push_back('\n');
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
               static_cast<long>(common::TruncateToInt32(std::floor(static_cast<double>(shape.lod_size)))),
               static_cast<long>(vertex_count), polygons);

    // Lines are built in pieces of a few kilobytes and handed on whole.
    std::string lines;
    auto hand_on = [&] {
        if (lines.size() < 4096) return;
        out.Put(lines);
        lines.clear();
    };
    for (int i = 0; i < vertex_count && static_cast<std::size_t>(i) < vertices_held; ++i) {
        const scene::Float3& p = (*shape.vertices)[i].point;
        common::AppendFixed6(lines, static_cast<double>(p.x));
        lines.push_back(' ');
        common::AppendFixed6(lines, static_cast<double>(p.y));
        lines.push_back(' ');
        common::AppendFixed6(lines, static_cast<double>(p.z));
        lines.push_back('\n');
        hand_on();
    }

    for (int i = 0; i < facet_count && static_cast<std::size_t>(i) < facets_held; ++i) {
        const scene::Facet& facet = (*shape.facets)[i];
        WritePolygon(lines, facet, facet.front_material, true);
        if (facet.is_doublesided) WritePolygon(lines, facet, facet.back_material, false);
        hand_on();
    }
    out.Put(lines);
}

std::string PlgFailureMessage(const PlgFailure& failure) {
    switch (failure.kind) {
    case PlgFailure::kNotCreated: return "Warning: could not create '" + failure.path + "'";
    case PlgFailure::kNotWritten: return "Warning: could not write " + failure.reason;
    case PlgFailure::kRefused: break;
    }
    return "";
}

std::vector<PlgFailure> WritePlgFiles(const scene::SceneData& scene, const PlgOutput& output) {
    std::vector<PlgFailure> failures;
    for (const auto& shape : scene.shapes) {
        if (shape->reference_count == 0) continue;
        std::string name = PlgFileName(*shape);
        if (!output.directory.empty())
            name = output.directory + (output.directory.back() == '/' ? "" : "/") + name;
        if (output.may_write && !output.may_write(name)) {
            failures.push_back({PlgFailure::kRefused, name, {}});
            continue;
        }
        common::OutputFile out;
        if (!out.Open(name)) {
            failures.push_back({PlgFailure::kNotCreated, name, {}});
            continue;
        }
        WritePlgFile(*shape, out);
        if (!out.Commit()) {
            failures.push_back({PlgFailure::kNotWritten, name, out.ErrorText()});
        } else if (output.wrote) {
            output.wrote(name);
        }
    }
    return failures;
}

}  // namespace scn2wld
