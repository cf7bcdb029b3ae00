// The reader's identifier maps: identifier -> the record registered last
// under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "scene/scene_model.h"

namespace scene {

// Identifiers come from the file, so they are hashed with a seed drawn for
// each read: a file cannot choose identifiers that all share one bucket and
// make every lookup walk them.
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

template <typename T>
using IdentifierMap = std::unordered_map<u32, T*, IdentifierHash>;

}  // namespace scene
