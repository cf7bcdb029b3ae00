// The in-memory form of one SCN scene file.
//
// The reader builds a SceneData; the writer and the scene-to-world converter
// only read it.  Every record kind is held in file order in a list owned by
// the scene; references between records are plain non-owning pointers that
// stay valid for the life of the scene.  The field defaults below are the
// values the reader gives a record when it creates it; the writer leaves out
// most fields that still hold them, so they are part of the file format.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scene {

using i16 = std::int16_t;
using u32 = std::uint32_t;
using f32 = float;

// Three reals in file order: x, y, z for positions, red, green, blue for colours.
struct Float3 {
    f32 x = 0, y = 0, z = 0;
    bool operator==(const Float3&) const = default;
};

// A text field: empty (std::nullopt) while the file has not given it.
using Text = std::optional<std::string>;

// An element array: empty (std::nullopt) until the file allocates it.  The
// paired count field is kept separately, as the file gives it.
template <typename T>
using Array = std::optional<std::vector<T>>;

enum RenderingMode : i16 { kWireframe = 0, kUnlit = 1, kFlat = 2, kGouraud = 3, kPhong = 4 };
enum LightType : i16 { kDirectional = 0, kPoint = 1, kSpot = 2 };
enum ProjectionType : i16 { kPerspective = 0, kParallel = 1 };

struct HueEntry {
    i16 last_index = 0;
    i16 first_index = 0;
};

struct Palette {
    i16 color_count = 0;
    Array<Float3> colors;
    i16 hue_count = 0;
    Array<HueEntry> hues;
};

struct MapEntry {
    Text name;
    Text filename;
};

struct Material {
    Text name;
    i16 rendering_mode = kFlat;
    i16 hue = -1;
    f32 albedo = 0.5f;
    Float3 diffuse_color;
    Float3 ambient_color;
    Float3 transparency_color;
    Float3 specular_color;
    f32 specular_exponent = 0;
    f32 refractive_index = 0;
    Text texture_map;
    Text bump_map;
    Text opacity_map;
    Text reflection_map;
    f32 reflection_blur = 0;
    f32 transparency_falloff = 0;
    u32 identifier = 0;
};

struct MaterialTable {
    Text name;
    u32 application_handle = 0;
    i16 count = 0;
    Array<Material*> materials;  // entries may be null
    i16 reference_count = 0;
    u32 identifier = 0;
};

struct Vertex {
    Float3 point;
    Float3 normal;
    Float3 color;
    u32 application_handle = 0;
};

// Fields are ordered by size so that a facet has no padding: a large scene
// holds millions of them.
struct Facet {
    Facet* base_facet = nullptr;
    Array<i16> vertex_indices;
    Float3 normal;
    u32 application_handle = 0;
    u32 identifier = 0;
    i16 is_doublesided = 0;
    i16 is_interior = 0;
    i16 front_material = -1;  // never -1 once the facet has been read
    i16 back_material = -1;
    i16 reference_count = 0;
    i16 vertex_index_count = 0;
};

struct Shape {
    Text name;
    f32 lod_size = 0;
    Shape* lod_replaces = nullptr;  // does not count as a reference
    i16 is_convex = 0;
    u32 application_handle = 0;
    f32 bounding_box[6] = {0, 0, 0, 0, 0, 0};
    MaterialTable* material_table = nullptr;
    i16 vertex_count = 0;
    Array<Vertex> vertices;
    i16 facet_count = 0;
    // Facets are referred to by address: once allocated, an array is never
    // resized.  When a later COUNT replaces an array, the facets of it that
    // can still be referred to move to SceneData::KeepFacets.
    Array<Facet> facets;
    i16 reference_count = 0;
    u32 identifier = 0;
};

struct SceneObject {
    Text name;
    Shape* shape = nullptr;
    Float3 scale{1, 1, 1};
    MaterialTable* material_table = nullptr;
    Float3 location;
    Float3 rotation;
    SceneObject* attached_to = nullptr;
    SceneObject* contained_within = nullptr;
    i16 is_invisible = 0;
    i16 layer = 0;
    Text text;
    Facet* facet_behind = nullptr;
    u32 application_handle = 0;
    i16 reference_count = 0;
    u32 identifier = 0;
};

struct Light {
    Text name;
    u32 application_handle = 0;
    i16 type = kDirectional;
    SceneObject* associated_with = nullptr;
    Float3 color;
    f32 hotspot = 0;
    f32 falloff = 0;
    i16 is_on = 1;
    i16 casts_shadows = 0;
};

struct Camera {
    Text name;
    u32 application_handle = 0;
    f32 field_of_view = 45.0f;
    f32 aspect_ratio = 1.33f;
    i16 projection_type = kPerspective;
    SceneObject* associated_with = nullptr;
};

struct Sound {
    Text name;
    u32 application_handle = 0;
    SceneObject* associated_with = nullptr;
    i16 is_on = 1;
    f32 volume = 1.0f;
    Text sample_name;
};

struct WorldAttributes {
    Float3 gravity_vector;
    Float3 ambient_light;
    i16 has_horizon = 1;
    Float3 sky_color;
    Float3 ground_color;
    Float3 fog_color;
    f32 scale = 1.0f;
};

struct PersonDate {
    Text person;
    Text date;  // first word of DATE
    Text time;  // second word of DATE
    Text comment;
};

template <typename T>
using List = std::vector<std::unique_ptr<T>>;

// One scene.  Each list holds its records in file order.
struct SceneData {
    std::unique_ptr<Palette> palette;  // the last PALETTE block
    List<MapEntry> maps;
    List<Material> materials;
    List<MaterialTable> material_tables;
    List<Shape> shapes;
    List<SceneObject> objects;
    List<Camera> cameras;
    List<Light> lights;
    List<Sound> sounds;
    std::unique_ptr<WorldAttributes> world_attributes;
    List<PersonDate> created_by;
    List<PersonDate> modified_by;
    Text copyright_message;
    Text usage_restrictions;
    Text title;

    // Facets that no shape's list holds but references can still reach (of
    // arrays that a later COUNT replaced, or made for a reference alone).
    const std::vector<std::vector<Facet>>& RetiredFacets() const { return retired_facets_; }
    // Keeps `facets` for the life of the scene; the facets keep their
    // addresses.
    std::vector<Facet>& KeepFacets(std::vector<Facet> facets) {
        retired_facets_.push_back(std::move(facets));
        return retired_facets_.back();
    }

private:
    std::vector<std::vector<Facet>> retired_facets_;
};

// The material that `index` selects for `object`: entry `index` of the
// object's own material table, else of its shape's table; null without a
// table, for an index outside the table, or for a null entry.
const Material* ObjectMaterial(const SceneObject& object, i16 index);

}  // namespace scene
