// Scene to glTF 2.0.  Shapes become meshes, objects nodes, attachments the
// node hierarchy, cameras and lights glTF cameras and KHR_lights_punctual
// lights; what glTF cannot say rides along in extras (gltf_records.h).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>
#include <map>
#include <sstream>
#include <unordered_map>

#include "common/output_file.h"
#include "common/version.h"
#include "convert/convert.h"
#include "convert/convert_util.h"
#include "convert/gltf_records.h"

namespace convert {

namespace {

using namespace records;
using scene::Float3;

constexpr double kPi = std::numbers::pi;
constexpr double kUnit = 0.01;  // one world unit is one centimetre

// Maps an element's address to its position in the list. Other scene structures refer to elements
// by pointer, and the exported records need numbers instead. The map is valid only as long as the
// list keeps its elements.
template <typename T>
std::unordered_map<const T*, int> IndexOf(const scene::List<T>& list) {
    std::unordered_map<const T*, int> index;
    for (std::size_t i = 0; i < list.size(); ++i) index.emplace(list[i].get(), static_cast<int>(i));
    return index;
}

// Gives -1 both for null and for a pointer that is not in the list, so a reference to something
// outside the scene becomes "none" instead of failing. Callers that use `at` on the same maps
// throw in that case. The result is a double because the records store numbers as doubles.
template <typename T>
double IndexIn(const std::unordered_map<const T*, int>& index, const T* p) {
    if (!p) return -1;
    auto it = index.find(p);
    return it == index.end() ? -1 : it->second;
}

// Puts a record under the single key `kKey`, so the extras made here stay apart from any other
// extras in the file.
Value Wrap(Object record) { return Value(Object{{kKey, Value(std::move(record))}}); }

// glTF colour factors are linear, while scene colours are display values, so they are converted
// component by component.
std::vector<double> LinearColour(const Float3& c) {
    return {DisplayToLinear(c.x), DisplayToLinear(c.y), DisplayToLinear(c.z)};
}

// Builds one model from one scene and is used once, because Build moves the results out of the
// members. It keeps references to the scene and the source string, which must outlive it. The
// index maps are filled first, then materials, objects with their meshes, and lights and cameras;
// the scene's own record comes last because it collects what the earlier steps left over.
class Exporter {
public:
    Exporter(const scene::SceneData& scene, const std::string& source) : scene_(scene), source_(source) {}

    tinygltf::Model Build();

private:
    void SceneRecords(Object& o);
    void Materials();
    int MaterialFor(const scene::Material* m, bool two_sided);
    Object ShapeRecord(const scene::Shape& shape, const std::vector<bool>& drawn_vertex);
    int MeshFor(const scene::Shape& shape, const scene::MaterialTable* table);
    int Accessor(const void* data, std::size_t count, int component, int type, int target,
                 const float* min = nullptr, const float* max = nullptr);
    void Objects(std::vector<int>& roots);
    void LightsAndCameras(std::vector<int>& roots);

