// The built-in 256-colour palette and the mapping of scene colours onto it:
// palette indices, surface colour words and light levels.
#pragma once

#include <array>
#include <cstdint>

#include "scene/scene_model.h"

namespace colour {

// The built-in palette: 16 rows of 16 entries, entry = row * 16 + column.
// Row 0 holds basic colours; rows 1 to 15 one hue each, darkest first.
// Every component is the single-precision value nearest v / 63.
const std::array<scene::Float3, 256>& DefaultPalette();

// 256 colours, entry = row * 16 + column, components 0 to 1.
using Palette256 = std::array<scene::Float3, 256>;

// Index (0 to 255) of the palette entry nearest to `c`; ties keep the
// lower index.  Without a palette, the built-in one.
int NearestPaletteIndex(const scene::Float3& c);
int NearestPaletteIndex(const scene::Float3& c, const Palette256& palette);

// The row of the nearest palette entry, placed in bits 8 to 11.
std::uint16_t HueBits(const scene::Float3& c);
std::uint16_t HueBits(const scene::Float3& c, const Palette256& palette);

// albedo * 255, truncated toward zero; not clamped.
std::int32_t AlbedoBrightness(const scene::Material& m);

// The pseudo-random sequence used for metal and glass surfaces.  It starts
// at state 1 and is never reseeded, so a run's words are reproducible; the
// run that converts a scene owns one and passes it to every call.
class RandomSequence {
public:
    // The next value, 0 to 0x7FFF.
    int Next() {
        state_ = state_ * 22695477u + 1u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }

private:
    std::uint32_t state_ = 1;
};

// The 16-bit surface colour word of a material: kind in bits 12 to 15, hue
// in bits 8 to 11, brightness (or variation, or palette index) below.
// Metal and glass materials take one value from `random`.
std::uint16_t SurfaceColorWord(const scene::Material& m, RandomSequence& random);
std::uint16_t SurfaceColorWord(const scene::Material& m, RandomSequence& random, const Palette256& palette);

// Light level of a colour: its length times 127, truncated toward zero.
std::int32_t LightIntensity(const scene::Float3& c);

}  // namespace colour
