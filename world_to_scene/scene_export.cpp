#include "world_to_scene/scene_export.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <cstring>
#include <charconv>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "colour/colour.h"
#include "common/number_text.h"
#include "common/real_text.h"
#include "scene/scene_lines.h"
#include "scene/scene_tags.h"
#include "scene/scene_text.h"

namespace wld2scn {

namespace {

// A 32-bit integer in decimal at p, the text FormatDecimal gives; returns
// the end.  The export writes every coordinate, normal and vertex number
// through it.  Past the first one or two digits, the digits come two a
// step from a 32.32 fixed-point fraction: for u below 10^(2k+2),
// y = floor(u * ceil(2^(32+s) / 10^2k) / 2^s) + 1 lies in
// [u, u + 1) * 2^32 / 10^2k, because the error of the scale times u stays
// below 2^32 / 10^2k - 1 (s = 25, and for u up to 2^32 and k = 4, s = 26).
// So y's integer part is u / 10^2k, and each multiplication of its
// fraction by 100, exact in 64 bits, gives the next pair.
template <int kPairs>
[[gnu::always_inline]] inline char* DigitsInPairs(char* p, std::uint32_t u) {
    constexpr int kShift = kPairs == 4 ? 26 : 25;
    constexpr std::uint64_t kTen = kPairs == 1 ? 100u : kPairs == 2 ? 10000u : kPairs == 3 ? 1000000u : 100000000u;
    constexpr std::uint64_t kScale = ((std::uint64_t{1} << (32 + kShift)) + kTen - 1) / kTen;
    std::uint64_t y = (u * kScale >> kShift) + 1;
    p = common::SmallDecimal(static_cast<std::size_t>(y >> 32), p);
    for (int i = 0; i < kPairs; ++i) {
        y = (y & 0xFFFFFFFFu) * 100;
        std::memcpy(p, common::kDigitPairs + 2 * (y >> 32), 2);
        p += 2;
    }
    return p;
}
[[gnu::always_inline]] inline char* Int32Text(char* p, std::int32_t value) {
    auto u = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *p++ = '-';
        u = 0u - u;
    }
    if (u < 100) return common::SmallDecimal(u, p);
    if (u < 10000) return DigitsInPairs<1>(p, u);
    if (u < 1000000) return DigitsInPairs<2>(p, u);
    if (u < 100000000) return DigitsInPairs<3>(p, u);
    return DigitsInPairs<4>(p, u);
}


using world::FixedAngle;

using world::kFixedOneReal;

// A text for a comment line: a line feed in it continues the comment on a
// line of its own, and a Ctrl-Z, which would end the file, is written `?`.
std::string CommentText(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\n// ";
        else
            out += c == 0x1A ? '?' : c;
    }
    return out;
}

// One export run: the output, and the identifiers handed out so far.
class Exporter {
public:
    Exporter(world::World& w, common::OutputFile& out, common::Diagnostics* diagnostics)
        : w_(w), out_(out), diagnostics_(diagnostics) {}

    void Write(const std::string& input_name);

private:
    // Identifiers are numbered 1, 2, 3 ... in the order the records are
    // first named, so the same world always gives the same file.  A missing
    // record is 0.
    template <typename T>
    std::uint32_t Id(const T* record) {
        if (!record) return 0;
        world::ExportTag& tag = record->export_tag;
        if (tag.run != run_) {
            tag.run = run_;
            tag.id = next_id_++;
        }
        return tag.id;
    }

    // Whether this export has named the record already.
    template <typename T>
    bool Named(const T* record) const {
        return record->export_tag.run == run_;
    }

