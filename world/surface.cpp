/*
 * Makes surfaces and surface maps, links each new record at the head of its world's list, and
 * stores the entries of a map in two places. Entries set in order from 0 go into an array that
 * grows as needed. The first entry set out of order opens a sorted table, and from then on new
 * indexes go there until Fill empties both.
 */
#include "world/surface.h"

#include <algorithm>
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
    // For example 0x0A50 has kind 0, hue 10 and value 0x50, so value becomes 10 * 16 + 5 = 165 and
    // hue 0.
    if (s.kind == kUnlit && s.hue != 0) {
        s.value = static_cast<std::uint8_t>(s.hue * 16 + (s.value >> 4));
        s.hue = 0;
    }
}

SurfaceMap* CreateSurfaceMap(World& w, int count) {
    // The upper bound keeps the count within the 16-bit field that holds it.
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
    // `link` is the address of the pointer that leads to the record, so the head and the middle of
    // the list need no separate cases.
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

void SurfaceMap::Grow(std::size_t room) {
    // The new array is complete before the old one is let go, so a bad_alloc here leaves the map
    // unchanged.
    auto grown = std::make_unique<Surface*[]>(room);
    std::copy(first_.get(), first_.get() + first_size_, grown.get());
    first_ = std::move(grown);
    first_room_ = static_cast<std::uint16_t>(room);
}

void SurfaceMap::Reserve(int n) {
    const int room = std::clamp(n, 0, static_cast<int>(count));
    if (room > first_room_) Grow(static_cast<std::size_t>(room));
}

// The array's room goes 4, 8, 16 and so on, capped at the count: a map of 10 entries filled in
// order gets room for 4, then 8, then 10.
void SurfaceMap::SetEntry(int i, Surface* s) {
    if (i < 0 || i >= count) return;
    if (i < first_size_) {
        first_[static_cast<std::size_t>(i)] = s;
    } else if (i == first_size_ && !set_) {
        // Maps filled in order, as shape files fill theirs.
        if (first_size_ == first_room_)
            Grow(static_cast<std::size_t>(std::min<int>(std::max(4, 2 * first_room_), count)));
        first_[first_size_++] = s;
    } else {
        // While the table exists the array takes no new entries, so an index is held in one of the
        // two and not in both.
        if (!set_) set_ = std::make_unique<std::map<std::int16_t, Surface*>>();
        (*set_)[static_cast<std::int16_t>(i)] = s;
    }
}

}  // namespace world
