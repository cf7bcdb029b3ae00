#include "world_to_scene/scene_export.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "colour/colour.h"
#include "common/real_text.h"
#include "scene/scene_text.h"

namespace wld2scn {

namespace {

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

    void Line(std::string_view text) { out_.Put(text); }
    // "<prefix>0x%lX }\n" with the record's identifier.
    template <typename T>
    void IdLine(std::string_view prefix, const T* record) {
        line_.assign(prefix).append("0x");
        common::AppendHex(line_, Id(record));
        Line(line_.append(" }\n"));
    }
    // "<prefix>%ld<suffix>".
    void Integer(std::string_view prefix, long v, std::string_view suffix = " }\n") {
        line_.assign(prefix);
        common::AppendDecimal(line_, v);
        Line(line_.append(suffix));
    }
    // "<prefix>%ld %ld %ld }\n".
    void Integers(std::string_view prefix, long x, long y, long z) {
        line_.assign(prefix);
        common::AppendDecimal(line_, x);
        line_.push_back(' ');
        common::AppendDecimal(line_, y);
        line_.push_back(' ');
        common::AppendDecimal(line_, z);
        Line(line_.append(" }\n"));
    }
    // "<prefix>%f }\n" and "<prefix>%f %f %f }\n".
    void Real(std::string_view prefix, double v) {
        line_.assign(prefix);
        common::AppendFixed6(line_, v);
        Line(line_.append(" }\n"));
    }
    void Reals(std::string_view prefix, double x, double y, double z) {
        line_.assign(prefix);
        AppendTriple(x, y, z);
    }
    // "%s { %f %f %f }\n" with the label and palette entry `index`.
    void Colour(std::string_view label, unsigned index) {
        const scene::Float3& c = colour::DefaultPalette()[index % 256];
        line_.assign(label).append(" { ");
        AppendTriple(static_cast<double>(c.x), static_cast<double>(c.y), static_cast<double>(c.z));
    }
    void AppendTriple(double x, double y, double z) {
        common::AppendFixed6(line_, x);
        line_.push_back(' ');
        common::AppendFixed6(line_, y);
        line_.push_back(' ');
        common::AppendFixed6(line_, z);
        Line(line_.append(" }\n"));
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
        line_ = "\tName { ";
        scene::AppendQuotedText(line_, kept);
        line_ += " }\n";
        out_.Put(line_);
    }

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
    std::string line_;
    std::uint32_t run_ = ++w_.export_runs;
    std::uint32_t next_id_ = 1;
    // Objects that have a Shape block; only these can be instanced.
    std::unordered_set<const world::WorldObject*> shapes_written_;
};

void Exporter::Write(const std::string& input_name) {
    Line("// Generated by WLD2SCN\n");
    out_.Put("// Converted from '" + CommentText(input_name) + "'\n\n");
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
    Line("// End of file\n");
}

// The scene always carries the built-in palette, whatever palette file the
// world loaded.
void Exporter::WritePalette() {
    Line("Palette\n\t{\n");
    Line("\tColor_table\n\t\t{\n\t\tCount { 256 }\n");
    for (unsigned i = 0; i < 256; ++i) Colour("\t\tColor_entry", i);
    Line("\t\t}\n");
    Line("\tHue_table\n\t\t{\n\t\tCount { 16 }\n");
    for (int i = 0; i < 16; ++i) out_.Printf("\t\tHue_entry { %d %d }\n", 16 * i, 16 * i + 15);
    Line("\t\t}\n");
    Line("\t}\n\n");
}

// Diffuse and specular colours are the palette entries numbered by the hue
// itself (the first sixteen), not entries of the hue's shade ramp.
void Exporter::WriteMaterial(const world::Surface& s) {
    Line("Material\n\t{\n");
    IdLine("\tIdentifier { ", &s);
    switch (s.kind) {
        case world::kUnlit:
            Line("\tRendering_mode { UNLIT }\n");
            Colour("\tAmbient_color", s.value);
            break;
        case world::kShaded:
            Line("\tRendering_mode { FLAT }\n");
            Integer("\tHue { ", s.hue);
            Real("\tAlbedo { ", s.value / 255.0);
            Colour("\tDiffuse_color", s.hue);
            break;
        case world::kMetal:
        case world::kGlass:
            Line("\tRendering_mode { PHONG }\n");
            Integer("\tHue { ", s.hue);
            Colour("\tSpecular_color", s.hue);
            Line(s.kind == world::kMetal ? "\tSpecular_exponent { 1 }\n" : "\tRefractive_index { 1.5 }\n");
            break;
        default:
            break;
    }
    Line("\t}\n\n");
}

void Exporter::WriteMaterialTable(const world::SurfaceMap& m) {
    Line("Material_table\n\t{\n");
    IdLine("\tIdentifier { ", &m);
    Integer("\tCount { ", m.count);
    // Written entry by entry as the map is walked: a map of a large count
    // needs no memory of that size.
    m.ForEachEntry([this](int, const world::Surface* s) {
        IdLine("\tMaterial_reference { ", s);
    });
    Line("\t}\n\n");
}

// An object's levels of detail are written smallest first, each naming the
// next smaller one, so that every reference points back at a block already
// read; the largest level is the object's own shape and carries its
// identifier.
void Exporter::WriteShapes(world::WorldObject& o) {
    std::vector<world::Representation*> reps;
    for (world::Representation* r = o.reps; r; r = r->next) reps.push_back(r);
    if (reps.empty()) return;  // nothing to show; segments do not instance it
    shapes_written_.insert(&o);
    if (reps.size() >= 2) {
        Line("// Start of a set of related shapes\n\n");
        for (std::size_t i = reps.size() - 1; i >= 1; --i) {
            Line("Shape\n\t{\n");
            IdLine("\tIdentifier { ", reps[i]);
            WriteShapeBody(*reps[i], o.surface_map);
            Line("\t}\n\n");
        }
    }
    Line("Shape\n\t{\n");
    IdLine("\tIdentifier { ", &o);
    NameLine(o.name);
    WriteShapeBody(*reps[0], o.surface_map);
    Line("\t}\n\n");
    if (reps.size() >= 2) Line("// End of a set of related shapes\n\n");
}

void Exporter::WriteShapeBody(world::Representation& r, const world::SurfaceMap* map) {
    Integer("\tLOD_size { ", r.size);
    if (r.next) IdLine("\tLOD_replaces { ", r.next);
    if (map) IdLine("\tUses_material_table { ", map);
    if (r.sort_mode == world::kSortConvex) Line("\tIs_convex { TRUE }\n");

    Integer("\tVertex_list\n\t\t{\n\t\tCount { ", r.vertex_count);
    world::WalkVertices(r, [this](world::Vector3& v, world::Vector3* normal) {
        Integers("\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { ", v.x, v.y, v.z);
        if (normal) Integers("\t\t\tNormal3D { ", normal->x, normal->y, normal->z);
        Line("\t\t\t}\n");
        return 0;
    });
    Line("\t\t}\n");

    Integer("\tFacet_list\n\t\t{\n\t\tCount { ", world::CountPolygons(r));
    world::WalkPolygons(r, [this](world::Polygon* p) {
        Line("\t\tFacet\n\t\t\t{\n");
        if (p->interior) Line("\t\t\tIs_interior { TRUE }\n");
        Integer("\t\t\tFront_material { ", p->material);
        Integer("\t\t\tVertex_data\n\t\t\t\t{\n\t\t\t\tCount { ", p->index_count);
        std::size_t n =
            std::min<std::size_t>(std::max<int>(p->index_count, 0), p->indices.size());
        for (std::size_t i = 0; i < n; ++i)
            Integer("\t\t\t\tVertex_info { Index { ", p->indices[i], " } }\n");
        Line("\t\t\t\t}\n");
        Line("\t\t\t}\n");
        return 0;
    });
    Line("\t\t}\n");
}

void Exporter::WriteObject(world::Segment& s) {
    Line("Object\n\t{\n");
    IdLine("\tIdentifier { ", &s);
    NameLine(s.name());
    if (s.object && shapes_written_.count(s.object))
        IdLine("\tInstance_of_shape { ", s.object);
    if (s.surface_map) IdLine("\tUses_material_table { ", s.surface_map);
    const world::Matrix34* m = &s.world;
    if (s.parent) {
        IdLine("\tAttached_to { ", s.parent);
        m = &s.joint;
    }
    Integers("\tLocation { ", m->T.x, m->T.y, m->T.z);
    FixedAngle ax = 0, ay = 0, az = 0;
    world::MatrixToAngles(*m, &ax, &ay, &az);
    Reals("\tRotation { ", ax / world::kDegreeReal, ay / world::kDegreeReal, az / world::kDegreeReal);
    if (s.invisible) Line("\tIs_invisible { TRUE }\n");
    if (s.layer != 0) Integer("\tLayer { ", s.layer);
    Line("\t}\n\n");
}

void Exporter::WriteLight(const world::WorldLight& l) {
    if (l.type == world::kNoLight) return;
    Line("Light\n\t{\n");
    NameLine(l.name);
    if (l.type == world::kDirectionalLight) Line("\tType { DIRECTIONAL }\n");
    if (l.type == world::kPointLight) Line("\tType { POINT }\n");
    if (l.segment) IdLine("\tAssociated_with { ", l.segment);
    double level = l.intensity / kFixedOneReal;
    Reals("\tColor { ", level, level, level);
    if (!l.on) Line("\tIs_on { FALSE }\n");
    Line("\t}\n\n");
}

void Exporter::WriteCamera(const world::WorldCamera& c) {
    Line("Camera\n\t{\n");
    NameLine(c.name);
    if (c.segment) IdLine("\tAssociated_with { ", c.segment);
    Real("\tAspect_ratio { ", static_cast<double>(c.aspect));
    // The zoom is the tangent of half the field of view.
    Real("\tField_of_view { ", std::atan(static_cast<double>(c.zoom)) * 2.0 * 180.0 / world::kZoomPi);
    Line("\t}\n\n");
}

// Horizon colour numbers above 255 name no palette entry and are taken
// modulo 256.
void Exporter::WriteWorldAttributes() {
    Line("World_attributes\n\t{\n");
    out_.Printf("\tHas_horizon { %s }\n", w_.horizon ? "TRUE" : "FALSE");
    int count = std::clamp<int>(w_.horizon_color_count, 1,
                                static_cast<int>(w_.horizon_colors.size()));
    Colour("\tSky_color", w_.horizon_colors[count - 1] % 256);
    Colour("\tGround_color", w_.horizon_colors[0] % 256);
    if (w_.scale != 1) Integer("\tScale { ", w_.scale);
    double ambient = w_.ambient / kFixedOneReal;
    Reals("\tAmbient_light { ", ambient, ambient, ambient);
    Line("\t}\n\n");
}

}  // namespace

void WriteScene(world::World& w, const std::string& input_name, common::OutputFile& out,
                common::Diagnostics* diagnostics) {
    Exporter(w, out, diagnostics).Write(input_name);
}

}  // namespace wld2scn