    // The lines are formatted straight into the output's buffer; what they
    // hold reaches the output before the vertex and facet blocks, which are
    // formatted there by the burst, and at the end.
    void Flush() { lines_.Finish(); }
    void Close() { lines_.Close(); }
    // "<indent>Tag { 0x%lX }" with the record's identifier.
    template <typename T>
    void IdLine(int tag, const T* record) {
        // "0x%lX" of a 32-bit number, straight from its nibbles.
        std::uint32_t id = Id(record);
        char digits[10];
        char* p = digits + sizeof digits;
        do {
            *--p = "0123456789ABCDEF"[id & 15];
            id >>= 4;
        } while (id);
        *--p = 'x';
        *--p = '0';
        lines_.Begin(tag).Put(std::string_view(p, static_cast<std::size_t>(digits + sizeof digits - p))).End();
    }
    // "<indent>Tag { %ld %ld %ld }".
    void Integers(int tag, long x, long y, long z) {
        lines_.Begin(tag).PutDecimal(x).Put(" ").PutDecimal(y).Put(" ").PutDecimal(z).End();
    }
    // "<indent>Tag { %f }" and "<indent>Tag { %f %f %f }", of doubles.
    void PutReal(double v) {
        char text[common::kFixed6Max];
        lines_.Put(std::string_view(text, static_cast<std::size_t>(common::FormatFixed6(v, text) - text)));
    }
    void Real(int tag, double v) {
        lines_.Begin(tag);
        PutReal(v);
        lines_.End();
    }
    void Reals(int tag, double x, double y, double z) {
        lines_.Begin(tag);
        PutReal(x);
        lines_.Put(" ");
        PutReal(y);
        lines_.Put(" ");
        PutReal(z);
        lines_.End();
    }
    // "<indent>Tag { %f %f %f }" with palette entry `index`.
    // Each entry's three reals are formatted once per export.
    void Colour(int tag, unsigned index) {
        std::string& text = palette_text_[index % 256];
        if (text.empty()) {
            const scene::Float3& c = colour::DefaultPalette()[index % 256];
            for (float v : {c.x, c.y, c.z}) {
                if (!text.empty()) text.push_back(' ');
                common::AppendFixed6(text, static_cast<double>(v));
            }
        }
        lines_.Begin(tag).Put(text).End();
    }
    // The name escaped so that it reads back as it stands; a name longer
    // than the reader keeps is cut, and the cut reported.
    void NameLine(const std::string& name) {
        if (world::SameName(name, "No Name")) return;
        std::string_view kept = name;
        if (kept.size() > scene::kMaxTextLength) {
            kept = kept.substr(0, scene::kMaxTextLength);
            common::Report(diagnostics_, {common::Severity::kWarning, "", 0, 0, "name-cut",
                                          "name '" + scene::EscapedText(name) + "' cut to " +
                                              std::to_string(scene::kMaxTextLength) +
                                              " characters"});
        }
        lines_.Begin(scene::tag::kName).PutQuoted(kept).End();
    }

    // The fixed pieces of the vertex and facet blocks written at a depth.
    // A piece is copied whole, kPieceRoom bytes at once, and the place
    // moved on by its length: one fixed-size copy each.
    static constexpr std::size_t kPieceRoom = 64;
    struct Piece {
        char text[kPieceRoom] = {};
        std::size_t size = 0;
        Piece& operator=(const std::string& from) {
            size = std::min(from.size(), kPieceRoom);
            std::memcpy(text, from.data(), size);
            return *this;
        }
    };
    struct BlockText {
        Piece vertex_point, normal, vertex_end;  // a vertex's opening and its point's tag, as one
        Piece facet, interior, material, data, index, index_end, facet_end, end;
        Piece between;  // index_end then index: what lies between two indices
    };
    static const BlockText& BlockTexts(int depth);
    static constexpr std::size_t kVertexRoom = 1024, kIndexRoom = 256, kIndicesAtOnce = 32;
    static char* Append(char* p, const Piece& piece) {
        std::memcpy(p, piece.text, kPieceRoom);
        return p + piece.size;
    }
    [[gnu::always_inline]] static char* Number(char* p, std::int32_t v) { return Int32Text(p, v); }
    static char* Triple(char* p, const world::Vector3& v) {
        p = Number(p, v.x);
        *p++ = ' ';
        p = Number(p, v.y);
        *p++ = ' ';
        p = Number(p, v.z);
        std::memcpy(p, " }\n", 3);
        return p + 3;
    }
    // Text formatted in place: straight in the output's buffer, or where
    // the output has none (into memory), in a buffer of its own that is
    // handed to the output in large pieces.
    class Burst {
    public:
        explicit Burst(common::OutputFile& out) : out_(out) {}
        // Room for n bytes at the returned place; Used tells where they end.
        char* Room(std::size_t n) {
            if (char* direct = out_.Room(n)) {
                direct_ = true;
                return direct;
            }
            direct_ = false;
            if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kSize);
            if (kSize - used_ < n) Flush();
            return buffer_.get() + used_;
        }
        void Used(char* end) {
            if (direct_) out_.Used(end);
            else used_ = static_cast<std::size_t>(end - buffer_.get());
        }
        void Flush() {
            if (used_ == 0) return;
            out_.Write(buffer_.get(), used_);
            used_ = 0;
        }

