// The world of one wld2scn run: the World record with its lists of
// segments, lights and cameras, the global lists of objects, surfaces and
// surface maps, and the storage that owns every record.
//
// One World is made per run and passed to every operation; nothing is
// released before it ends.  All lists run newest first.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "world/fixed.h"
#include "world/object.h"
#include "world/segment.h"
#include "world/segment_index.h"
#include "world/surface.h"

namespace world {

// The kinds of light held in WorldLight::type.
enum LightKind : std::int16_t { kNoLight = 0, kDirectionalLight = 1, kPointLight = 2 };

struct WorldLight {
    std::int16_t type = kDirectionalLight;
    bool on = true;
    Fixed29 intensity = 0x10000000;      // 0.5
    Segment* segment = nullptr;          // position, or direction (its z axis)
    WorldLight* next = nullptr;          // World::lights
    std::string name = "No Name";
};

struct WorldCamera {
    std::int32_t hither = 10;
    std::int32_t yon = 1000000000;
    float zoom = 4.0f;
    float aspect = 1.33f;
    Segment* segment = nullptr;
    WorldCamera* next = nullptr;         // World::cameras
    std::string name = "No Name";
};

struct World {
    World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    Segment* segments = nullptr;         // head of the root list
    WorldLight* lights = nullptr;
    WorldCamera* cameras = nullptr;
    WorldCamera* current_camera = nullptr;
    Fixed29 ambient = 0x10000000;        // 0.5
    std::int32_t scale = 1;
    std::int32_t step_size = 100;
    FixedAngle angle_step = 0x50000;     // 5 degrees
    bool fly_mode = true;
    bool palette_loaded = false;
    bool screen_clear = true;
    bool horizon = true;
    std::array<std::uint32_t, 10> horizon_colors{136, 3};  // [0] ground, [count-1] sky
    std::int16_t horizon_color_count = 2;
    std::array<std::array<std::uint8_t, 3>, 256> palette{};  // red, green, blue

    // The lists of objects, surfaces and surface maps.
    WorldObject* objects = nullptr;
    Surface* surfaces = nullptr;
    SurfaceMap* surface_maps = nullptr;
    Surface default_surface;             // kind 0, hue 15, value 128; on no list
    // Set when an allocation failed: the world then lacks something its
    // files describe, and a converter must not pass it on as complete.
    bool out_of_memory = false;

    // ---- internal bookkeeping ----
    // Storage that owns every record.
    std::vector<std::unique_ptr<Segment>> segment_store;
    std::vector<std::unique_ptr<WorldObject>> object_store;
    std::vector<std::unique_ptr<Representation>> representation_store;
    std::vector<std::unique_ptr<Polygon>> polygon_store;
    std::vector<std::unique_ptr<Surface>> surface_store;
    std::vector<std::unique_ptr<SurfaceMap>> surface_map_store;
    std::vector<std::unique_ptr<WorldLight>> light_store;
    std::vector<std::unique_ptr<WorldCamera>> camera_store;
    std::uint64_t link_counter = 0;      // source of Segment::link_stamp
    SegmentIndex segment_index;          // FindSegment's bookkeeping
    std::uint32_t export_runs = 0;       // exports made, for ExportTag::run
};

// A new record in one of the World's stores; null when memory runs out,
// which the World remembers.
template <typename T>
T* NewRecord(World& w, std::vector<std::unique_ptr<T>>& store) {
    try {
        store.push_back(std::make_unique<T>());
    } catch (const std::bad_alloc&) {
        w.out_of_memory = true;
        return nullptr;
    }
    return store.back().get();
}

// The same for a record with arrays: `fill` sizes them before the record
// joins the store, and a record whose arrays cannot be had is not kept.
template <typename T, typename Fill>
T* NewRecord(World& w, std::vector<std::unique_ptr<T>>& store, Fill&& fill) {
    try {
        auto record = std::make_unique<T>();
        fill(*record);
        store.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        w.out_of_memory = true;
        return nullptr;
    }
    return store.back().get();
}

// Pushes a light or camera at the head of its World list.
void AddLight(World& w, WorldLight* light);
void AddCamera(World& w, WorldCamera* camera);
// The first camera along World::cameras with that name (ASCII case
// ignored), or none.
WorldCamera* FindCamera(const World& w, std::string_view name);

// A new light with the creation values and no segment, already on
// World::lights.
WorldLight* InitLight(World& w);
// InitLight plus a new segment without object.
WorldLight* CreateLight(World& w);
// A new camera with the creation values and no segment; not linked.
WorldCamera* InitCamera(World& w);
// InitCamera plus a new segment; becomes current_camera when there is none.
// Not linked (AddCamera does that).
WorldCamera* CreateCamera(World& w);

// ASCII-only case-insensitive comparison of names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace world
