/*
 * Makes the records of a shape, links them into lists and measures the result. Objects,
 * representations and polygons come from the World's NewRecord, with their arrays taken from its
 * pools, so nothing here frees anything. A new object joins the World's list at once, while a
 * representation or polygon stays loose until a later call links it. Normals and bounds are
 * computed from the vertices as they stand, so these must be filled in first.
 */
#include "world/object.h"

#include <algorithm>
#include <memory>
#include <new>

#include "world/world.h"

namespace world {

WorldObject* InitObject(World& w) {
    WorldObject* o = NewRecord<WorldObject>(w);
    if (!o) return nullptr;
    o->next = w.objects;
    w.objects = o;
    return o;
}

Representation* InitRepresentation(World& w, int vertex_count, int with_normals) {
    // The upper limit keeps the count within the 16-bit `vertex_count`.
    if (vertex_count <= 0 || vertex_count > 0x7FFF) return nullptr;
    return NewRecord<Representation>(w, [&](Representation& r) {
        const auto n = static_cast<std::size_t>(vertex_count);
        r.vertex_count = static_cast<std::int16_t>(vertex_count);
        r.vertices = WorldArray<Vector3>(w.TakeVectors(n), n);
        if (with_normals) {
            // Caught here so that failing to get normals does not lose the representation: its
            // vertices are already in place, and HasVertexNormals then gives false.
            try {
                r.vertex_normals = WorldArray<Vector3>(w.TakeVectors(n), n);
            } catch (const std::bad_alloc&) {
                w.out_of_memory = true;  // simply no normals
            }
        }
    });
}

Polygon* InitPolygon(World& w, int index_count) {
    if (index_count < 0 || index_count > 0x7FFF) return nullptr;
    return NewRecord<Polygon>(w, [&](Polygon& p) {
        const auto n = static_cast<std::size_t>(index_count);
        p.indices = PolygonIndices(w.TakeIndices(n), n);
        p.index_count = static_cast<std::int16_t>(index_count);
    });
}

void AddPolygon(Representation& r, Polygon* p) {
    if (!p) return;
    p->next = r.polygons;
    r.polygons = p;
}

void InsertRepresentation(WorldObject& o, Representation* r, std::int32_t size) {
    if (!r) return;
    r->size = size;
    if (!o.reps || size > o.reps->size) {
        r->next = o.reps;
        o.reps = r;
        return;
    }
    // The walk relies on the list being sorted already. With sizes 40, 20, 10 and a new 20, it
    // passes the old 20 and stops before 10.
    Representation* after = o.reps;
    while (after->next && after->next->size >= size) after = after->next;
    r->next = after->next;
    after->next = r;
}

int WalkVertices(Representation& r, const std::function<int(Vector3&, Vector3*)>& callback) {
    // Normals are handed out only when there is one for each vertex, so index i below stays inside
    // both arrays.
    const bool normals = r.vertex_normals.size() >= r.vertices.size() && !r.vertex_normals.empty();
    for (std::size_t i = 0; i < r.vertices.size(); ++i) {
        if (int result = callback(r.vertices[i], normals ? &r.vertex_normals[i] : nullptr)) return result;
    }
    return 0;
}

int WalkPolygons(Representation& r, const std::function<int(Polygon*)>& callback) {
    return ForEachPolygon(r, callback);
}

int CountPolygons(Representation& r) {
    int count = 0;
    ForEachPolygon(r, [&count](Polygon*) {
        ++count;
        return 0;
    });
    return count;
}

bool ComputePolygonNormal(Polygon& p, std::span<const Vector3> vertices) {
    p.normal = {kFixedOne, 0, 0};
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size.
    const std::size_t n = std::min(p.indices.size(), static_cast<std::size_t>(std::max<int>(p.index_count, 0)));
    for (std::size_t i = 0; i < n; ++i) {
        if (p.indices[i] < 0 || static_cast<std::size_t>(p.indices[i]) >= vertices.size()) return false;
    }
    // The unit vector is made only for the corner that wins.
    CrossProduct chosen;
    if (LongestCorner(vertices, std::span<const std::int16_t>(p.indices.data(), n), chosen)) p.normal = UnitOf(chosen);
    return true;
}

void ComputeObjectBounds(WorldObject& o) {
    bool any = false;
    Vector3 lo, hi;
    for (Representation* r = o.reps; r; r = r->next) {
        for (const Vector3& v : r->vertices) {
            if (!any) {
                lo = hi = v;
                any = true;
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], v[i]);
                hi[i] = std::max(hi[i], v[i]);
            }
        }
    }
    if (!any) return;
    o.box_min = lo;
    o.box_max = hi;
    for (int i = 0; i < 3; ++i) {
        // In 64 bits, so that a box wider than 2^31 still has its centre inside.
        const std::int64_t span = static_cast<std::int64_t>(hi[i]) - lo[i];
        // The halved span is rounded down, so the centre never lies nearer to box_max than to
        // box_min: for -3 to 2 it is -1, and the radius measured to box_max reaches both corners.
        o.centre[i] = static_cast<std::int32_t>(span / 2 + lo[i]);
    }
    Vector3 reach;
    SubtractVectors(reach, o.box_max, o.centre);
    o.radius = VectorLength(reach);
}

WorldObject* FirstObject(const World& w) { return w.objects; }

void RemoveObject(World& w, WorldObject* o) {
    if (!o) return;
    // `link` points at the pointer that leads to the record, so the head needs no special case; an
    // object not on the list changes nothing.
    for (WorldObject** link = &w.objects; *link; link = &(*link)->next) {
        if (*link == o) {
            *link = o->next;
            o->next = nullptr;
            return;
        }
    }
}

}  // namespace world
