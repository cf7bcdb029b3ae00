// The reader's identifier maps: identifier -> the record registered last
// under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/scene_model.h"

namespace scene {

// Identifiers come from the file, so they are hashed with a seed drawn for
// each read: a file cannot choose identifiers that all land in one run of
// slots and make every lookup walk it.
struct IdentifierHash {
    std::uint64_t seed = 0;
    std::size_t operator()(u32 id) const {
        std::uint64_t x = id ^ seed;  // the splitmix64 mixer
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return std::size_t(x ^ (x >> 31));
    }
};

// A seed that differs from read to read.
std::uint64_t IdentifierHashSeed();

// identifier -> record, in one open-addressed table of (identifier, record)
// slots probed in order: a lookup touches one or two cache lines and an
// insertion allocates nothing until the table grows.  An empty slot holds a
// null record, so records registered must not be null.  The table grows
// when three quarters full, building the larger table before it lets the
// old one go, so a failed allocation leaves the map as it was.
template <typename T>
class IdentifierMap {
public:
    struct Entry {
        u32 first = 0;
        T* second = nullptr;
    };

    IdentifierMap(std::size_t, IdentifierHash hash) : hash_(hash) {}

    T*& operator[](u32 id) {
        if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
        Entry& e = Probe(slots_, id);
        if (!e.second) {
            e.first = id;
            ++size_;
        }
        return e.second;
    }

    Entry* find(u32 id) {
        if (slots_.empty()) return nullptr;
        Entry& e = Probe(slots_, id);
        return e.second ? &e : nullptr;
    }
    const Entry* find(u32 id) const { return const_cast<IdentifierMap*>(this)->find(id); }
    const Entry* end() const { return nullptr; }

private:
    // The slot holding `id`, or the empty slot where it would go.
    Entry& Probe(std::vector<Entry>& slots, u32 id) const {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = hash_(id) & mask;
        while (slots[i].second && slots[i].first != id) i = (i + 1) & mask;
        return slots[i];
    }

    void Grow() {
        std::vector<Entry> larger(slots_.empty() ? 16 : slots_.size() * 2);
        for (const Entry& e : slots_)
            if (e.second) Probe(larger, e.first) = e;
        slots_.swap(larger);
    }

    IdentifierHash hash_;
    std::vector<Entry> slots_;  // a power of two in size, or empty
    std::size_t size_ = 0;
};

}  // namespace scene
