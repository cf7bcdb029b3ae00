// Surfaces (the materials of the world), surface maps (numbered tables of
// surfaces) and the 16-bit colour word they are decoded from.
//
// Every surface and map is owned by the World (world.h) and lives until it
// ends; both global lists run newest first.
#pragma once

#include <cstdint>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "world/export_tag.h"

namespace world {

struct World;

// Surface kinds held in `kind`.
enum SurfaceKind : std::int16_t { kUnlit = 0, kShaded = 1, kMetal = 2, kGlass = 3 };

struct Surface {
    std::int16_t kind = kShaded;  // 0 unlit, 1 flat shaded, 2 metal, 3 glass
    std::uint8_t hue = 0;         // 0..15
    std::uint8_t value = 128;     // brightness, or for kind 0 the palette index
    std::uint32_t spare = 0;      // unused
    Surface* next = nullptr;      // global surface list
    mutable ExportTag export_tag;
};

// Only the entries set one by one are stored, beside the one surface that
// every other entry refers to, so a map costs memory in proportion to what
// its file says, not to its count.
struct SurfaceMap {
private:
    // First, beside `count`, so that a map takes six words: a large world
    // holds one per object.
    std::uint16_t first_size_ = 0, first_room_ = 0;  // entries in first_, and its room

public:
    std::int16_t count = 0;
    SurfaceMap* next = nullptr;  // global surface map list
    mutable ExportTag export_tag;

    // Entry i (0 to count - 1); null for an empty entry or one outside.
    Surface* Entry(int i) const {
        if (i < 0 || i >= count) return nullptr;
        if (i < first_size_) return first_[static_cast<std::size_t>(i)];
        if (!set_) return fill_;
        auto found = set_->find(static_cast<std::int16_t>(i));
        return found == set_->end() ? fill_ : found->second;
    }
    // Sets entry i; nothing happens for an i outside 0 to count - 1.
    // Throws std::bad_alloc when memory runs out.
    void SetEntry(int i, Surface* s);
    // Every entry refers to s.
    void Fill(Surface* s) {
        first_size_ = 0;
        set_.reset();
        fill_ = s;
    }
    // Room for the first n entries set in order, so that they take no more
    // memory than they need.
    void Reserve(int n);
    // Calls f(i, entry) for every entry in order.
    template <typename F>
    void ForEachEntry(F f) const {
        int i = 0;
        for (; i < count && i < first_size_; ++i) f(i, first_[static_cast<std::size_t>(i)]);
        const std::map<std::int16_t, Surface*> none;
        const auto& set = set_ ? *set_ : none;
        auto next_set = set.begin();
        for (; i < count; ++i) {
            if (next_set != set.end() && next_set->first == i) {
                f(i, next_set->second);
                ++next_set;
            } else {
                f(i, fill_);
            }
        }
    }

private:
    void Grow(std::size_t room);

    Surface* fill_ = nullptr;
    std::unique_ptr<Surface*[]> first_;  // entries 0, 1, ... set one after another
    std::unique_ptr<std::map<std::int16_t, Surface*>> set_;  // the others that are set, if any
};

// A new surface (kind 1, hue 0, value 128) at the head of the global
// surface list.  Never null in practice (allocation failure gives null).
Surface* InitSurface(World& w);
// InitSurface with the given hue.
Surface* CreateSurface(World& w, std::uint8_t hue);

// Sets kind, hue and value of s from a colour word: bits 12-15 kind, 8-11
// hue, 0-7 value.  An unlit word (kind 0) with a nonzero hue names the
// palette index hue * 16 + (value >> 4), stored as value with hue 0.
void DecodeColorWord(std::uint16_t word, Surface& s);

// A new map of `count` empty entries at the head of the global map list;
// null for a count of 0 or less.
SurfaceMap* CreateSurfaceMap(World& w, int count);

// The surface of kind 0, hue 15, value 128 that is on no list; new WLD
// surface maps are filled with it.
Surface* DefaultSurface(World& w);

Surface* FirstSurface(const World& w);
SurfaceMap* FirstSurfaceMap(const World& w);

// Withdraw a surface or a map from its global list (the record itself stays
// allocated, so pointers to it remain valid).  Nothing happens for a record
// that is not on the list.
void RemoveSurface(World& w, Surface* s);
void RemoveSurfaceMap(World& w, SurfaceMap* m);

}  // namespace world
