/*
 * Flattens a loaded world object into plain arrays and builds new objects from them at a given
 * scale. Take walks levels, polygons and details once, appending to the arrays; Make walks the
 * arrays in the same order with running cursors, so the two must change together. Make relies on a
 * Take that returned true. It also remembers the scaled vertices, polygon normals and bounds of
 * the first scales it completes, so a repeated scale is copied instead of computed.
 */
#include "world/plg_shapes.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <limits>

#include "world/plg_loader.h"

namespace world {

bool PlgShape::Take(const WorldObject& object, const std::vector<double>& coords) {
    *this = PlgShape{};
    // Make sets no name on its objects, so an object with another name could not be given back.
    if (object.name != "No Name") return false;
    std::size_t vertices = 0;
    auto add_face = [this](const Polygon& p) {
        // Make copies exactly index_count indices for each face, so a differing array size would
        // shift the indices of every later face.
        if (p.left || p.index_count <= 0 || p.indices.size() != static_cast<std::size_t>(p.index_count))
            return false;
        faces_.push_back({p.material, p.index_count, p.interior, 0});
        indices_.insert(indices_.end(), p.indices.begin(), p.indices.end());
        return true;
    };
    for (const Representation* r = object.reps; r; r = r->next) {
        if (r->vertex_count <= 0 || r->vertices.size() != static_cast<std::size_t>(r->vertex_count)) return false;
        Level level{r->size, r->sort_mode, r->vertex_count, r->HasVertexNormals(), 0};
        if (level.normals) {
            if (r->vertex_normals.size() != r->vertices.size()) return false;
            normals_.insert(normals_.end(), r->vertex_normals.begin(), r->vertex_normals.end());
        }
        for (const Polygon* p = r->polygons; p; p = p->next) {
            if (!add_face(*p)) return false;
            // Kept as an index, not a reference: adding the details may reallocate faces_.
            const std::size_t at = faces_.size() - 1;
            // The loader hangs details one level deep only.
            for (const Polygon* d = p->details; d; d = d->next) {
                // The limit is tested before the detail is added, so the 16-bit count cannot wrap
                // to 0.
                if (d->details || faces_[at].details == std::numeric_limits<std::uint16_t>::max() || !add_face(*d))
                    return false;
                ++faces_[at].details;
            }
            ++level.faces;
        }
        vertices += level.vertex_count;
        levels_.push_back(level);
    }
    // Levels of 8 and 4 vertices, for example, need 36 numbers; Make takes three per vertex
    // without a further check.
    if (levels_.empty() || coords.size() != 3 * vertices) return false;
    coords_ = coords;
    if (const SurfaceMap* map = object.surface_map) {
        bool whole = true;
        map->ForEachEntry([&](int, const Surface* s) {
            // Make gives every entry a surface of its own with spare 0, so an empty entry or
            // another spare value cannot be reproduced. The return ends only this entry's call;
            // `whole` carries the refusal out.
            if (!s || s->spare != 0) {
                whole = false;
                return;
            }
            colours_.push_back({s->kind, s->hue, s->value});
        });
        // An empty colours_ means "no map" to Make, so a map without entries is refused.
        if (!whole || colours_.empty()) return false;
    }
    return true;
}

namespace {

// A polygon of `face`, taking its indices from `indices`; its normal is
// left to the caller.
Polygon* MakeFace(World& w, const auto& face, const std::int16_t*& indices) {
    Polygon* p = InitPolygon(w, face.index_count);
    if (!p) return nullptr;
    std::copy(indices, indices + face.index_count, p->indices.data());
    indices += face.index_count;
    p->material = face.material;
    p->interior = face.interior;
    return p;
}

// Comparing bits gives the map a strict order even for NaN, at the cost of separate entries for
// 0.0 and -0.0.
std::uint32_t Bits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace

WorldObject* PlgShape::Make(World& w, const std::array<float, 3>& scale) {
    const std::array<std::uint32_t, 3> key{Bits(scale[0]), Bits(scale[1]), Bits(scale[2])};
    const auto found = scaled_.find(key);
    const Scaled* known = found == scaled_.end() ? nullptr : &found->second;
    Scaled fresh;  // filled when this scale is new and there is room for it
    // Once kScales scales are held, a new one is computed afresh on each call and not stored.
    const bool remember = !known && scaled_.size() < kScales;
    if (remember) {
        fresh.vertices.reserve(coords_.size() / 3);
        fresh.normals.reserve(faces_.size());
    }
    const Vector3* known_vertex = known ? known->vertices.data() : nullptr;
    const Vector3* known_normal = known ? known->normals.data() : nullptr;

    WorldObject* o = InitObject(w);
    if (!o) return nullptr;
    const double* c = coords_.data();
    const Vector3* normal = normals_.data();
    const Face* face = faces_.data();
    const std::int16_t* indices = indices_.data();
    Representation* last = nullptr;
    for (const Level& level : levels_) {
        Representation* r = InitRepresentation(w, level.vertex_count, 0);
        if (!r) return nullptr;
        r->size = level.size;
        r->sort_mode = level.sort_mode;
        (last ? last->next : o->reps) = r;
        last = r;
        if (known_vertex) {
            std::copy(known_vertex, known_vertex + r->vertices.size(), r->vertices.begin());
            known_vertex += r->vertices.size();
        } else {
            // As the loader scales them, with its shift of 0.
            for (Vector3& v : r->vertices) {
                // Scaled from the file's own number, not from stored coordinates, so the fraction
                // is cut only once.
                v.x = PlgCoordinate(c[0], scale[0], 0.0);
                v.y = PlgCoordinate(c[1], scale[1], 0.0);
                v.z = PlgCoordinate(c[2], scale[2], 0.0);
                c += 3;
            }
            if (remember) fresh.vertices.insert(fresh.vertices.end(), r->vertices.begin(), r->vertices.end());
        }
        // Vertex normals do not depend on the scale here. Levels without them have no share in
        // normals_, so the cursor stays put.
        if (level.normals) {
            const std::size_t n = r->vertices.size();
            r->vertex_normals = WorldArray<Vector3>(w.TakeVectors(n), n);
            std::copy(normal, normal + n, r->vertex_normals.begin());
            normal += n;
        }
        const std::span<const Vector3> vertices(r->vertices.begin(), r->vertices.end());
        // Must run once per face in faces_ order, after the level's vertices and the face's
        // indices are filled in: remembered normals are matched by position alone.
        auto finish = [&](Polygon* p) {
            if (known_normal) {
                p->normal = *known_normal++;
                return;
            }
            ComputePolygonNormal(*p, vertices);
            if (remember) fresh.normals.push_back(p->normal);
        };
        Polygon** link = &r->polygons;
        for (std::uint32_t i = 0; i < level.faces; ++i) {
            // With faces_ holding A (2 details), d1, d2, B, level.faces is 2: the first pass
            // consumes A, d1 and d2, the second starts at B.
            const Face& top = *face++;
            Polygon* p = MakeFace(w, top, indices);
            if (!p) return nullptr;
            finish(p);
            *link = p;
            link = &p->next;
            Polygon** detail = &p->details;
            for (std::uint16_t k = 0; k < top.details; ++k) {
                Polygon* d = MakeFace(w, *face++, indices);
                if (!d) return nullptr;
                finish(d);
                *detail = d;
                detail = &d->next;
            }
        }
    }
    if (!colours_.empty()) {
        // The surfaces in the order the loader makes them, then the map.
        std::array<Surface*, 32> few;
        std::vector<Surface*> many;
        Surface** made = few.data();
        // Up to 32 surfaces fit the local array; from 33 on the vector takes over.
        if (colours_.size() > few.size()) {
            many.resize(colours_.size());
            made = many.data();
        }
        for (std::size_t i = 0; i < colours_.size(); ++i) {
            Surface* s = InitSurface(w);
            if (!s) return nullptr;
            s->kind = colours_[i].kind;
            s->hue = colours_[i].hue;
            s->value = colours_[i].value;
            s->spare = 0;
            made[i] = s;
        }
        const int n = static_cast<int>(colours_.size());
        SurfaceMap* map = CreateSurfaceMap(w, n);
        if (!map) return nullptr;
        map->Reserve(n);
        for (int i = 0; i < n; ++i) map->SetEntry(i, made[i]);
        o->surface_map = map;
    }
    if (known) {
        o->centre = known->centre;
        o->radius = known->radius;
        o->box_min = known->box_min;
        o->box_max = known->box_max;
        return o;
    }
    // Needs every level's vertices in place.
    ComputeObjectBounds(*o);
    if (remember) {
        fresh.centre = o->centre;
        fresh.radius = o->radius;
        fresh.box_min = o->box_min;
        fresh.box_max = o->box_max;
        // Stored only once the object is complete, so an early return leaves no partial entry
        // behind.
        scaled_.emplace(key, std::move(fresh));
    }
    return o;
}

}  // namespace world