    const scene::SceneData& scene_;
    const std::string& source_;
    tinygltf::Model model_;
    // The only binary buffer, holding geometry and packed shape records. Views refer to it by
    // offset, so it may be moved in memory as it grows.
    std::vector<std::uint8_t> buffer_;
    std::unordered_map<const scene::Material*, int> material_index_;
    std::unordered_map<const scene::MaterialTable*, int> table_index_;
    std::unordered_map<const scene::Shape*, int> shape_index_;
    std::unordered_map<const scene::SceneObject*, int> object_index_;
    // Maps a material index, with -1 for none, to its two-sided copy in the model. One-sided
    // requests return before they reach this map, so the flag in its keys is true.
    std::map<std::pair<int, bool>, int> material_variant_;
    // Keyed by shape and table together, since the same shape drawn with another table needs other
    // materials. A value of -1 is kept too, and means the pair draws nothing.
    std::map<std::pair<const scene::Shape*, const scene::MaterialTable*>, int> meshes_;
    // Only the presence of a key matters: it marks shapes whose record has been written, so a
    // shape with several meshes is recorded once.
    std::unordered_map<const scene::Shape*, bool> shape_recorded_;
    std::vector<int> object_node_;  // node of each object
    Value::Array loose_shapes_;      // records of shapes that no mesh carries
};

tinygltf::Model Exporter::Build() {
    material_index_ = IndexOf(scene_.materials);
    table_index_ = IndexOf(scene_.material_tables);
    shape_index_ = IndexOf(scene_.shapes);
    object_index_ = IndexOf(scene_.objects);

    // Room for every shape's corners (position and normal) and triangles,
    // so the buffer is not copied as it grows.
    std::size_t bytes = 0;
    // A corner takes 24 bytes (six floats) and a triangle 12 (three indices); n corners make n - 2
    // triangles. A square needs 4 * 24 + 2 * 12 = 120 bytes. The shape records go into the same
    // buffer and are not counted, so it can still grow past this.
    for (const auto& shape : scene_.shapes)
        if (shape->facets)
            for (const scene::Facet& f : *shape->facets)
                if (f.vertex_index_count >= 3)
                    bytes += static_cast<std::size_t>(f.vertex_index_count) * 24 + static_cast<std::size_t>(f.vertex_index_count - 2) * 12;
    buffer_.reserve(bytes);

    model_.asset.version = "2.0";
    model_.asset.generator = std::string("scnworld ") + common::kVersion;
    // Must come before the objects: meshes refer to materials by index, and the two-sided copies
    // are made from the finished entries.
    Materials();

    std::vector<int> roots;
    Objects(roots);
    // Needs the object nodes made just above, because lights and cameras can hang from them.
    LightsAndCameras(roots);
    // Shapes that no object instances still travel, as meshes of their own.
    for (const auto& shape : scene_.shapes)
        if (!shape_recorded_.count(shape.get())) MeshFor(*shape, shape->material_table);

    tinygltf::Node root;
    root.name = "scnworld";
    // glTF measures in metres, so one scale on the top node converts the whole scene and the
    // vertices keep their world units: 250 units become 2.5 metres.
    root.scale = {kUnit, kUnit, kUnit};
    root.children = roots;
    Object unit{{"unit", Value(kUnit)}};
    root.extras = Wrap(std::move(unit));
    model_.nodes.push_back(std::move(root));

    tinygltf::Scene gscene;
    gscene.name = scene_.title ? DisplayName(*scene_.title) : "scene";
    // The root node was pushed last, so it has the last index; any node added between the two
    // steps would break this.
    gscene.nodes = {static_cast<int>(model_.nodes.size()) - 1};
    Object o;
    // Runs after all meshes are made, because MeshFor fills `loose_shapes_`, which this writes
    // out.
    SceneRecords(o);
    gscene.extras = Wrap(std::move(o));
    model_.scenes.push_back(std::move(gscene));
    model_.defaultScene = 0;

    // glTF does not allow a buffer of zero length, so a scene without shapes gets none. All views
    // refer to buffer 0, which is this one.
    if (!buffer_.empty()) {
        tinygltf::Buffer buffer;
        buffer.data = std::move(buffer_);
        model_.buffers.push_back(std::move(buffer));
    }
    // glTF wants an extension listed only if the file uses it.
    if (!model_.lights.empty()) model_.extensionsUsed.push_back("KHR_lights_punctual");
    // After this the exporter's model is empty, so Build cannot be called a second time.
    return std::move(model_);
}

void Exporter::SceneRecords(Object& o) {
    o["version"] = Value(1);
    o["source"] = Text(source_);
    if (scene_.palette) {
        const scene::Palette& p = *scene_.palette;
        Object po;
        po["colorCount"] = Value(double{static_cast<double>(p.color_count)});
        po["hueCount"] = Value(static_cast<double>(p.hue_count));
        // A list that is missing and a list that is empty are kept apart: the key is written only
        // if the list exists, whatever its length.
        if (p.colors) {
            Value::Array colours;
            for (const Float3& c : *p.colors) colours.push_back(Triple(c));
            po["colors"] = Value(std::move(colours));
        }
        if (p.hues) {
            Value::Array hues;
            for (const scene::HueEntry& h : *p.hues)
                hues.push_back(Value(Value::Array{Value(double{static_cast<double>(h.first_index)}),
                                                  Value(double{static_cast<double>(h.last_index)})}));
            po["hues"] = Value(std::move(hues));
        }
        o["palette"] = Value(std::move(po));
    }
    Value::Array maps;
    for (const auto& m : scene_.maps) {
        Object mo;
        PutText(mo, "name", m->name);
        PutText(mo, "filename", m->filename);
        maps.push_back(Value(std::move(mo)));
    }
    // An empty collection leaves its key out altogether; the lists below follow the same rule.
    if (!maps.empty()) o["maps"] = Value(std::move(maps));

    Value::Array tables;
    for (const auto& t : scene_.material_tables) {
        Object to;
        PutText(to, "name", t->name);
        PutNumber(to, "handle", t->application_handle, 0);
        to["count"] = Value(static_cast<double>(t->count));
        // Entries are given twice, by the material's identifier and by its place in the scene's
        // list. An empty slot is -1 in both, so the slots keep their positions.
        if (t->materials) {
            Value::Array entries;
            for (const scene::Material* m : *t->materials)
                entries.push_back(Value(m ? static_cast<double>(m->identifier) : -1.0));
            to["materials"] = Value(std::move(entries));
            Value::Array which;
            for (const scene::Material* m : *t->materials) which.push_back(Value(IndexIn(material_index_, m)));
            to["materialIndex"] = Value(std::move(which));
        }
        PutNumber(to, "refs", t->reference_count, 0);
        PutNumber(to, "id", t->identifier, 0);
        tables.push_back(Value(std::move(to)));
    }
    if (!tables.empty()) o["materialTables"] = Value(std::move(tables));
    // Holds the shapes for which no mesh was made when they were first met; those with a mesh
    // carry their record there.
    if (!loose_shapes_.empty()) o["shapes"] = Value(Value::Array(loose_shapes_));

    Value::Array sounds;
    for (const auto& s : scene_.sounds) {
        Object so;
        PutText(so, "name", s->name);
        PutNumber(so, "handle", s->application_handle, 0);
        PutNumber(so, "associatedWith", IndexIn(object_index_, s->associated_with), -1);
        PutNumber(so, "on", s->is_on, 1);
        PutNumber(so, "volume", double{s->volume}, 1.0);
        PutText(so, "sample", s->sample_name);
        sounds.push_back(Value(std::move(so)));
    }
    if (!sounds.empty()) o["sounds"] = Value(std::move(sounds));

    if (scene_.world_attributes) {
        const scene::WorldAttributes& w = *scene_.world_attributes;
        Object wo;
        PutTriple(wo, "gravity", w.gravity_vector, {});
        PutTriple(wo, "ambient", w.ambient_light, {});
        PutNumber(wo, "horizon", w.has_horizon, 1);
        PutTriple(wo, "sky", w.sky_color, {});
        PutTriple(wo, "ground", w.ground_color, {});
        PutTriple(wo, "fog", w.fog_color, {});
        PutNumber(wo, "scale", double{w.scale}, 1.0);
        o["worldAttributes"] = Value(std::move(wo));
    }
    // Shared by the creators and the modifiers, which have the same fields.
    auto people = [](const scene::List<scene::PersonDate>& list) {
        Value::Array out;
        for (const auto& p : list) {
            Object po;
            PutText(po, "person", p->person);
            PutText(po, "date", p->date);
            PutText(po, "time", p->time);
            PutText(po, "comment", p->comment);
            out.push_back(Value(std::move(po)));
        }
        return out;
    };
    if (!scene_.created_by.empty()) o["createdBy"] = Value(people(scene_.created_by));
    if (!scene_.modified_by.empty()) o["modifiedBy"] = Value(people(scene_.modified_by));
    PutText(o, "title", scene_.title);
    PutText(o, "copyright", scene_.copyright_message);
    PutText(o, "usage", scene_.usage_restrictions);
}

// Pushes one glTF material per scene material in list order, so that an index from
// `material_index_` is also the index in the model. Anything added to the model's materials before
// this loop would shift them all.
void Exporter::Materials() {
    for (const auto& mp : scene_.materials) {
        const scene::Material& m = *mp;
        tinygltf::Material g;
        if (m.name) g.name = DisplayName(*m.name);
        std::vector<double> colour = LinearColour(ShownColour(m));
        // The alpha of 0.5 takes effect only together with the BLEND mode set below; in glTF's
        // default mode alpha is ignored.
        colour.push_back(IsGlass(m) ? 0.5 : 1.0);
        g.pbrMetallicRoughness.baseColorFactor = colour;
        g.pbrMetallicRoughness.metallicFactor = IsMetal(m) ? 1.0 : 0.0;
        // The glTF factors are only an approximate look, with metal and glass made smoother than
        // the rest. The exact scene values travel in the record that follows.
        g.pbrMetallicRoughness.roughnessFactor = IsMetal(m) || IsGlass(m) ? 0.3 : 0.8;
        if (IsGlass(m)) g.alphaMode = "BLEND";

        Object r;
        PutText(r, "name", m.name);
        PutNumber(r, "renderingMode", m.rendering_mode, scene::kFlat);
        PutNumber(r, "hue", m.hue, -1);
        PutNumber(r, "albedo", double{m.albedo}, double{0.5f});
        PutTriple(r, "diffuse", m.diffuse_color, {});
        PutTriple(r, "ambient", m.ambient_color, {});
        PutTriple(r, "transparency", m.transparency_color, {});
        PutTriple(r, "specular", m.specular_color, {});
        PutNumber(r, "specularExponent", double{m.specular_exponent}, 0);
        PutNumber(r, "refractiveIndex", double{m.refractive_index}, 0);
        PutText(r, "textureMap", m.texture_map);
        PutText(r, "bumpMap", m.bump_map);
        PutText(r, "opacityMap", m.opacity_map);
        PutText(r, "reflectionMap", m.reflection_map);
        PutNumber(r, "reflectionBlur", double{m.reflection_blur}, 0);
        PutNumber(r, "transparencyFalloff", double{m.transparency_falloff}, 0);
        r["id"] = Value(static_cast<double>(m.identifier));
        Object wrapped{{"material", Value(std::move(r))}};
        g.extras = Wrap(std::move(wrapped));
        model_.materials.push_back(std::move(g));
    }
}

// The glTF material for facets of material `m` (null: none), one- or
// two-sided: the material itself, or a two-sided copy made on first use.
int Exporter::MaterialFor(const scene::Material* m, bool two_sided) {
    // Throws if the material is not in the scene's own list, unlike IndexIn.
    const int index = m ? material_index_.at(m) : -1;
    // A one-sided request needs no copy. With no material this returns -1, which leaves the
    // primitive to glTF's default material.
    if (!two_sided) return index;
    // The 0 is a placeholder that is replaced below, once the new material's index is known. Later
    // requests for the same material find the entry and share the copy.
    auto [it, added] = material_variant_.try_emplace({index, two_sided}, 0);
    if (added) {
        // Taken as a copy, not a reference, because the push_back below may move the vector's
        // elements.
        tinygltf::Material g = index >= 0 ? model_.materials[static_cast<std::size_t>(index)] : tinygltf::Material();
        // glTF's default material is one-sided, so facets without a material need a real one to
        // carry the flag. The metallic factor is set because its glTF default is 1, which would
        // make them look like metal.
        if (index < 0) {
            g.name = "double-sided";
            g.pbrMetallicRoughness.metallicFactor = 0;
        }
        g.doubleSided = true;
        // Replaces the extras copied from the source material, so that the full record is not
        // repeated. `variantOf` names the source's index, or -1 if there was no material.
        Object v{{"variantOf", Value(double{static_cast<double>(index)})}};
        g.extras = Wrap(std::move(v));
        it->second = static_cast<int>(model_.materials.size());
        model_.materials.push_back(std::move(g));
    }
    return it->second;
}

int Exporter::Accessor(const void* data, std::size_t count, int component, int type, int target,
                       const float* min, const float* max) {
    // Serves only triples and single values, and both component types used here, float and 32-bit
    // integer, take 4 bytes. Three corner positions thus take 3 * 3 * 4 = 36 bytes. Sizes that are
    // multiples of 4 also keep the offsets aligned as glTF requires.
    const std::size_t components = type == TINYGLTF_TYPE_VEC3 ? 3 : 1;
    const std::size_t bytes = count * components * 4;
    tinygltf::BufferView view;
    view.buffer = 0;
    // The offset is the size before the buffer grows, so it must be taken ahead of the resize.
    // `data` must not point into the buffer, because the resize may move it.
    view.byteOffset = buffer_.size();
    view.byteLength = bytes;
    view.target = target;
    buffer_.resize(buffer_.size() + bytes);
    std::memcpy(buffer_.data() + view.byteOffset, data, bytes);
    model_.bufferViews.push_back(view);

    tinygltf::Accessor a;
    a.bufferView = static_cast<int>(model_.bufferViews.size()) - 1;
    a.componentType = component;
    a.type = type;
    a.count = count;
    // glTF requires the bounds for positions, and MeshFor passes them only there. Three values are
    // read from both pointers, so they suit triples only.
    if (min && max) {
        a.minValues = {min[0], min[1], min[2]};
        a.maxValues = {max[0], max[1], max[2]};
    }
    model_.accessors.push_back(std::move(a));
    return static_cast<int>(model_.accessors.size()) - 1;
}

// Everything about a shape that its mesh cannot say: the shape's fields, and
// per vertex and per facet the values glTF has no room for, packed as words.
Object Exporter::ShapeRecord(const scene::Shape& shape, const std::vector<bool>& drawn_vertex) {
    Object r;
    r["index"] = Value(static_cast<double>(shape_index_.at(&shape)));
    PutText(r, "name", shape.name);
    PutNumber(r, "lodSize", double{shape.lod_size}, 0);
    PutNumber(r, "lodReplaces", IndexIn(shape_index_, shape.lod_replaces), -1);
    PutNumber(r, "convex", shape.is_convex, 0);
    PutNumber(r, "handle", shape.application_handle, 0);
    // A box of nothing but zeros counts as not set and is left out.
    bool box = false;
    for (float b : shape.bounding_box) box = box || b != 0;
    if (box) {
        Value::Array values;
        for (float b : shape.bounding_box) values.push_back(Number(b));
        r["boundingBox"] = Value(std::move(values));
    }
    PutNumber(r, "table", IndexIn(table_index_, shape.material_table), -1);
    PutNumber(r, "refs", shape.reference_count, 0);
    PutNumber(r, "id", shape.identifier, 0);

    // The order of the words is the format: the vertex count, the length of the vertex list or -1
    // if there is none, the vertices, and then the same for facets. Counts and list lengths are
    // stored apart because they may differ. A reader has to take the words in exactly this order.
    Words words;
    words.PutInt(shape.vertex_count);
    words.PutInt(shape.vertices ? static_cast<long>(shape.vertices->size()) : -1);
    if (shape.vertices) {
        for (std::size_t i = 0; i < shape.vertices->size(); ++i) {
            const scene::Vertex& v = (*shape.vertices)[i];
            const bool finite = std::isfinite(v.point.x) && std::isfinite(v.point.y) && std::isfinite(v.point.z);
            // The position of a drawn, finite vertex can be had from the mesh, so it is not
            // repeated. One that is not drawn, or that the mesh shows with a component replaced by
            // zero, is kept here unchanged.
            const bool position = i >= drawn_vertex.size() || !drawn_vertex[i] || !finite;
            // The flag bits say which fields follow: 1 normal, 2 colour, 4 handle, 8 position. A
            // drawn, finite vertex with a colour, no normal and no handle has flags 2, and only
            // the colour follows the flag word.
            const std::uint32_t flags = (v.normal == Float3{} ? 0u : 1u) | (v.color == Float3{} ? 0u : 2u) |
                                        (v.application_handle ? 4u : 0u) | (position ? 8u : 0u);
            words.Put(flags);
            if (flags & 1) words.PutTriple(v.normal);
            if (flags & 2) words.PutTriple(v.color);
            if (flags & 4) words.Put(v.application_handle);
            if (flags & 8) words.PutTriple(v.point);
        }
    }
    words.PutInt(shape.facet_count);
    words.PutInt(shape.facets ? static_cast<long>(shape.facets->size()) : -1);
    if (shape.facets) {
        for (const scene::Facet& f : *shape.facets) {
            // Bits 1 and 2 are values in themselves. The others announce a field that follows: 4
            // the base facet, 8 the normal, 16 the handle, 32 the index list, 64 the reference
            // count and 128 the identifier. The fields are not written in bit order, since the
            // index list comes last.
            const std::uint32_t flags = (f.is_doublesided ? 1u : 0u) | (f.is_interior ? 2u : 0u) |
                                        (f.base_facet ? 4u : 0u) | (f.normal == Float3{} ? 0u : 8u) |
                                        (f.application_handle ? 16u : 0u) | (f.vertex_indices ? 32u : 0u) |
                                        (f.reference_count ? 64u : 0u) | (f.identifier ? 128u : 0u);
            words.Put(flags);
            words.PutInt(f.front_material);
            words.PutInt(f.back_material);
            // The base facet is stored by its identifier, not by its place in the list.
            if (flags & 4) words.Put(f.base_facet->identifier);
            if (flags & 8) words.PutTriple(f.normal);
            if (flags & 16) words.Put(f.application_handle);
            if (flags & 64) words.PutInt(f.reference_count);
            if (flags & 128) words.Put(f.identifier);
            // Written whether or not there is an index list, as the count is a field of its own
            // and need not match the list's length.
            words.PutInt(f.vertex_index_count);
            if (flags & 32) {
                words.PutInt(static_cast<long>(f.vertex_indices->size()));
                for (scene::i16 index : *f.vertex_indices) words.PutInt(index);
            }
        }
    }
    // The words travel in the binary buffer, in a view of their own; the
    // record names the view with its length and hash, so a file whose
    // buffers another tool rewrote is not misread.
    const std::vector<std::uint8_t>& bytes = words.Bytes();
    // No target is set, because the view holds neither vertex data nor indices. It is never empty:
    // even a shape without vertices and facets writes its two counts and two lengths.
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = buffer_.size();
    view.byteLength = bytes.size();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    model_.bufferViews.push_back(view);
    r["dataView"] = Value(static_cast<double>(model_.bufferViews.size() - 1));
    r["dataLength"] = Value(static_cast<double>(bytes.size()));
    r["dataHash"] = Value(HashText(bytes.data(), bytes.size()));
    return r;
}

// The mesh of `shape` with materials from `table`, made on first use; -1
// when the shape draws nothing (its record then travels with the scene).
int Exporter::MeshFor(const scene::Shape& shape, const scene::MaterialTable* table) {
    // Finds earlier results of -1 as well, so a shape that draws nothing is not examined again.
    auto found = meshes_.find({&shape, table});
    if (found != meshes_.end()) return found->second;

    // A group is the facets that share a material and sidedness, and becomes one primitive. The
    // loop below follows facets, index lists and vertices without checks, so it depends on the
    // groups holding only facets that can be drawn.
    const FacetGroups groups = GroupFacets(shape, table);
    const std::size_t held = shape.vertices ? shape.vertices->size() : 0;
    // Marks the vertices that the mesh shows; ShapeRecord uses it to decide whose positions it
    // must store.
    std::vector<bool> drawn(held, false);
    tinygltf::Mesh mesh;
    if (shape.name) mesh.name = DisplayName(*shape.name);
    // One vertex per facet corner, group after group, in one position and
    // one normal accessor for the mesh; each primitive indexes its range.
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // per group: first index, count
    // The zeros are never used as bounds: the first corner replaces them through the
    // `positions.empty()` tests below. Otherwise a mesh far from the origin would get bounds that
    // reach back to it.
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (std::size_t g = 0; g < groups.material.size(); ++g) {
        const std::size_t first = indices.size();
        for (std::size_t fi : groups.facets[g]) {
            const scene::Facet& f = (*shape.facets)[fi];
            const auto& ids = *f.vertex_indices;
            const std::size_t n = static_cast<std::size_t>(f.vertex_index_count);
            // The flat normal of the mirrored polygon (Newell's method).
            double nx = 0, ny = 0, nz = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const Float3& a = (*shape.vertices)[static_cast<std::size_t>(ids[k])].point;
                const Float3& b = (*shape.vertices)[static_cast<std::size_t>(ids[(k + 1) % n])].point;
                // Negating z mirrors the scene's axes into glTF's, and the flat normal has to be
                // that of the mirrored points. For (0,0,0), (1,0,0), (0,1,0) the three edges add
                // 0, 1 and 0 to nz, so the normal is (0,0,1).
                const double ay = a.y, az = -double{a.z}, by = b.y, bz = -double{b.z};
                nx += (ay - by) * (az + bz);
                ny += (az - bz) * (double{a.x} + b.x);
                nz += (double{a.x} - b.x) * (ay + by);
            }
            double len = std::sqrt(nx * nx + ny * ny + nz * nz);
            // A facet without area, or with infinite or undefined coordinates, has no direction,
            // so it gets the unit vector along y. The negated test also catches a length that is
            // not a number.
            if (!(len > 0) || !std::isfinite(len)) nx = 0, ny = 1, nz = 0, len = 1;
            // Positions and normals grow by three floats per corner in step, so a third of the
            // size is the index of this facet's first corner.
            const auto base = static_cast<std::uint32_t>(positions.size() / 3);
            std::vector<std::array<double, 3>> outline;
            // Triangles need no outline, because they skip the triangulation.
            if (n > 3) outline.reserve(n);
            for (std::size_t k = 0; k < n; ++k) {
                const auto vi = static_cast<std::size_t>(ids[k]);
                drawn[vi] = true;
                const scene::Vertex& v = (*shape.vertices)[vi];
                // glTF holds finite positions only; the record keeps others.
                auto shown = [](float c) { return std::isfinite(c) ? c : 0.0f; };
                const float p[3] = {shown(v.point.x), shown(v.point.y), -shown(v.point.z)};
                for (int c = 0; c < 3; ++c) {
                    // The corner is inserted only after this loop, so `positions` stays empty for
                    // all three components of the very first corner.
                    if (positions.empty() || p[c] < lo[c]) lo[c] = p[c];
                    if (positions.empty() || p[c] > hi[c]) hi[c] = p[c];
                }
                positions.insert(positions.end(), p, p + 3);
                if (n > 3) outline.push_back({p[0], p[1], p[2]});
                // Computed in double so that the squares of large or tiny floats neither overflow
                // nor vanish: 1e30 squared does not fit a float.
                const double vl = std::sqrt(double{v.normal.x} * v.normal.x + double{v.normal.y} * v.normal.y +
                                            double{v.normal.z} * v.normal.z);
                // A vertex without a usable normal takes the facet's flat one. This is why corners
                // are not shared: the same vertex may need a different normal in each facet around
                // it. The z component is mirrored like the position.
                if (vl > 0 && std::isfinite(vl)) {
                    normals.push_back(static_cast<float>(v.normal.x / vl));
                    normals.push_back(static_cast<float>(v.normal.y / vl));
                    normals.push_back(static_cast<float>(-v.normal.z / vl));
                } else {
                    normals.push_back(static_cast<float>(nx / len));
                    normals.push_back(static_cast<float>(ny / len));
                    normals.push_back(static_cast<float>(nz / len));
                }
            }
            if (n == 3) {
                indices.insert(indices.end(), {base, base + 1, base + 2});
            } else {
                // Triangulate counts from the start of the outline, so its numbers are shifted by
                // `base`: with a base of 6, corner 2 of this facet is index 8.
                for (std::uint32_t k : Triangulate(outline)) indices.push_back(base + k);
            }
        }
        // Counts indices, not triangles, as glTF's accessors do.
        ranges.emplace_back(first, indices.size() - first);
    }
    // With no groups there are no accessors and no primitives, and the shape is treated below as
    // drawing nothing.
    if (!ranges.empty()) {
        const std::size_t count = positions.size() / 3;
        const int position = Accessor(positions.data(), count, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                      TINYGLTF_TARGET_ARRAY_BUFFER, lo, hi);
        const int normal = Accessor(normals.data(), count, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                    TINYGLTF_TARGET_ARRAY_BUFFER);
        const int all = Accessor(indices.data(), indices.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                 TINYGLTF_TYPE_SCALAR, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        const int view = model_.accessors[static_cast<std::size_t>(all)].bufferView;
        for (std::size_t g = 0; g < ranges.size(); ++g) {
            int index = all;
            // A single group uses the accessor over all indices as it is. With several, the first
            // group narrows that accessor to its own range and the others get copies with a new
            // offset and count. For groups of two triangles and one, the 9 indices split into
            // offset 0 with count 6, and offset 24 with count 3.
            if (ranges.size() > 1) {
                if (g > 0) {
                    model_.accessors.push_back(model_.accessors[static_cast<std::size_t>(all)]);
                    index = static_cast<int>(model_.accessors.size()) - 1;
                }
                // The reference is taken after the push_back above, which may have moved the
                // accessors.
                tinygltf::Accessor& a = model_.accessors[static_cast<std::size_t>(index)];
                a.bufferView = view;
                a.byteOffset = ranges[g].first * 4;
                a.count = ranges[g].second;
            }
            tinygltf::Primitive prim;
            prim.mode = TINYGLTF_MODE_TRIANGLES;
            prim.attributes["POSITION"] = position;
            prim.attributes["NORMAL"] = normal;
            prim.indices = index;
            prim.material = MaterialFor(groups.material[g], groups.double_sided[g]);
            mesh.primitives.push_back(std::move(prim));
        }
    }

    // Goes into the extras of any mesh that is made, so a second mesh of a shape, which has no
    // record, can still be matched with its shape and table.
    Object r{{"shape", Value(static_cast<double>(shape_index_.at(&shape)))},
             {"table", Value(IndexIn(table_index_, table))}};
    const bool first = !shape_recorded_.count(&shape);
    if (first) {
        shape_recorded_[&shape] = true;
        // Uses the marks of this first mesh to leave out positions, so the record belongs with
        // exactly this mesh. If the mesh is empty nothing is marked, all positions are in the
        // record, and it travels with the scene.
        Object record = ShapeRecord(shape, drawn);
        if (mesh.primitives.empty()) {
            loose_shapes_.push_back(Value(std::move(record)));
        } else {
            r["record"] = Value(std::move(record));
        }
    }
    int index = -1;
    if (!mesh.primitives.empty()) {
        mesh.extras = Wrap(std::move(r));
        index = static_cast<int>(model_.meshes.size());
        model_.meshes.push_back(std::move(mesh));
    }
    // Stored even when it is -1, so the test at the top also answers for shapes that draw nothing.
    meshes_[{&shape, table}] = index;
    return index;
}

void Exporter::Objects(std::vector<int>& roots) {
    const std::size_t n = scene_.objects.size();
    // Each object's parent, unless following parents would come back round.
    std::vector<int> parent(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const scene::SceneObject* up = scene_.objects[i]->attached_to;
        // Throws if the parent is not among the scene's objects.
        if (up) parent[i] = object_index_.at(up);
    }
    // glTF allows no loops among nodes, so each chain of parents is followed until it ends, meets
    // a settled object or returns to its own path. Settled objects are not walked again, so the
    // work grows only with the number of objects.
    std::vector<char> state(n, 0);  // 0 unknown, 1 on the current path, 2 settled
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::size_t> path;
        std::size_t at = i;
        while (state[at] == 0) {
            state[at] = 1;
            path.push_back(at);
            if (parent[at] < 0) break;
            at = static_cast<std::size_t>(parent[at]);
        }
        // An object at the end of a chain is also in state 1, so the parent test tells it from a
        // loop. If 0 hangs from 1, 1 from 2 and 2 from 0, the walk comes back to 0 and clears its
        // parent: 0 becomes a root with 2 below it and 1 below 2.
        if (state[at] == 1 && parent[at] >= 0) parent[at] = -1;  // a loop: cut it here
        for (std::size_t p : path) state[p] = 2;
    }
    std::vector<bool> has_children(n, false);
    for (std::size_t i = 0; i < n; ++i)
        if (parent[i] >= 0) has_children[static_cast<std::size_t>(parent[i])] = true;
    // Lights and cameras become child nodes too, so they count as children in the choice of where
    // an object's scale goes.
    for (const auto& l : scene_.lights)
        if (l->associated_with) has_children[static_cast<std::size_t>(object_index_.at(l->associated_with))] = true;
    for (const auto& c : scene_.cameras)
        if (c->associated_with) has_children[static_cast<std::size_t>(object_index_.at(c->associated_with))] = true;

