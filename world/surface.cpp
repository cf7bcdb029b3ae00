#include "world/surface.h"

#include <memory>
#include <new>

#include "world/world.h"

namespace world {

Surface* InitSurface(World& w) {
    Surface* s = NewRecord<Surface>(w);
    if (!s) return nullptr;
    s->next = w.surfaces;
    w.surfaces = s;
    return s;
}

Surface* CreateSurface(World& w, std::uint8_t hue) {
    Surface* s = InitSurface(w);
    if (s) s->hue = hue;
    return s;
}

void DecodeColorWord(std::uint16_t word, Surface& s) {
    s.kind = static_cast<std::int16_t>(word >> 12);
    s.hue = static_cast<std::uint8_t>((word >> 8) & 0x0F);
    s.value = static_cast<std::uint8_t>(word & 0xFF);
    if (s.kind == kUnlit && s.hue != 0) {
        s.value = static_cast<std::uint8_t>(s.hue * 16 + (s.value >> 4));
        s.hue = 0;
    }
}

SurfaceMap* CreateSurfaceMap(World& w, int count) {
    if (count <= 0 || count > 0x7FFF) return nullptr;
    SurfaceMap* m = NewRecord<SurfaceMap>(w, [&](SurfaceMap& map) { map.count = static_cast<std::int16_t>(count); });
    if (!m) return nullptr;
    m->next = w.surface_maps;
    w.surface_maps = m;
    return m;
}

Surface* DefaultSurface(World& w) { return &w.default_surface; }

Surface* FirstSurface(const World& w) { return w.surfaces; }

SurfaceMap* FirstSurfaceMap(const World& w) { return w.surface_maps; }

namespace {

// Unlinks `item` from a singly linked list that runs through `next`; the
// item is usually the newest, at the head.
template <typename T>
void Unlink(T*& head, T* item) {
    if (!item) return;
    for (T** link = &head; *link; link = &(*link)->next) {
        if (*link == item) {
            *link = item->next;
            item->next = nullptr;
            return;
        }
    }
}

}  // namespace

void RemoveSurface(World& w, Surface* s) { Unlink(w.surfaces, s); }

void RemoveSurfaceMap(World& w, SurfaceMap* m) { Unlink(w.surface_maps, m); }

// Out of line: inlined into callers, GCC 12 takes the growth of first_
// for an access outside an empty array (-Warray-bounds).
void SurfaceMap::SetEntry(int i, Surface* s) {
    if (i < 0 || i >= count) return;
    const auto at = static_cast<std::size_t>(i);
    if (at < first_.size()) {
        first_[at] = s;
    } else if (at == first_.size() && !set_) {
        first_.push_back(s);  // maps filled in order, as shape files fill theirs
    } else {
        if (!set_) set_ = std::make_unique<std::map<std::int16_t, Surface*>>();
        (*set_)[static_cast<std::int16_t>(i)] = s;
    }
}

}  // namespace world
