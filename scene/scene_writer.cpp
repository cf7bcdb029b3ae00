#include "scene/scene_writer.h"

#include <charconv>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/output_file.h"
#include "common/real_text.h"
#include "scene/scene_tags.h"
#include "scene/scene_text.h"

namespace scene {

namespace {

// The name of an enumeration value (scene_tags.h), or empty for a value
// outside the table.
template <std::size_t N>
std::string_view EnumName(const std::string_view (&names)[N], i16 value) {
    if (value < 0 || static_cast<std::size_t>(value) >= N) return {};
    return names[value];
}

bool IsZero(const Float3& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// How many elements of an optional array the writer may visit when the
// record's count says `count`: never more than the array holds.
template <typename T>
std::size_t Usable(const Array<T>& array, long count) {
    if (!array || count <= 0) return 0;
    std::size_t n = static_cast<std::size_t>(count);
    return n < array->size() ? n : array->size();
}

// One run of the writer: formats the scene into a buffer that is handed to
// the output file in large pieces.  Reals go through the fixed six-decimal
// formatter, integers through to_chars: the same bytes as "%f", "%ld" and
// "0x%lX".
class SceneText {
public:
    SceneText(common::OutputFile& out, const SceneData& scene) : out_(out), scene_(scene) {
        buffer_.reserve(kFlushSize + 4096);
        for (const auto& shape : scene_.shapes)
            if (shape->lod_replaces && shape->lod_replaces != shape.get())
                lod_targets_.insert(shape->lod_replaces);
        PlanIdentifiers();
    }

    void WriteAll() {
        Put("// Saved by SCN output routines\n\n");
        WorldInformation();
        WritePalette();
        Maps();
        Materials();
        MaterialTables();
        Shapes();
        Objects();
        Lights();
        Cameras();
        Sounds();
        WriteWorldAttributes();
        Put("// End of file\n");
        Flush();
    }

private:
    static constexpr std::size_t kFlushSize = 1 << 16;

    // --- formatting ---------------------------------------------------
    SceneText& Put(std::string_view text) {
        buffer_.append(text);
        return *this;
    }
    SceneText& PutReal(f32 value) {
        common::AppendFixed6(buffer_, static_cast<double>(value));
        return *this;
    }
    SceneText& PutDecimal(long value) {
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, value);
        buffer_.append(digits, r.ptr);
        return *this;
    }
    SceneText& PutHex(unsigned long value) {
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, value, 16);
        for (char* p = digits; p != r.ptr; ++p)
            if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
        buffer_.append("0x").append(digits, r.ptr);
        return *this;
    }
    // A text longer than the reader keeps would not read back at all (the
    // rest of the string would run on into the file): it is cut.  Texts
    // that came from the reader always fit.
    SceneText& PutQuoted(const std::string& text) {
        AppendQuotedText(buffer_, std::string_view(text).substr(0, kMaxTextLength));
        return *this;
    }
    SceneText& PutReals(const Float3& v) { return PutReal(v.x).Put(" ").PutReal(v.y).Put(" ").PutReal(v.z); }

    // "<prefix><x> <y> <z> }\n", the layout of every colour and vector line.
    void Triple(std::string_view prefix, const Float3& v) { Put(prefix).PutReals(v).Put(" }\n"); }
    void Real(std::string_view prefix, f32 v) { Put(prefix).PutReal(v).Put(" }\n"); }
    void Hex(std::string_view prefix, u32 v) { Put(prefix).PutHex(v).Put(" }\n"); }
    void Decimal(std::string_view prefix, long v) { Put(prefix).PutDecimal(v).Put(" }\n"); }
    void Quoted(std::string_view prefix, const std::string& text) { Put(prefix).PutQuoted(text).Put(" }\n"); }

