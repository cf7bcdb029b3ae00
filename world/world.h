// The world of one wld2scn run: the World record with its lists of
// segments, lights and cameras, the global lists of objects, surfaces and
// surface maps, and the storage that owns every record (made only through
// NewRecord).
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
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "world/fixed.h"
#include "world/object.h"
#include "world/record_store.h"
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

    // The number of segments made so far, on a list or not.
    std::size_t SegmentCount() const { return segments_.size(); }
    // The bookkeeping of the segment lists and of FindSegment, for the
    // segment operations.
    SegmentIndex& Index() { return segment_index_; }
    // A stamp larger than every one handed out before (Segment::link_stamp).
    std::uint64_t NextLinkStamp() { return ++link_counter_; }
    // A number for a new export of this world (ExportTag::run).
    std::uint32_t NewExportRun() { return ++export_runs_; }
    // `n` zeroed polygon indices that live as long as the World; null for
    // none.  Throws std::bad_alloc when memory runs out.
    std::int16_t* TakeIndices(std::size_t n) { return indices_.Take(n); }
    // The same for vertices and vertex normals.
    Vector3* TakeVectors(std::size_t n) { return vectors_.Take(n); }

    // A load that fails can take back the objects, representations,
    // polygons and arrays it made, when nothing refers to them any more.
    struct LoadMark {
        std::size_t objects = 0, representations = 0, polygons = 0;
        ArrayPool<std::int16_t>::Mark indices;
        ArrayPool<Vector3>::Mark vectors;
    };
    LoadMark MarkLoad() const {
        return {objects_.size(), representations_.size(), polygons_.size(), indices_.Now(), vectors_.Now()};
    }
    void UndoLoad(const LoadMark& mark) {
        polygons_.DropSince(mark.polygons);
        representations_.DropSince(mark.representations);
        objects_.DropSince(mark.objects);
        indices_.GiveBackSince(mark.indices);
        vectors_.GiveBackSince(mark.vectors);
    }

private:
    template <typename T>
    friend T* NewRecord(World& w);
    template <typename T, typename Fill>
    friend T* NewRecord(World& w, Fill&& fill);

    template <typename T>
    RecordStore<T>& Store() {
        if constexpr (std::is_same_v<T, Segment>) return segments_;
        else if constexpr (std::is_same_v<T, WorldObject>) return objects_;
        else if constexpr (std::is_same_v<T, Representation>) return representations_;
        else if constexpr (std::is_same_v<T, Polygon>) return polygons_;
        else if constexpr (std::is_same_v<T, Surface>) return surfaces_;
        else if constexpr (std::is_same_v<T, SurfaceMap>) return surface_maps_;
        else if constexpr (std::is_same_v<T, WorldLight>) return lights_;
        else return cameras_;
    }

    // Storage that owns every record; records never move.
    RecordStore<Segment> segments_;
    RecordStore<WorldObject> objects_;
    RecordStore<Representation> representations_;
    RecordStore<Polygon> polygons_;
    RecordStore<Surface> surfaces_;
    RecordStore<SurfaceMap> surface_maps_;
    RecordStore<WorldLight> lights_;
    RecordStore<WorldCamera> cameras_;
    ArrayPool<std::int16_t> indices_;
    ArrayPool<Vector3> vectors_;
    std::uint64_t link_counter_ = 0;      // source of Segment::link_stamp
    SegmentIndex segment_index_;          // FindSegment's bookkeeping
    std::uint32_t export_runs_ = 0;       // exports made, for ExportTag::run
};

// A new record of one of the World's kinds with its creation values; null
// when memory runs out, which the World remembers.
template <typename T>
T* NewRecord(World& w) {
    try {
        return w.Store<T>().Add();
    } catch (const std::bad_alloc&) {
        w.out_of_memory = true;
        return nullptr;
    }
}

// The same for a record with arrays: `fill` sizes them, and a record whose
// arrays cannot be had is not kept.
template <typename T, typename Fill>
T* NewRecord(World& w, Fill&& fill) {
    T* record = NewRecord<T>(w);
    if (!record) return nullptr;
    try {
        fill(*record);
    } catch (const std::bad_alloc&) {
        w.Store<T>().DropNewest();
        w.out_of_memory = true;
        return nullptr;
    }
    return record;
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
