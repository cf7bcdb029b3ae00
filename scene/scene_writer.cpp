#include "scene/scene_writer.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/output_file.h"
#include "common/real_text.h"
#include "scene/scene_lines.h"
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

// How many elements of an optional array the writer may visit when the
// record's count says `count`: never more than the array holds.
template <typename T>
std::size_t Usable(const Array<T>& array, long count) {
    if (!array || count <= 0) return 0;
    std::size_t n = static_cast<std::size_t>(count);
    return n < array->size() ? n : array->size();
}

// One run of the writer: formats the scene straight into the output file's
// buffer.  Reals go through the fixed six-decimal formatter: the same bytes
// as "%f", "%ld" and "0x%lX".
class SceneText {
public:
    SceneText(common::OutputFile& out, const SceneData& scene) : out_(out), scene_(scene) {
        for (const auto& shape : scene_.shapes)
            if (shape->lod_replaces && shape->lod_replaces != shape.get())
                lod_targets_.insert(shape->lod_replaces);
        PlanIdentifiers();
    }

    void WriteAll() {
        lines_.Put("// Saved by SCN output routines\n\n");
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
        lines_.Put("// End of file\n");
        lines_.Finish();
    }

private:
    // Ends a record: false once the file has failed, so the block writers
    // stop early.
    bool EndRecord() { return !out_.Failed(); }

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
        lines_.Open(tag::kWorldInformation);
        lines_.Quoted(tag::kTitle, scene_.title);
        if (!scene_.created_by.empty()) {
            lines_.Open(tag::kCreatedBy);
            Person(*scene_.created_by.front());
            lines_.Close();
        }
        for (const auto& person : scene_.modified_by) {
            lines_.Open(tag::kModifiedBy);
            Person(*person);
            lines_.Close();
        }
        lines_.Quoted(tag::kCopyrightMessage, scene_.copyright_message);
        lines_.Quoted(tag::kUsageRestrictions, scene_.usage_restrictions);
        lines_.Close();
        EndRecord();
    }

    // A missing date word is written "" so that the Date line keeps its two
    // words and reads back.
    void DateWord(const Text& word) { lines_.PutDateWord(word ? std::string_view(*word) : std::string_view()); }

    void Person(const PersonDate& person) {
        lines_.Quoted(tag::kPerson, person.person);
        if (person.date || person.time) {
            lines_.Begin(tag::kDate);
            DateWord(person.date);
            lines_.Put(" ");
            DateWord(person.time);
            lines_.End();
        }
    }

    void WritePalette() {
        const Palette* palette = scene_.palette.get();
        if (!palette || (palette->color_count == 0 && palette->hue_count == 0)) return;
        lines_.Open(tag::kPalette);
        if (palette->color_count != 0) {
            lines_.Open(tag::kColorTable);
            lines_.Decimal(tag::kCount, palette->color_count);
            std::size_t n = Usable(palette->colors, palette->color_count);
            for (std::size_t i = 0; i < n; ++i) lines_.Reals(tag::kColorEntry, (*palette->colors)[i]);
            lines_.Close();
        }
        if (palette->hue_count != 0) {
            lines_.Open(tag::kHueTable);
            lines_.Decimal(tag::kCount, palette->hue_count);
            std::size_t n = Usable(palette->hues, palette->hue_count);
            for (std::size_t i = 0; i < n; ++i) {
                const HueEntry& hue = (*palette->hues)[i];
                lines_.Begin(tag::kHueEntry).PutDecimal(hue.first_index).Put(" ").PutDecimal(hue.last_index).End();
            }
            lines_.Close();
        }
        lines_.Close();
        EndRecord();
    }

    // "Tag { Name { <text> } }", the one-line body of a map reference.
    void MapName(int map_tag, const Text& name) {
        if (name) lines_.Begin(map_tag).PutTag(tag::kName).PutQuoted(*name).Put(" }").End();
    }

    void Maps() {
        for (const auto& map : scene_.maps) {
            if (!map->name || !map->filename) continue;
            // A map is written on one line.
            lines_.Begin(tag::kMap).PutTag(tag::kName).PutQuoted(*map->name).Put(" } ");
            lines_.PutTag(tag::kFilename).PutQuoted(*map->filename).Put(" }").End();
            lines_.Put("\n");
            if (!EndRecord()) return;
        }
    }

    void Materials() {
        const Material defaults;
        for (const auto& m : scene_.materials) {
            lines_.Open(tag::kMaterial);
            lines_.Hex(tag::kIdentifier, WrittenId(m.get()));
            lines_.Quoted(tag::kName, m->name);
            // A mode outside the table is left out, so it reads back as FLAT.
            const std::string_view mode = EnumName(kRenderingModeNames, m->rendering_mode);
            if (m->rendering_mode != defaults.rendering_mode && !mode.empty())
                lines_.Word(tag::kRenderingMode, mode);
            lines_.Decimal(tag::kHue, m->hue, defaults.hue);
            lines_.Reals(tag::kDiffuseColor, m->diffuse_color, defaults.diffuse_color);
            lines_.Reals(tag::kAmbientColor, m->ambient_color, defaults.ambient_color);
            lines_.Reals(tag::kTransparencyColor, m->transparency_color, defaults.transparency_color);
            lines_.Reals(tag::kSpecularColor, m->specular_color, defaults.specular_color);
            lines_.Real(tag::kAlbedo, m->albedo, defaults.albedo);
            lines_.Real(tag::kSpecularExponent, m->specular_exponent, defaults.specular_exponent);
            lines_.Real(tag::kRefractiveIndex, m->refractive_index, defaults.refractive_index);
            lines_.Real(tag::kReflectionBlur, m->reflection_blur, defaults.reflection_blur);
            lines_.Real(tag::kTransparencyFalloff, m->transparency_falloff, defaults.transparency_falloff);
            MapName(tag::kTextureMap, m->texture_map);
            MapName(tag::kBumpMap, m->bump_map);
            MapName(tag::kOpacityMap, m->opacity_map);
            MapName(tag::kReflectionMap, m->reflection_map);
            lines_.Close();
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
            lines_.Open(tag::kMaterialTable);
            if (table->reference_count != 0) lines_.Hex(tag::kIdentifier, WrittenId(table.get()));
            lines_.Hex(tag::kApplicationHandle, table->application_handle, 0);
            lines_.Decimal(tag::kCount, table->count);
            for (long i = 0; i < table->count; ++i) {
                const Material* m = nullptr;
                if (table->materials && static_cast<std::size_t>(i) < table->materials->size())
                    m = (*table->materials)[static_cast<std::size_t>(i)];
                lines_.Hex(tag::kMaterialReference, m ? WrittenId(m) : NullMaterialIdentifier());
            }
            lines_.Close();
            if (!EndRecord()) return;
        }
    }

    void Shapes() {
        for (const auto& shape : scene_.shapes) {
            const Shape& s = *shape;
            lines_.Open(tag::kShape);
            lines_.Real(tag::kLodSize, s.lod_size, 0);
            // A LOD_replaces naming its own shape names nothing else: the
            // line would come before the Identifier it points at.
            if (s.lod_replaces && s.lod_replaces != &s)
                lines_.Hex(tag::kLodReplaces, WrittenId(s.lod_replaces));
            if (WritesIdentifier(s)) lines_.Hex(tag::kIdentifier, WrittenId(&s));
            lines_.Quoted(tag::kName, s.name);
            lines_.Flag(tag::kIsConvex, s.is_convex != 0, false);
            lines_.Hex(tag::kApplicationHandle, s.application_handle, 0);
            bool box = false;
            for (f32 v : s.bounding_box) box = box || v != 0;
            if (box) {
                lines_.Begin(tag::kBoundingBox);
                for (int i = 0; i < 6; ++i) {
                    if (i) lines_.Put(" ");
                    lines_.PutReal(s.bounding_box[i]);
                }
                lines_.End();
            }
            if (s.material_table) lines_.Hex(tag::kUsesMaterialTable, WrittenId(s.material_table));
            if (s.vertices) {
                // The Count always matches the Vertex blocks below it.
                std::size_t n = Usable(s.vertices, s.vertex_count);
                lines_.Open(tag::kVertexList);
                lines_.Decimal(tag::kCount, static_cast<long>(n));
                for (std::size_t i = 0; i < n; ++i) {
                    WriteVertex((*s.vertices)[i]);
                    if (!EndRecord()) return;
                }
                lines_.Close();
            }
            if (s.facets) {
                std::size_t n = Usable(s.facets, s.facet_count);
                lines_.Open(tag::kFacetList);
                lines_.Decimal(tag::kCount, static_cast<long>(n));
                for (std::size_t i = 0; i < n; ++i) {
                    WriteFacet((*s.facets)[i]);
                    if (!EndRecord()) return;
                }
                lines_.Close();
            }
            lines_.Close();
            if (!EndRecord()) return;
        }
    }

    void WriteVertex(const Vertex& v) {
        lines_.Open(tag::kVertex);
        lines_.Reals(tag::kPoint3d, v.point);
        lines_.Reals(tag::kNormal3d, v.normal, Float3{});
        lines_.Reals(tag::kColor, v.color, Float3{});
        lines_.Hex(tag::kApplicationHandle, v.application_handle, 0);
        lines_.Close();
    }

    void WriteFacet(const Facet& f) {
        lines_.Open(tag::kFacet);
        if (f.reference_count != 0) lines_.Hex(tag::kIdentifier, WrittenId(&f));
        lines_.Flag(tag::kIsDoublesided, f.is_doublesided != 0, false);
        lines_.Flag(tag::kIsInterior, f.is_interior != 0, false);
        if (f.base_facet) lines_.Hex(tag::kBaseFacet, WrittenId(f.base_facet));
        lines_.Decimal(tag::kFrontMaterial, f.front_material, 0);
        // A missing Back_material reads back as the front one, so a back
        // material of 0 behind a non-zero front is written as well.
        if (f.back_material != 0 || f.front_material != 0)
            lines_.Decimal(tag::kBackMaterial, f.back_material);
        lines_.Reals(tag::kNormal3d, f.normal, Float3{});
        lines_.Hex(tag::kApplicationHandle, f.application_handle, 0);
        if (f.vertex_index_count != 0 && f.vertex_indices) {
            lines_.Open(tag::kVertexData);
            lines_.Decimal(tag::kCount, f.vertex_index_count);
            std::size_t n = Usable(f.vertex_indices, f.vertex_index_count);
            for (std::size_t i = 0; i < n; ++i)
                lines_.NestedDecimal(tag::kVertexInfo, tag::kIndex, (*f.vertex_indices)[i]);
            lines_.Close();
        }
        lines_.Close();
    }

    void Objects() {
        const SceneObject defaults;
        for (const auto& object : scene_.objects) {
            const SceneObject& o = *object;
            if (o.reference_count == 0 && !o.shape) continue;
            lines_.Open(tag::kObject);
            lines_.Quoted(tag::kName, o.name);
            if (o.reference_count != 0) lines_.Hex(tag::kIdentifier, WrittenId(&o));
            if (o.shape) lines_.Hex(tag::kInstanceOfShape, WrittenId(o.shape));
            lines_.Reals(tag::kScaledBy, o.scale, defaults.scale);
            if (o.material_table) lines_.Hex(tag::kUsesMaterialTable, WrittenId(o.material_table));
            lines_.Reals(tag::kLocation, o.location, defaults.location);
            lines_.Reals(tag::kRotation, o.rotation, defaults.rotation);
            if (o.attached_to) lines_.Hex(tag::kAttachedTo, WrittenId(o.attached_to));
            if (o.contained_within) lines_.Hex(tag::kContainedWithin, WrittenId(o.contained_within));
            lines_.Flag(tag::kIsInvisible, o.is_invisible != 0, false);
            lines_.Decimal(tag::kLayer, o.layer, defaults.layer);
            lines_.Quoted(tag::kText, o.text);
            if (o.facet_behind) lines_.Hex(tag::kFacetBehind, WrittenId(o.facet_behind));
            lines_.Hex(tag::kApplicationHandle, o.application_handle, 0);
            lines_.Close();
            if (!EndRecord()) return;
        }
    }

    void Lights() {
        const Light defaults;
        for (const auto& light : scene_.lights) {
            const Light& l = *light;
            lines_.Open(tag::kLight);
            lines_.Quoted(tag::kName, l.name);
            lines_.Hex(tag::kApplicationHandle, l.application_handle, 0);
            // A type outside the table is left out, so it reads back as DIRECTIONAL.
            const std::string_view type = EnumName(kLightTypeNames, l.type);
            if (l.type != defaults.type && !type.empty()) lines_.Word(tag::kType, type);
            if (l.associated_with) lines_.Hex(tag::kAssociatedWith, WrittenId(l.associated_with));
            lines_.Reals(tag::kColor, l.color, defaults.color);
            lines_.Real(tag::kHotspot, l.hotspot, defaults.hotspot);
            lines_.Real(tag::kFalloff, l.falloff, defaults.falloff);
            if (l.is_on == 0) lines_.Flag(tag::kIsOn, false);
            lines_.Flag(tag::kCastsShadows, l.casts_shadows != 0, false);
            lines_.Close();
            if (!EndRecord()) return;
        }
    }

    void Cameras() {
        const Camera defaults;
        for (const auto& camera : scene_.cameras) {
            const Camera& c = *camera;
            lines_.Open(tag::kCamera);
            lines_.Quoted(tag::kName, c.name);
            lines_.Hex(tag::kApplicationHandle, c.application_handle, 0);
            // Always written: a missing line reads back as 45, which would
            // turn a field of view of 0 into 45.
            lines_.Real(tag::kFieldOfView, c.field_of_view);
            lines_.Real(tag::kAspectRatio, c.aspect_ratio, defaults.aspect_ratio);
            if (c.associated_with) lines_.Hex(tag::kAssociatedWith, WrittenId(c.associated_with));
            // A projection outside the table is left out: it reads back as PERSPECTIVE.
            const std::string_view projection = EnumName(kProjectionTypeNames, c.projection_type);
            if (c.projection_type != defaults.projection_type && !projection.empty())
                lines_.Word(tag::kProjectionType, projection);
            lines_.Close();
            if (!EndRecord()) return;
        }
    }

    void Sounds() {
        for (const auto& sound : scene_.sounds) {
            const Sound& s = *sound;
            lines_.Open(tag::kSound);
            lines_.Quoted(tag::kName, s.name);
            lines_.Hex(tag::kApplicationHandle, s.application_handle, 0);
            if (s.associated_with) lines_.Hex(tag::kAssociatedWith, WrittenId(s.associated_with));
            if (s.is_on == 0) lines_.Flag(tag::kIsOn, false);
            // Always written: a missing line reads back as 1, which would
            // turn a silent sound into a full-volume one.
            lines_.Real(tag::kVolume, s.volume);
            lines_.Quoted(tag::kSampleName, s.sample_name);
            lines_.Close();
            if (!EndRecord()) return;
        }
    }

    void WriteWorldAttributes() {
        const WorldAttributes* w = scene_.world_attributes.get();
        if (!w) return;
        const WorldAttributes defaults;
        lines_.Open(tag::kWorldAttributes);
        lines_.Reals(tag::kGravityVector, w->gravity_vector, Float3{});
        lines_.Reals(tag::kAmbientLight, w->ambient_light, Float3{});
        lines_.Flag(tag::kHasHorizon, w->has_horizon != 0);
        lines_.Reals(tag::kSkyColor, w->sky_color, Float3{});
        lines_.Reals(tag::kGroundColor, w->ground_color, Float3{});
        lines_.Reals(tag::kFogColor, w->fog_color, Float3{});
        lines_.Real(tag::kScale, w->scale, defaults.scale);
        lines_.Close();
        EndRecord();
    }

    common::OutputFile& out_;
    const SceneData& scene_;
    SceneFileLines lines_{out_};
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