    // Ends a record: hands a full buffer to the file.  False once the file
    // has failed, so the block writers stop early.
    bool EndRecord() {
        if (buffer_.size() >= kFlushSize) Flush();
        return !out_.Failed();
    }
    void Flush() {
        out_.Write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    // --- identifiers ----------------------------------------------------
    // The reader resolves an identifier to the latest record that carried
    // it, so no two Identifier lines of one kind may repeat one: a record
    // whose line would repeat an earlier one of its kind gets the smallest
    // identifier above 0 that no record of the kind carries and none given
    // out before, and every reference to it is written with that.

    // A shape that another shape's LOD_replaces names needs its identifier
    // too, or the link is lost on reading back.
    bool WritesIdentifier(const Shape& s) const {
        return s.reference_count != 0 || lod_targets_.count(&s) != 0;
    }

    template <typename T>
    u32 WrittenId(const T* record) const {
        if (!renumbered_.empty()) {
            auto it = renumbered_.find(record);
            if (it != renumbered_.end()) return it->second;
        }
        return record->identifier;
    }

    // `written(visit)` calls visit(record) for each record of one kind that
    // writes its Identifier line, in file order; `carried(add)` calls
    // add(identifier) for every record of the kind, written or not.  The
    // second is needed only once an identifier repeats.
    template <typename Written, typename Carried>
    void Renumber(Written&& written, Carried&& carried) {
        std::unordered_set<u32> seen;
        std::unordered_set<u32> taken;
        bool taken_known = false;
        u32 next = 1;
        written([&](const auto& record) {
            if (seen.insert(record.identifier).second) return;
            if (!taken_known) {
                carried([&](u32 id) { taken.insert(id); });
                taken_known = true;
            }
            while (taken.count(next)) ++next;
            renumbered_[&record] = next++;
        });
    }

    void PlanIdentifiers() {
        Renumber(
            [&](auto visit) {
                for (const auto& m : scene_.materials) visit(*m);
            },
            [&](auto add) {
                for (const auto& m : scene_.materials) add(m->identifier);
            });
        Renumber(
            [&](auto visit) {
                for (const auto& t : scene_.material_tables)
                    if (t->reference_count != 0) visit(*t);
            },
            [&](auto add) {
                for (const auto& t : scene_.material_tables) add(t->identifier);
            });
        Renumber(
            [&](auto visit) {
                for (const auto& s : scene_.shapes)
                    if (WritesIdentifier(*s)) visit(*s);
            },
            [&](auto add) {
                for (const auto& s : scene_.shapes) add(s->identifier);
            });
        Renumber(
            [&](auto visit) {
                for (const auto& s : scene_.shapes) {
                    std::size_t n = Usable(s->facets, s->facet_count);
                    for (std::size_t i = 0; i < n; ++i)
                        if ((*s->facets)[i].reference_count != 0) visit((*s->facets)[i]);
                }
            },
            [&](auto add) {
                for (const auto& s : scene_.shapes)
                    if (s->facets)
                        for (const Facet& f : *s->facets) add(f.identifier);
                for (const auto& retired : scene_.RetiredFacets())
                    for (const Facet& f : retired) add(f.identifier);
            });
        Renumber(
            [&](auto visit) {
                for (const auto& o : scene_.objects)
                    if (o->reference_count != 0) visit(*o);
            },
            [&](auto add) {
                for (const auto& o : scene_.objects) add(o->identifier);
            });
    }

    // --- blocks ---------------------------------------------------------
    void WorldInformation() {
        if (scene_.created_by.empty() && scene_.modified_by.empty() && !scene_.copyright_message &&
            !scene_.usage_restrictions && !scene_.title)
            return;
        Put("World_information\n\t{\n");
        if (scene_.title) Quoted("\tTitle { ", *scene_.title);
        if (!scene_.created_by.empty()) {
            Put("\tCreated_by\n\t\t{\n");
            Person(*scene_.created_by.front());
            Put("\t\t}\n");
        }
        for (const auto& person : scene_.modified_by) {
            Put("\tModified_by\n\t\t{\n");
            Person(*person);
            Put("\t\t}\n");
        }
        if (scene_.copyright_message) Quoted("\tCopyright_message { ", *scene_.copyright_message);
        if (scene_.usage_restrictions) Quoted("\tUsage_restrictions { ", *scene_.usage_restrictions);
        Put("\t}\n\n");
        EndRecord();
    }

    // A missing date word is written "" so that the Date line keeps its two
    // words and reads back.
    void DateWord(const Text& word) {
        std::string_view text = word ? std::string_view(*word) : std::string_view();
        AppendDateWord(buffer_, text.substr(0, kMaxDateWordLength));
    }

    void Person(const PersonDate& person) {
        if (person.person) Quoted("\t\tPerson { ", *person.person);
        if (person.date || person.time) {
            Put("\t\tDate { ");
            DateWord(person.date);
            Put(" ");
            DateWord(person.time);
            Put(" }\n");
        }
    }

    void WritePalette() {
        const Palette* palette = scene_.palette.get();
        if (!palette || (palette->color_count == 0 && palette->hue_count == 0)) return;
        Put("Palette\n\t{\n");
        if (palette->color_count != 0) {
            Decimal("\tColor_table\n\t\t{\n\t\tCount { ", palette->color_count);
            std::size_t n = Usable(palette->colors, palette->color_count);
            for (std::size_t i = 0; i < n; ++i) Triple("\t\tColor_entry { ", (*palette->colors)[i]);
            Put("\t\t}\n");
        }
        if (palette->hue_count != 0) {
            Decimal("\tHue_table\n\t\t{\n\t\tCount { ", palette->hue_count);
            std::size_t n = Usable(palette->hues, palette->hue_count);
            for (std::size_t i = 0; i < n; ++i) {
                const HueEntry& hue = (*palette->hues)[i];
                Put("\t\tHue_entry { ").PutDecimal(hue.first_index).Put(" ").PutDecimal(hue.last_index).Put(" }\n");
            }
            Put("\t\t}\n");
        }
        Put("\t}\n\n");
        EndRecord();
    }

    void Maps() {
        for (const auto& map : scene_.maps) {
            if (!map->name || !map->filename) continue;
            Put("Map { Name { ").PutQuoted(*map->name).Put(" } Filename { ").PutQuoted(*map->filename).Put(" } }\n\n");
            if (!EndRecord()) return;
        }
    }

    void Materials() {
        for (const auto& m : scene_.materials) {
            Put("Material\n\t{\n");
            Hex("\tIdentifier { ", WrittenId(m.get()));
            if (m->name) Quoted("\tName { ", *m->name);
            // A mode outside the table is left out, so it reads back as FLAT.
            const std::string_view mode = EnumName(kRenderingModeNames, m->rendering_mode);
            if (m->rendering_mode != kFlat && !mode.empty()) Put("\tRendering_mode { ").Put(mode).Put(" }\n");
            if (m->hue != -1) Decimal("\tHue { ", m->hue);
            if (!IsZero(m->diffuse_color)) Triple("\tDiffuse_color { ", m->diffuse_color);
            if (!IsZero(m->ambient_color)) Triple("\tAmbient_color { ", m->ambient_color);
            if (!IsZero(m->transparency_color))
                Triple("\tTransparency_color { ", m->transparency_color);
            if (!IsZero(m->specular_color)) Triple("\tSpecular_color { ", m->specular_color);
            if (m->albedo != 0.5f) Real("\tAlbedo { ", m->albedo);
            if (m->specular_exponent != 0) Real("\tSpecular_exponent { ", m->specular_exponent);
            if (m->refractive_index != 0) Real("\tRefractive_index { ", m->refractive_index);
            if (m->reflection_blur != 0) Real("\tReflection_blur { ", m->reflection_blur);
            if (m->transparency_falloff != 0)
                Real("\tTransparency_falloff { ", m->transparency_falloff);
            if (m->texture_map) Put("\tTexture_map { Name { ").PutQuoted(*m->texture_map).Put(" } }\n");
            if (m->bump_map) Put("\tBump_map { Name { ").PutQuoted(*m->bump_map).Put(" } }\n");
            if (m->opacity_map) Put("\tOpacity_map { Name { ").PutQuoted(*m->opacity_map).Put(" } }\n");
            if (m->reflection_map) Put("\tReflection_map { Name { ").PutQuoted(*m->reflection_map).Put(" } }\n");
            Put("\t}\n\n");
            if (!EndRecord()) return;
        }
    }

    // The identifier written for a null table entry: one that no material
    // carries, so the entry keeps its place and reads back as null.  That is
    // 0 unless a material carries 0; then the smallest free one.
    u32 NullMaterialIdentifier() {
        if (null_material_id_) return *null_material_id_;
        std::unordered_set<u32> used;
        used.reserve(scene_.materials.size());
        for (const auto& m : scene_.materials) used.insert(WrittenId(m.get()));
        u32 id = 0;
        while (used.count(id)) ++id;
        null_material_id_ = id;
        return id;
    }

    void MaterialTables() {
        for (const auto& table : scene_.material_tables) {
            Put("Material_table\n\t{\n");
            if (table->reference_count != 0) Hex("\tIdentifier { ", WrittenId(table.get()));
            if (table->application_handle != 0)
                Hex("\tApplication_handle { ", table->application_handle);
            Decimal("\tCount { ", table->count);
            for (long i = 0; i < table->count; ++i) {
                const Material* m = nullptr;
                if (table->materials && static_cast<std::size_t>(i) < table->materials->size())
                    m = (*table->materials)[static_cast<std::size_t>(i)];
                Hex("\tMaterial_reference { ", m ? WrittenId(m) : NullMaterialIdentifier());
            }
            Put("\t}\n\n");
            if (!EndRecord()) return;
        }
    }

    void Shapes() {
        for (const auto& shape : scene_.shapes) {
            const Shape& s = *shape;
            Put("Shape\n\t{\n");
            if (s.lod_size != 0) Real("\tLOD_size { ", s.lod_size);
            // A LOD_replaces naming its own shape names nothing else: the
            // line would come before the Identifier it points at.
            if (s.lod_replaces && s.lod_replaces != &s)
                Hex("\tLOD_replaces { ", WrittenId(s.lod_replaces));
            if (WritesIdentifier(s)) Hex("\tIdentifier { ", WrittenId(&s));
            if (s.name) Quoted("\tName { ", *s.name);
            if (s.is_convex) Put("\tIs_convex { TRUE }\n");
            if (s.application_handle != 0) Hex("\tApplication_handle { ", s.application_handle);
            bool box = false;
            for (f32 v : s.bounding_box) box = box || v != 0;
            if (box) {
                Put("\tBounding_box { ");
                for (int i = 0; i < 6; ++i) {
                    if (i) Put(" ");
                    PutReal(s.bounding_box[i]);
                }
                Put(" }\n");
            }
            if (s.material_table) Hex("\tUses_material_table { ", WrittenId(s.material_table));
            if (s.vertices) {
                // The Count always matches the Vertex blocks below it.
                std::size_t n = Usable(s.vertices, s.vertex_count);
                Decimal("\tVertex_list\n\t\t{\n\t\tCount { ", static_cast<long>(n));
                for (std::size_t i = 0; i < n; ++i) {
                    WriteVertex((*s.vertices)[i]);
                    if (!EndRecord()) return;
                }
                Put("\t\t}\n");
            }
            if (s.facets) {
                std::size_t n = Usable(s.facets, s.facet_count);
                Decimal("\tFacet_list\n\t\t{\n\t\tCount { ", static_cast<long>(n));
                for (std::size_t i = 0; i < n; ++i) {
                    WriteFacet((*s.facets)[i]);
                    if (!EndRecord()) return;
                }
                Put("\t\t}\n");
            }
            Put("\t}\n\n");
            if (!EndRecord()) return;
        }
    }

    void WriteVertex(const Vertex& v) {
        Put("\t\tVertex\n\t\t\t{\n");
        Triple("\t\t\tPoint3D { ", v.point);
        if (!IsZero(v.normal)) Triple("\t\t\tNormal3D { ", v.normal);
        if (!IsZero(v.color)) Triple("\t\t\tColor { ", v.color);
        if (v.application_handle != 0) Hex("\t\t\tApplication_handle { ", v.application_handle);
        Put("\t\t\t}\n");
    }

    void WriteFacet(const Facet& f) {
        Put("\t\tFacet\n\t\t\t{\n");
        if (f.reference_count != 0) Hex("\t\t\tIdentifier { ", WrittenId(&f));
        if (f.is_doublesided) Put("\t\t\tIs_doublesided { TRUE }\n");
        if (f.is_interior) Put("\t\t\tIs_interior { TRUE }\n");
        if (f.base_facet) Hex("\t\t\tBase_facet { ", WrittenId(f.base_facet));
        if (f.front_material != 0) Decimal("\t\t\tFront_material { ", f.front_material);
        // A missing Back_material reads back as the front one, so a back
        // material of 0 behind a non-zero front is written as well.
        if (f.back_material != 0 || f.front_material != 0)
            Decimal("\t\t\tBack_material { ", f.back_material);
        if (!IsZero(f.normal)) Triple("\t\t\tNormal3D { ", f.normal);
        if (f.application_handle != 0) Hex("\t\t\tApplication_handle { ", f.application_handle);
        if (f.vertex_index_count != 0 && f.vertex_indices) {
            Decimal("\t\t\tVertex_data\n\t\t\t\t{\n\t\t\t\tCount { ", f.vertex_index_count);
            std::size_t n = Usable(f.vertex_indices, f.vertex_index_count);
            for (std::size_t i = 0; i < n; ++i)
                Put("\t\t\t\tVertex_info { Index { ").PutDecimal((*f.vertex_indices)[i]).Put(" } }\n");
            Put("\t\t\t\t}\n");
        }
        Put("\t\t\t}\n");
    }

    void Objects() {
        for (const auto& object : scene_.objects) {
            const SceneObject& o = *object;
            if (o.reference_count == 0 && !o.shape) continue;
            Put("Object\n\t{\n");
            if (o.name) Quoted("\tName { ", *o.name);
            if (o.reference_count != 0) Hex("\tIdentifier { ", WrittenId(&o));
            if (o.shape) Hex("\tInstance_of_shape { ", WrittenId(o.shape));
            if (o.scale.x != 1 || o.scale.y != 1 || o.scale.z != 1) Triple("\tScaled_by { ", o.scale);
            if (o.material_table) Hex("\tUses_material_table { ", WrittenId(o.material_table));
            if (!IsZero(o.location)) Triple("\tLocation { ", o.location);
            if (!IsZero(o.rotation)) Triple("\tRotation { ", o.rotation);
            if (o.attached_to) Hex("\tAttached_to { ", WrittenId(o.attached_to));
            if (o.contained_within) Hex("\tContained_within { ", WrittenId(o.contained_within));
            if (o.is_invisible) Put("\tIs_invisible { TRUE }\n");
            if (o.layer != 0) Decimal("\tLayer { ", o.layer);
            if (o.text) Quoted("\tText { ", *o.text);
            if (o.facet_behind) Hex("\tFacet_behind { ", WrittenId(o.facet_behind));
            if (o.application_handle != 0) Hex("\tApplication_handle { ", o.application_handle);
            Put("\t}\n\n");
            if (!EndRecord()) return;
        }
    }

    void Lights() {
        for (const auto& light : scene_.lights) {
            const Light& l = *light;
            Put("Light\n\t{\n");
            if (l.name) Quoted("\tName { ", *l.name);
            if (l.application_handle != 0) Hex("\tApplication_handle { ", l.application_handle);
            // A type outside the table is left out, so it reads back as DIRECTIONAL.
            const std::string_view type = EnumName(kLightTypeNames, l.type);
            if (l.type != kDirectional && !type.empty()) Put("\tType { ").Put(type).Put(" }\n");
            if (l.associated_with) Hex("\tAssociated_with { ", WrittenId(l.associated_with));
            if (!IsZero(l.color)) Triple("\tColor { ", l.color);
            if (l.hotspot != 0) Real("\tHotspot { ", l.hotspot);
            if (l.falloff != 0) Real("\tFalloff { ", l.falloff);
            if (l.is_on == 0) Put("\tIs_on { FALSE }\n");
            if (l.casts_shadows) Put("\tCasts_shadows { TRUE }\n");
            Put("\t}\n\n");
            if (!EndRecord()) return;
        }
    }

    void Cameras() {
        for (const auto& camera : scene_.cameras) {
            const Camera& c = *camera;
            Put("Camera\n\t{\n");
            if (c.name) Quoted("\tName { ", *c.name);
            if (c.application_handle != 0) Hex("\tApplication_handle { ", c.application_handle);
            // Always written: a missing line reads back as 45, which would
            // turn a field of view of 0 into 45.
            Real("\tField_of_view { ", c.field_of_view);
            if (c.aspect_ratio != 1.33f) Real("\tAspect_ratio { ", c.aspect_ratio);
            if (c.associated_with) Hex("\tAssociated_with { ", WrittenId(c.associated_with));
            // A projection outside the table is left out: it reads back as PERSPECTIVE.
            const std::string_view projection = EnumName(kProjectionTypeNames, c.projection_type);
            if (c.projection_type != kPerspective && !projection.empty())
                Put("\tProjection_type { ").Put(projection).Put(" }\n");
            Put("\t}\n\n");
            if (!EndRecord()) return;
        }
    }

    void Sounds() {
        for (const auto& sound : scene_.sounds) {
            const Sound& s = *sound;
            Put("Sound\n\t{\n");
            if (s.name) Quoted("\tName { ", *s.name);
            if (s.application_handle != 0) Hex("\tApplication_handle { ", s.application_handle);
            if (s.associated_with) Hex("\tAssociated_with { ", WrittenId(s.associated_with));
            if (s.is_on == 0) Put("\tIs_on { FALSE }\n");
            // Always written: a missing line reads back as 1, which would
            // turn a silent sound into a full-volume one.
            Real("\tVolume { ", s.volume);
            if (s.sample_name) Quoted("\tSample_name { ", *s.sample_name);
            Put("\t}\n\n");
            if (!EndRecord()) return;
        }
    }

    void WriteWorldAttributes() {
        const WorldAttributes* w = scene_.world_attributes.get();
        if (!w) return;
        Put("World_attributes\n\t{\n");
        if (!IsZero(w->gravity_vector)) Triple("\tGravity_vector { ", w->gravity_vector);
        if (!IsZero(w->ambient_light)) Triple("\tAmbient_light { ", w->ambient_light);
        Put("\tHas_horizon { ").Put(w->has_horizon ? "TRUE" : "FALSE").Put(" }\n");
        if (!IsZero(w->sky_color)) Triple("\tSky_color { ", w->sky_color);
        if (!IsZero(w->ground_color)) Triple("\tGround_color { ", w->ground_color);
        if (!IsZero(w->fog_color)) Triple("\tFog_color { ", w->fog_color);
        if (w->scale != 1) Real("\tScale { ", w->scale);
        Put("\t}\n\n");
        EndRecord();
    }

    common::OutputFile& out_;
    const SceneData& scene_;
    std::string buffer_;
    std::unordered_set<const Shape*> lod_targets_;
    std::optional<u32> null_material_id_;
    std::unordered_map<const void*, u32> renumbered_;  // records written with a fresh identifier
};

}  // namespace

int SceneWriter::WriteSceneFile(const std::string& file_name, const SceneData* scene) {
    message_ = "data structure pointer is NULL";
    if (!scene) return -2;
    message_ = "could not open '" + file_name + "'";
    // No file has the empty name; refuse it here rather than write the
    // whole scene to a temporary that can never be moved into place.
    if (file_name.empty()) return -1;
    common::OutputFile out;
    if (!out.Open(file_name)) return -1;
    message_ = "No read error";
    SceneText(out, *scene).WriteAll();
    if (!out.Commit()) {
        message_ = out.ErrorText();
        return -1;
    }
    return 0;
}

}  // namespace scene