    private:
        static constexpr std::size_t kSize = 1 << 16;
        common::OutputFile& out_;
        bool direct_ = false;  // the last Room was in the output's buffer
        std::unique_ptr<char[]> buffer_;
        std::size_t used_ = 0;
    };

    void WritePalette();
    void WriteMaterial(const world::Surface& s);
    void WriteMaterialTable(const world::SurfaceMap& m);
    void WriteShapes(world::WorldObject& o);
    void WriteShapeBody(world::Representation& r, const world::SurfaceMap* map);
    void WriteObject(world::Segment& s);
    void WriteLight(const world::WorldLight& l);
    void WriteCamera(const world::WorldCamera& c);
    void WriteWorldAttributes();

    world::World& w_;
    common::OutputFile& out_;
    common::Diagnostics* diagnostics_;
    scene::SceneFileLines lines_{out_};
    std::uint32_t run_ = w_.NewExportRun();
    std::uint32_t next_id_ = 1;
    std::array<std::string, 256> palette_text_;
    std::vector<std::uint64_t> index_text_;  // vertex numbers as text, for WriteShapeBody
    Burst burst_{out_};
};

const Exporter::BlockText& Exporter::BlockTexts(int depth) {
    using namespace scene::tag;
    // Built with the line writer itself, so the spellings and indentation
    // are its own.
    static const std::vector<BlockText> texts = [] {
        std::vector<BlockText> all;
        for (int d = 0; d < 8; ++d) {
            BlockText t;
            std::string text;
            scene::SceneLines lines(text);
            for (int i = 0; i < d; ++i) lines.Open(kVertexList);
            auto piece = [&text](Piece& to) {
                to = text;
                text.clear();
            };
            text.clear();
            lines.Open(kVertex);
            lines.Begin(kPoint3d);
            piece(t.vertex_point);
            lines.Begin(kNormal3d);
            piece(t.normal);
            lines.Close();
            piece(t.vertex_end);
            lines.Open(kFacet);
            piece(t.facet);
            lines.Flag(kIsInterior, true);
            piece(t.interior);
            lines.Begin(kFrontMaterial);
            piece(t.material);
            lines.End();
            lines.Open(kVertexData);
            lines.Begin(kCount);
            piece(t.data);
            lines.End();
            piece(t.end);
            lines.Begin(kVertexInfo).PutTag(kIndex);
            piece(t.index);
            lines.Put(" }").End();
            piece(t.index_end);
            t.between = std::string(t.index_end.text, t.index_end.size) + std::string(t.index.text, t.index.size);
            lines.Close();
            lines.Close();
            piece(t.facet_end);
            all.push_back(std::move(t));
        }
        return all;
    }();
    return texts[static_cast<std::size_t>(std::clamp(depth, 0, 7))];
}

void Exporter::Write(const std::string& input_name) {
    lines_.Put("// Generated by WLD2SCN\n");
    lines_.Put("// Converted from '").Put(CommentText(input_name)).Put("'\n\n");
    Flush();
    WritePalette();
    for (world::Surface* s = world::FirstSurface(w_); s; s = s->next) WriteMaterial(*s);
    for (world::SurfaceMap* m = world::FirstSurfaceMap(w_); m; m = m->next) WriteMaterialTable(*m);
    for (world::WorldObject* o = world::FirstObject(w_); o; o = o->next) WriteShapes(*o);
    world::WalkSegments(w_.segments, [this](world::Segment* s) {
        WriteObject(*s);
        return 0;
    });
    for (world::WorldLight* l = w_.lights; l; l = l->next) WriteLight(*l);
    world::WorldCamera* first = world::FindCamera(w_, "1");
    if (first) WriteCamera(*first);
    for (world::WorldCamera* c = w_.cameras; c; c = c->next)
        if (c != first) WriteCamera(*c);
    WriteWorldAttributes();
    lines_.Put("// End of file\n");
    Flush();
}

// The scene always carries the built-in palette, whatever palette file the
// world loaded.
void Exporter::WritePalette() {
    using namespace scene::tag;
    lines_.Open(kPalette);
    lines_.Open(kColorTable);
    lines_.Decimal(kCount, 256);
    for (unsigned i = 0; i < 256; ++i) Colour(kColorEntry, i);
    lines_.Close();
    lines_.Open(kHueTable);
    lines_.Decimal(kCount, 16);
    for (int i = 0; i < 16; ++i) lines_.Begin(kHueEntry).PutDecimal(16 * i).Put(" ").PutDecimal(16 * i + 15).End();
    lines_.Close();
    Close();
}

