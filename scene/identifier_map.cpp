#include "scene/identifier_map.h"

#include <chrono>
#include <random>

namespace scene {

std::uint64_t IdentifierHashSeed() {
    std::uint64_t seed =
        std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= (std::uint64_t(device()) << 32) | device();
    } catch (...) {
        // No random device: the clock alone still differs from run to run.
    }
    return seed;
}

}  // namespace scene