    object_node_.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const scene::SceneObject& o = *scene_.objects[i];
        tinygltf::Node node;
        if (o.name) node.name = DisplayName(*o.name);
        SetNodePlacement(node, o.location, o.rotation);
        // The object's own table wins over its shape's. The record below names only the object's
        // own, so a borrowed table is not mistaken for one the object had.
        const scene::MaterialTable* table = o.material_table ? o.material_table : o.shape ? o.shape->material_table : nullptr;
        const int mesh = o.shape ? MeshFor(*o.shape, table) : -1;
        // A scale that is not finite cannot be put on a node; the object is then shown unscaled,
        // and the record is given the original value.
        const bool scaled = !(o.scale == Float3{1, 1, 1}) && std::isfinite(o.scale.x) && std::isfinite(o.scale.y) &&
                            std::isfinite(o.scale.z);
        Object r;
        r["index"] = Value(static_cast<double>(i));
        PutText(r, "name", o.name);
        PutNumber(r, "shape", IndexIn(shape_index_, o.shape), -1);
        PutTriple(r, "scale", o.scale, {1, 1, 1});
        PutNumber(r, "table", IndexIn(table_index_, o.material_table), -1);
        PutTriple(r, "location", o.location, {});
        PutTriple(r, "rotation", o.rotation, {});
        // Names the original parent, even where the loop check above cut the link in the node
        // tree.
        PutNumber(r, "attachedTo", IndexIn(object_index_, o.attached_to), -1);
        PutNumber(r, "containedWithin", IndexIn(object_index_, o.contained_within), -1);
        PutNumber(r, "invisible", o.is_invisible, 0);
        PutNumber(r, "layer", o.layer, 0);
        PutText(r, "text", o.text);
        if (o.facet_behind) r["facetBehind"] = Value(static_cast<double>(o.facet_behind->identifier));
        PutNumber(r, "handle", o.application_handle, 0);
        PutNumber(r, "refs", o.reference_count, 0);
        PutNumber(r, "id", o.identifier, 0);
        Object wrapped{{"object", Value(std::move(r))}};
        node.extras = Wrap(std::move(wrapped));
        // The scale of an object is not passed on to what hangs from it, so
        // an object with both carries its mesh on a scaled child node.
        if (mesh >= 0 && scaled && has_children[i]) {
            // Without the extra node, an object with a scale of 2 would move a light attached 10
            // units away to 20. The object's own node stays unscaled and only this part is
            // enlarged.
            tinygltf::Node part;
            part.name = node.name;
            part.mesh = mesh;
            part.scale = {o.scale.x, o.scale.y, o.scale.z};
            // Tells this node apart from a real object, since it is only the carrier of its
            // parent's mesh.
            Object p{{"part", Value(true)}};
            part.extras = Wrap(std::move(p));
            model_.nodes.push_back(std::move(part));
            node.children.push_back(static_cast<int>(model_.nodes.size()) - 1);
        } else {
            node.mesh = mesh;
            if (scaled) node.scale = {o.scale.x, o.scale.y, o.scale.z};
        }
        // Part nodes are pushed in between, so an object's node index can differ from its index in
        // the scene; this table links the two.
        object_node_[i] = static_cast<int>(model_.nodes.size());
        model_.nodes.push_back(std::move(node));
    }
    // A second pass, because a parent may come later in the list than its child and has no node
    // until the first pass is over.
    for (std::size_t i = 0; i < n; ++i) {
        if (parent[i] >= 0)
            model_.nodes[static_cast<std::size_t>(object_node_[static_cast<std::size_t>(parent[i])])].children.push_back(object_node_[i]);
        else
            roots.push_back(object_node_[i]);
    }
}