// Diffuse and specular colours are the palette entries numbered by the hue
// itself (the first sixteen), not entries of the hue's shade ramp.
void Exporter::WriteMaterial(const world::Surface& s) {
    using namespace scene::tag;
    lines_.Open(kMaterial);
    IdLine(kIdentifier, &s);
    switch (s.kind) {
        case world::kUnlit:
            lines_.Word(kRenderingMode, "UNLIT");
            Colour(kAmbientColor, s.value);
            break;
        case world::kShaded:
            lines_.Word(kRenderingMode, "FLAT");
            lines_.Decimal(kHue, s.hue);
            Real(kAlbedo, s.value / 255.0);
            Colour(kDiffuseColor, s.hue);
            break;
        case world::kMetal:
        case world::kGlass:
            lines_.Word(kRenderingMode, "PHONG");
            lines_.Decimal(kHue, s.hue);
            Colour(kSpecularColor, s.hue);
            if (s.kind == world::kMetal)
                lines_.Word(kSpecularExponent, "1");
            else
                lines_.Word(kRefractiveIndex, "1.5");
            break;
        default:
            break;
    }
    Close();
}

void Exporter::WriteMaterialTable(const world::SurfaceMap& m) {
    using namespace scene::tag;
    lines_.Open(kMaterialTable);
    IdLine(kIdentifier, &m);
    lines_.Decimal(kCount, m.count);
    // Written entry by entry as the map is walked: a map of a large count
    // needs no memory of that size.
    m.ForEachEntry([this](int, const world::Surface* s) {
        IdLine(kMaterialReference, s);
    });
    Close();
}

// An object's levels of detail are written smallest first, each naming the
// next smaller one, so that every reference points back at a block already
// read; the largest level is the object's own shape and carries its
// identifier.
void Exporter::WriteShapes(world::WorldObject& o) {
    using namespace scene::tag;
    std::vector<world::Representation*> reps;
    for (world::Representation* r = o.reps; r; r = r->next) reps.push_back(r);
    if (reps.empty()) return;  // nothing to show; segments do not instance it
    if (reps.size() >= 2) {
        lines_.Put("// Start of a set of related shapes\n\n");
        for (std::size_t i = reps.size() - 1; i >= 1; --i) {
            lines_.Open(kShape);
            IdLine(kIdentifier, reps[i]);
            WriteShapeBody(*reps[i], o.surface_map);
            Close();
        }
    }
    lines_.Open(kShape);
    IdLine(kIdentifier, &o);
    NameLine(o.name);
    WriteShapeBody(*reps[0], o.surface_map);
    Close();
    if (reps.size() >= 2) lines_.Put("// End of a set of related shapes\n\n");
}

void Exporter::WriteShapeBody(world::Representation& r, const world::SurfaceMap* map) {
    using namespace scene::tag;
    lines_.Decimal(kLodSize, r.size);
    if (r.next) IdLine(kLodReplaces, r.next);
    if (map) IdLine(kUsesMaterialTable, map);
    if (r.sort_mode == world::kSortConvex) lines_.Flag(kIsConvex, true);

    lines_.Open(kVertexList);
    lines_.Decimal(kCount, r.vertex_count);
    // The vertex and facet blocks, most of a large world's text, are
    // formatted straight into the burst buffer; their lines are the ones
    // the line writer would give at this depth.
    const BlockText& t = BlockTexts(lines_.depth());
    Flush();
    const bool normals = r.vertex_normals.size() >= r.vertices.size() && !r.vertex_normals.empty();
    for (std::size_t i = 0; i < r.vertices.size(); ++i) {
        const world::Vector3& v = r.vertices[i];
        char* p = burst_.Room(kVertexRoom);
        p = Append(p, t.vertex_point);
        p = Triple(p, v);
        if (normals) {
            p = Append(p, t.normal);
            p = Triple(p, r.vertex_normals[i]);
        }
        burst_.Used(Append(p, t.vertex_end));
    }
    burst_.Flush();
    lines_.Close();

    lines_.Open(kFacetList);
    lines_.Decimal(kCount, world::CountPolygons(r));
    Flush();
    // Each vertex number is written by several facets: its digits are
    // formatted once, into eight bytes whose last one holds their count.
    index_text_.resize(r.vertices.size());
    for (std::size_t i = 0; i < index_text_.size(); ++i) {
        char digits[8] = {};
        digits[7] = static_cast<char>(Number(digits, static_cast<std::int32_t>(i)) - digits);
        std::memcpy(&index_text_[i], digits, sizeof digits);
    }
    auto index = [this](char* o, std::int16_t i) {
        if (i < 0 || static_cast<std::size_t>(i) >= index_text_.size()) return Number(o, i);
        const std::uint64_t text = index_text_[static_cast<std::size_t>(i)];
        std::memcpy(o, &text, sizeof text);
        return o + (text >> 56);
    };
    world::ForEachPolygon(r, [this, &t, &index](world::Polygon* p) {
        const std::size_t n = std::min<std::size_t>(std::max<int>(p->index_count, 0), p->indices.size());
        // The room of a facet of a few vertices is taken at once.
        const bool at_once = n <= kIndicesAtOnce;
        char* o = burst_.Room(kVertexRoom + (at_once ? n * kIndexRoom : 0));
        o = Append(o, t.facet);
        if (p->interior) o = Append(o, t.interior);
        o = Append(o, t.material);
        o = Number(o, p->material);
        o = Append(o, t.data);
        o = Number(o, p->index_count);
        o = Append(o, t.end);
        if (at_once && n > 0) {
            o = Append(o, t.index);
            o = index(o, p->indices[0]);
            for (std::size_t i = 1; i < n; ++i) {
                o = Append(o, t.between);
                o = index(o, p->indices[i]);
            }
            o = Append(o, t.index_end);
        }
        for (std::size_t i = 0; !at_once && i < n; ++i) {
            burst_.Used(o);
            o = burst_.Room(kIndexRoom);
            o = Append(o, t.index);
            o = index(o, p->indices[i]);
            o = Append(o, t.index_end);
        }
        burst_.Used(Append(o, t.facet_end));
        return 0;
    });
    burst_.Flush();
    lines_.Close();
}

