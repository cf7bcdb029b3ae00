// Objects (shapes), their representations (levels of detail) and polygons.
//
// All three are owned by the World (world.h) and live until it ends; the
// links between them are plain pointers.  The global object list runs newest
// first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "world/export_tag.h"

#include "world/fixed.h"

namespace world {

struct World;
struct SurfaceMap;

// An array that the World owns (taken from one of its pools): a
// polygon's vertex numbers, a representation's vertices and normals.
template <typename T>
class WorldArray {
public:
    WorldArray() = default;
    WorldArray(T* data, std::size_t size) : data_(data), size_(static_cast<std::uint32_t>(size)) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* data() { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    T* data_ = nullptr;
    std::uint32_t size_ = 0;
};
using PolygonIndices = WorldArray<std::int16_t>;

struct Polygon {
    // First, so that the small fields below fill the end of its last word
    // (a world holds millions of polygons).
    [[no_unique_address]] PolygonIndices indices;  // 0-based vertex numbers, `index_count` of them
    std::int16_t material = 0;      // position in the surface map that applies
    std::int16_t index_count = 0;
    bool interior = false;          // written as Is_interior
    Vector3 normal;                 // Fixed29 unit normal (ComputePolygonNormal)
    Polygon* details = nullptr;     // detail polygons lying on this one, via `next`
    Polygon* left = nullptr;        // left subtree when walked as a tree
    Polygon* next = nullptr;        // next of the list, or right subtree
};

// How a representation's polygons are kept, in Representation::sort_mode;
// any other value is walked as a list too.
enum SortMode : std::int16_t { kSortConvex = 0, kSortList = 1, kSortTree = 4 };

struct Representation {
    std::int32_t size = 0;             // level-of-detail size
    std::int16_t sort_mode = kSortList;
    std::int16_t vertex_count = 0;
    Representation* next = nullptr;    // next level of the same object
    WorldArray<Vector3> vertices;        // `vertex_count` integer points
    WorldArray<Vector3> vertex_normals;  // Fixed29 normals; empty when there are none
    Polygon* polygons = nullptr;
    mutable ExportTag export_tag;

    bool HasVertexNormals() const { return !vertex_normals.empty(); }
};

struct WorldObject {
    Vector3 centre;                      // centre of the bounding box
    std::int32_t radius = 0;             // distance from centre to box_max
    Vector3 box_min, box_max;            // box of all vertices of all representations
    SurfaceMap* surface_map = nullptr;   // the object's own materials
    Representation* reps = nullptr;      // levels of detail
    std::string name = "No Name";
    WorldObject* next = nullptr;         // global object list
    mutable ExportTag export_tag;
};

// A new object with the creation values, pushed at the head of the global
// object list.
WorldObject* InitObject(World& w);
// A new representation with `vertex_count` zeroed vertices and, when
// with_normals is nonzero, zeroed vertex normals.  Null for a count of 0 or
// less.  It belongs to no object until linked (InsertRepresentation, or the
// caller's own append).
Representation* InitRepresentation(World& w, int vertex_count, int with_normals);
// A new polygon with `index_count` zeroed indices (none for a count of 0);
// null for a negative count.
Polygon* InitPolygon(World& w, int index_count);

// Pushes the polygon at the head of r's polygon list.
void AddPolygon(Representation& r, Polygon* p);
// Sets r's size to `size` and links it into o.reps by decreasing size; an
// equal size goes after the entries already there.
void InsertRepresentation(WorldObject& o, Representation* r, std::int32_t size);

// Calls back for each vertex in array order with its normal (null when the
// representation has none); stops at the first nonzero result and returns it.
int WalkVertices(Representation& r, const std::function<int(Vector3&, Vector3*)>& callback);
// sort_mode 4: in-order walk over left / self / next, every polygon visited,
// results ignored.  Otherwise the list along `next`, stopping after the first
// nonzero result.  Returns that result (0 for a tree walk).  Detail polygons
// are not visited.
int WalkPolygons(Representation& r, const std::function<int(Polygon*)>& callback);
// The same walk for a callback known where it is called, with nothing in
// between (the export's way through millions of polygons).
template <typename F>
int ForEachPolygon(Representation& r, F&& callback) {
    if (r.sort_mode != kSortTree) {
        for (Polygon* p = r.polygons; p; p = p->next) {
            if (int result = callback(p)) return result;
        }
        return 0;
    }
    // In-order over left / self / next with an explicit stack.
    std::vector<Polygon*> pending;
    Polygon* p = r.polygons;
    while (p || !pending.empty()) {
        while (p) {
            pending.push_back(p);
            p = p->left;
        }
        p = pending.back();
        pending.pop_back();
        callback(p);
        p = p->next;
    }
    return 0;
}
// The number of polygons WalkPolygons visits.
int CountPolygons(Representation& r);

// The unit normal taken at the corner with the largest cross product
// (earlier corner on ties); (0x20000000, 0, 0) for fewer than three indices
// or corners all in line.  Returns false, leaving the normal (0x20000000, 0,
// 0), when an index lies outside `vertices`.
bool ComputePolygonNormal(Polygon& p, std::span<const Vector3> vertices);
// Box, centre and radius over every vertex of every representation;
// nothing happens when there is no vertex at all.
void ComputeObjectBounds(WorldObject& o);

WorldObject* FirstObject(const World& w);
// Takes the object off the global object list (its representations go with
// it, since only the object links them).  The record stays allocated.
void RemoveObject(World& w, WorldObject* o);

}  // namespace world