void Exporter::LightsAndCameras(std::vector<int>& roots) {
    // Adds a node below the given object, or among the roots when there is none. The parent is
    // looked up by index after the push, because the push may move the nodes.
    auto place = [&](tinygltf::Node node, const scene::SceneObject* at) {
        const int index = static_cast<int>(model_.nodes.size());
        model_.nodes.push_back(std::move(node));
        if (at)
            model_.nodes[static_cast<std::size_t>(object_node_[static_cast<std::size_t>(object_index_.at(at))])].children.push_back(index);
        else
            roots.push_back(index);
    };
    for (std::size_t i = 0; i < scene_.lights.size(); ++i) {
        const scene::Light& l = *scene_.lights[i];
        tinygltf::Light g;
        if (l.name) g.name = DisplayName(*l.name);
        // Any type other than point or spot becomes a directional light.
        g.type = l.type == scene::kPoint ? "point" : l.type == scene::kSpot ? "spot" : "directional";
        // The brightest component becomes the intensity and the colour is scaled so that this
        // component is 1. A colour of (2, 1, 0) gives intensity 2 and (1, 0.5, 0) before the
        // conversion to linear.
        const double m = std::max({double{l.color.x}, double{l.color.y}, double{l.color.z}});
        if (m > 0 && std::isfinite(m)) {
            g.color = LinearColour({static_cast<float>(l.color.x / m), static_cast<float>(l.color.y / m),
                                    static_cast<float>(l.color.z / m)});
            // glTF has no switch for a light, so one that is off keeps its colour and gets no
            // intensity.
            g.intensity = l.is_on ? m : 0;
        } else {
            // A black light, or one whose brightest value is not finite, cannot be divided by it,
            // so it is written as white without intensity.
            g.color = {1, 1, 1};
            g.intensity = 0;
        }
        if (l.type == scene::kSpot) {
            // Hotspot and falloff are whole cone angles in degrees.
            double outer = l.falloff > 0 && std::isfinite(l.falloff) ? l.falloff / 2 * kPi / 180 : kPi / 4;
            // glTF wants half angles in radians, of at most a quarter turn. A falloff of 60 gives
            // 30 degrees, about 0.524; a missing one gives 45 degrees.
            outer = std::clamp(outer, 0.001, kPi / 2);
            double inner = l.hotspot > 0 && std::isfinite(l.hotspot) ? l.hotspot / 2 * kPi / 180 : 0;
            g.spot.outerConeAngle = outer;
            // glTF requires the inner angle to be smaller than the outer one, so equal angles are
            // pulled apart: with 0.5236 outside, the inside becomes at most about 0.5231.
            g.spot.innerConeAngle = std::clamp(inner, 0.0, outer * 0.999);
        }
        Object r;
        r["index"] = Value(static_cast<double>(i));
        PutText(r, "name", l.name);
        PutNumber(r, "handle", l.application_handle, 0);
        PutNumber(r, "type", l.type, scene::kDirectional);
        PutNumber(r, "associatedWith", IndexIn(object_index_, l.associated_with), -1);
        PutTriple(r, "color", l.color, {});
        PutNumber(r, "hotspot", double{l.hotspot}, 0);
        PutNumber(r, "falloff", double{l.falloff}, 0);
        PutNumber(r, "on", l.is_on, 1);
        PutNumber(r, "shadows", l.casts_shadows, 0);
        Object wrapped{{"light", Value(std::move(r))}};
        g.extras = Wrap(std::move(wrapped));
        model_.lights.push_back(std::move(g));

        tinygltf::Node node;
        node.name = l.name ? DisplayName(*l.name) : "light";
        // The index of the light pushed just above, as the node refers to it through the
        // extension.
        node.extensions["KHR_lights_punctual"] =
            Value(Object{{"light", Value(static_cast<int>(model_.lights.size()) - 1)}});
        Object a{{"attachment", Value(true)}};
        node.extras = Wrap(std::move(a));
        place(std::move(node), l.associated_with);
    }
    for (std::size_t i = 0; i < scene_.cameras.size(); ++i) {
        const scene::Camera& c = *scene_.cameras[i];
        tinygltf::Camera g;
        if (c.name) g.name = DisplayName(*c.name);
        // Zero stands for an aspect ratio that is missing or unusable; the steps below test for it
        // before they divide.
        const double aspect = c.aspect_ratio > 0 && std::isfinite(c.aspect_ratio) ? double{c.aspect_ratio} : 0;
        if (c.projection_type == scene::kParallel) {
            g.type = "orthographic";
            // These are half the width and height of the view. The width is fixed, and the height
            // follows the aspect ratio: 500 at a ratio of 2, or the same as the width if the ratio
            // is unknown.
            g.orthographic.xmag = 1000;
            g.orthographic.ymag = aspect > 0 ? 1000 / aspect : 1000;
            g.orthographic.znear = 0;
            g.orthographic.zfar = 1e6;
        } else {
            g.type = "perspective";
            // The field of view is the horizontal angle across the picture.
            double h = std::clamp(std::isfinite(c.field_of_view) ? double{c.field_of_view} : 45.0, 0.1, 179.0) * kPi / 180;
            // glTF stores the vertical angle, so the horizontal one is converted through the
            // picture's proportions. With 90 degrees across and a ratio of 2, the tangent of half
            // the angle is 1, halved to 0.5, which gives about 53.1 degrees or 0.927. With no
            // ratio the angle is used as it is.
            double y = aspect > 0 ? 2 * std::atan(std::tan(h / 2) / aspect) : h;
            g.perspective.yfov = std::clamp(y, 0.001, 3.1);
            g.perspective.aspectRatio = aspect;
            g.perspective.znear = 0.01;
            g.perspective.zfar = 1e5;
        }
        Object r;
        r["index"] = Value(static_cast<double>(i));
        PutText(r, "name", c.name);
        PutNumber(r, "handle", c.application_handle, 0);
        PutNumber(r, "fov", double{c.field_of_view}, double{45.0f});
        // 1.33 as a float, widened to double, is about 1.33000004 and not 1.33. The default is
        // written the same way, so that it equals an untouched field exactly.
        PutNumber(r, "aspect", double{c.aspect_ratio}, double{1.33f});
        PutNumber(r, "projection", c.projection_type, scene::kPerspective);
        PutNumber(r, "associatedWith", IndexIn(object_index_, c.associated_with), -1);
        Object wrapped{{"camera", Value(std::move(r))}};
        g.extras = Wrap(std::move(wrapped));
        model_.cameras.push_back(std::move(g));

        tinygltf::Node node;
        node.name = c.name ? DisplayName(*c.name) : "camera";
        // The camera was pushed just above, so it has the last index.
        node.camera = static_cast<int>(model_.cameras.size()) - 1;
        Object a{{"attachment", Value(true)}};
        node.extras = Wrap(std::move(a));
        place(std::move(node), c.associated_with);
    }
}