void Exporter::WriteObject(world::Segment& s) {
    using namespace scene::tag;
    lines_.Open(kObject);
    IdLine(kIdentifier, &s);
    NameLine(s.name());
    // Only an object with a Shape block can be instanced; the block named
    // it before any segment is written.
    if (s.object && Named(s.object)) IdLine(kInstanceOfShape, s.object);
    if (s.surface_map) IdLine(kUsesMaterialTable, s.surface_map);
    const world::Matrix34* m = &s.world;
    if (s.parent()) {
        IdLine(kAttachedTo, s.parent());
        m = &s.joint;
    }
    Integers(kLocation, m->T.x, m->T.y, m->T.z);
    FixedAngle ax = 0, ay = 0, az = 0;
    world::MatrixToAngles(*m, &ax, &ay, &az);
    Reals(kRotation, ax / world::kDegreeReal, ay / world::kDegreeReal, az / world::kDegreeReal);
    if (s.invisible) lines_.Flag(kIsInvisible, true);
    lines_.Decimal(kLayer, s.layer, 0);
    Close();
}

void Exporter::WriteLight(const world::WorldLight& l) {
    using namespace scene::tag;
    if (l.type == world::kNoLight) return;
    lines_.Open(kLight);
    NameLine(l.name);
    if (l.type == world::kDirectionalLight) lines_.Word(kType, "DIRECTIONAL");
    if (l.type == world::kPointLight) lines_.Word(kType, "POINT");
    if (l.segment) IdLine(kAssociatedWith, l.segment);
    double level = l.intensity / kFixedOneReal;
    Reals(kColor, level, level, level);
    if (!l.on) lines_.Flag(kIsOn, false);
    Close();
}

void Exporter::WriteCamera(const world::WorldCamera& c) {
    using namespace scene::tag;
    lines_.Open(kCamera);
    NameLine(c.name);
    if (c.segment) IdLine(kAssociatedWith, c.segment);
    Real(kAspectRatio, static_cast<double>(c.aspect));
    // The zoom is the tangent of half the field of view.
    Real(kFieldOfView, std::atan(static_cast<double>(c.zoom)) * 2.0 * 180.0 / world::kZoomPi);
    Close();
}

// Horizon colour numbers above 255 name no palette entry and are taken
// modulo 256.
void Exporter::WriteWorldAttributes() {
    using namespace scene::tag;
    lines_.Open(kWorldAttributes);
    lines_.Flag(kHasHorizon, w_.horizon);
    int count = std::clamp<int>(w_.horizon_color_count, 1,
                                static_cast<int>(w_.horizon_colors.size()));
    Colour(kSkyColor, w_.horizon_colors[static_cast<std::size_t>(count - 1)] % 256);
    Colour(kGroundColor, w_.horizon_colors[0] % 256);
    lines_.Decimal(kScale, w_.scale, 1);
    double ambient = w_.ambient / kFixedOneReal;
    Reals(kAmbientLight, ambient, ambient, ambient);
    Close();
}

}  // namespace

void WriteScene(world::World& w, const std::string& input_name, common::OutputFile& out,
                common::Diagnostics* diagnostics) {
    Exporter(w, out, diagnostics).Write(input_name);
}

}  // namespace wld2scn
