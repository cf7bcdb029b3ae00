#include "scene_to_world/plg_writer.h"

#include <algorithm>
#include <charconv>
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

// The lines of one PLG object, gathered in a block and handed to the
// output a block at a time.
class LineBlock {
public:
    explicit LineBlock(common::OutputFile& out) : out_(out) {}
    // Room for `size` bytes (at most kSize) at the end of what is gathered.
    char* Room(std::size_t size) {
        if (kSize - used_ < size) Flush();
        return data_ + used_;
    }
    // Keeps what was written from Room's pointer up to `end`.
    void Keep(char* end) { used_ = static_cast<std::size_t>(end - data_); }
    void Flush() {
        out_.Write(data_, used_);
        used_ = 0;
    }

private:
    static constexpr std::size_t kSize = 16384;
    common::OutputFile& out_;
    std::size_t used_ = 0;
    char data_[kSize];
};

char* PutDecimal(char* at, long value) {
    return std::to_chars(at, at + 24, value).ptr;
}

void WritePolygon(LineBlock& lines, const scene::Facet& facet, scene::i16 material, bool reversed) {
    // "0x%04X": the colour word has exactly four digits.
    static constexpr char kHex[] = "0123456789ABCDEF";
    const unsigned word = PolygonColour(material);
    char* at = lines.Room(32);
    const char colour[] = {'0', 'x', kHex[(word >> 12) & 15], kHex[(word >> 8) & 15],
                           kHex[(word >> 4) & 15], kHex[word & 15], ' '};
    at = std::copy(colour, colour + sizeof colour, at);
    lines.Keep(PutDecimal(at, facet.vertex_index_count));
    int count = facet.vertex_index_count;
    const std::vector<scene::i16>* indices = facet.vertex_indices ? &*facet.vertex_indices : nullptr;
    for (int n = 0; n < count; ++n) {
        int i = reversed ? count - 1 - n : n;
        // Every index the count promises is written, so the line stays whole.
        long index = indices && i < static_cast<int>(indices->size()) ? (*indices)[i] : 0;
        at = lines.Room(32);
        *at++ = ' ';
        lines.Keep(PutDecimal(at, index));
    }
    at = lines.Room(1);
    *at++ = '\n';
    lines.Keep(at);
}

}  // namespace

std::string PlgFileName(const scene::Shape& shape) {
    char name[16];
    std::snprintf(name, sizeof name, "%lX.plg", static_cast<unsigned long>(shape.identifier));
    return name;
}

void WritePlgFile(const scene::Shape& shape, common::OutputFile& out) {
    if (!shape.lod_replaces) {
        WritePlgObject(shape, out);
        return;
    }
    out.Put("##MULTI\n");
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

    LineBlock lines(out);
    char* at = lines.Room(128);
    static constexpr char kName[] = "dummyname_";
    at = std::copy(kName, kName + sizeof kName - 1, at);
    at = PutDecimal(at, common::TruncateToInt32(std::floor(static_cast<double>(shape.lod_size))));
    *at++ = ' ';
    at = PutDecimal(at, vertex_count);
    *at++ = ' ';
    at = PutDecimal(at, polygons);
    *at++ = '\n';
    lines.Keep(at);
    for (int i = 0; i < vertex_count && static_cast<std::size_t>(i) < vertices_held; ++i) {
        const scene::Float3& p = (*shape.vertices)[i].point;
        at = lines.Room(3 * common::kFixed6Max + 3);
        at = common::FormatFixed6(static_cast<double>(p.x), at);
        *at++ = ' ';
        at = common::FormatFixed6(static_cast<double>(p.y), at);
        *at++ = ' ';
        at = common::FormatFixed6(static_cast<double>(p.z), at);
        *at++ = '\n';
        lines.Keep(at);
    }

    for (int i = 0; i < facet_count && static_cast<std::size_t>(i) < facets_held; ++i) {
        const scene::Facet& facet = (*shape.facets)[i];
        WritePolygon(lines, facet, facet.front_material, true);
        if (facet.is_doublesided) WritePolygon(lines, facet, facet.back_material, false);
    }
    lines.Flush();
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