// A stream buffer that hands what it is given straight to an output file.
class OutputBuffer : public std::streambuf {
public:
    explicit OutputBuffer(common::OutputFile& out) : out_(out) {}

protected:
    // Accepts everything it is given and does not look at how the write went; WriteGltf learns of
    // a failure from Commit.
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        out_.Write(data, static_cast<std::size_t>(n));
        return n;
    }
    // The buffer sets up no storage of its own, so single characters arrive here one at a time.
    // not_eof makes the result count as success even when the argument was end-of-file.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            const char ch = traits_type::to_char_type(c);
            out_.Write(&ch, 1);
        }
        return traits_type::not_eof(c);
    }

private:
    common::OutputFile& out_;
};

}  // namespace

bool WriteGltf(const scene::SceneData& scene, const std::string& source, const std::string& path, bool binary,
               std::string& error) {
    // The model is complete before the output is opened. The exporter is a temporary, which is
    // enough because Build moves the model out of it.
    tinygltf::Model model = Exporter(scene, source).Build();
    common::OutputFile out;
    if (!out.Open(path)) {
        error = out.ErrorText();
        return false;
    }
    OutputBuffer buffer(out);
    std::ostream stream(&buffer);
    tinygltf::TinyGLTF gltf;
    // Text output is indented and binary output is not. Because it goes to a stream, tinygltf puts
    // the geometry inside the file itself, and no separate buffer file appears beside it.
    if (!gltf.WriteGltfSceneToStream(&model, stream, !binary, binary)) {
        // Gives up the output, so that a half-made file is not committed under the requested name.
        out.Abandon();
        error = path + ": the glTF data could not be put together";
        return false;
    }
    // The stream has to hand over everything before Commit, which completes the file and reports
    // its errors.
    stream.flush();
    if (!out.Commit()) {
        error = out.ErrorText();
        return false;
    }
    return true;
}

}  // namespace convert
