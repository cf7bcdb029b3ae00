/*
 * Matches scene colours to a 256-entry palette and packs materials into 16-bit words. The integer
 * table becomes floats at compile time, and the overloads without a palette argument pass that
 * result to those that take one. NearestPaletteIndex does the search, HueBits keeps only the row
 * of the match, and SurfaceColorWord joins kind, hue and low bits. The caller's RandomSequence is
 * the only state that changes, so the order in which metal and glass materials are converted
 * decides their words.
 */
#include "colour/colour.h"

#include "common/number_text.h"

#include <cmath>
#include <limits>

namespace colour {

namespace {

struct Level {
    std::uint8_t red, green, blue;
};

// Each component as an integer of 0 to 63.
constexpr Level kLevels[256] = {
    // row 0
    {0, 0, 0}, {0, 0, 42}, {0, 42, 0}, {0, 42, 42}, {42, 0, 0}, {42, 0, 42}, {42, 21, 0}, {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {62, 62, 62},
    // row 1
    {16, 0, 0}, {18, 0, 0}, {20, 0, 0}, {22, 0, 0}, {24, 0, 0}, {26, 0, 0}, {28, 0, 0}, {30, 0, 0},
    {33, 0, 0}, {36, 0, 0}, {39, 0, 0}, {42, 0, 0}, {46, 0, 0}, {51, 0, 0}, {56, 0, 0}, {62, 0, 0},
    // row 2
    {16, 8, 0}, {18, 9, 0}, {20, 10, 0}, {22, 10, 0}, {24, 11, 0}, {26, 12, 0}, {28, 14, 0}, {30, 15, 0},
    {33, 16, 0}, {36, 17, 0}, {39, 19, 0}, {42, 20, 0}, {46, 22, 0}, {51, 25, 0}, {56, 27, 0}, {62, 30, 0},
    // row 3
    {16, 8, 8}, {18, 9, 9}, {20, 10, 10}, {22, 10, 10}, {24, 11, 11}, {26, 12, 12}, {28, 14, 14}, {30, 15, 15},
    {33, 16, 16}, {36, 17, 17}, {39, 19, 19}, {42, 20, 20}, {46, 22, 22}, {51, 25, 25}, {56, 27, 27}, {62, 30, 30},
    // row 4
    {16, 12, 8}, {18, 14, 9}, {20, 15, 10}, {22, 16, 10}, {24, 18, 11}, {26, 19, 12}, {28, 21, 14}, {30, 22, 15},
    {33, 24, 16}, {36, 27, 17}, {39, 29, 19}, {42, 31, 20}, {46, 34, 22}, {51, 38, 25}, {56, 42, 27}, {62, 46, 30},
    // row 5
    {16, 16, 8}, {18, 18, 9}, {20, 20, 10}, {22, 22, 10}, {24, 24, 11}, {26, 26, 12}, {28, 28, 14}, {30, 30, 15},
    {33, 33, 16}, {36, 36, 17}, {39, 39, 19}, {42, 42, 20}, {46, 46, 22}, {51, 51, 25}, {56, 56, 27}, {62, 62, 30},
    // row 6
    {16, 16, 0}, {18, 18, 0}, {20, 20, 0}, {22, 22, 0}, {24, 24, 0}, {26, 26, 0}, {28, 28, 0}, {30, 30, 0},
    {33, 33, 0}, {36, 36, 0}, {39, 39, 0}, {42, 42, 0}, {46, 46, 0}, {51, 51, 0}, {56, 56, 0}, {62, 62, 0},
    // row 7
    {0, 16, 8}, {0, 18, 9}, {0, 20, 10}, {0, 22, 10}, {0, 24, 11}, {0, 26, 12}, {0, 28, 14}, {0, 30, 15},
    {0, 33, 16}, {0, 36, 17}, {0, 39, 19}, {0, 42, 20}, {0, 46, 22}, {0, 51, 25}, {0, 56, 27}, {0, 62, 30},
    // row 8
    {0, 16, 0}, {0, 18, 0}, {0, 20, 0}, {0, 22, 0}, {0, 24, 0}, {0, 26, 0}, {0, 28, 0}, {0, 30, 0},
    {0, 33, 0}, {0, 36, 0}, {0, 39, 0}, {0, 42, 0}, {0, 46, 0}, {0, 51, 0}, {0, 56, 0}, {0, 62, 0},
    // row 9
    {0, 16, 12}, {0, 18, 14}, {0, 20, 15}, {0, 22, 16}, {0, 24, 18}, {0, 26, 19}, {0, 28, 21}, {0, 30, 22},
    {0, 33, 24}, {0, 36, 27}, {0, 39, 29}, {0, 42, 31}, {0, 46, 34}, {0, 51, 38}, {0, 56, 42}, {0, 62, 46},
    // row 10
    {0, 12, 16}, {0, 14, 18}, {0, 15, 20}, {0, 16, 22}, {0, 18, 24}, {0, 19, 26}, {0, 21, 28}, {0, 22, 30},
    {0, 24, 33}, {0, 27, 36}, {0, 29, 39}, {0, 31, 42}, {0, 34, 46}, {0, 38, 51}, {0, 42, 56}, {0, 46, 62},
    // row 11
    {0, 0, 16}, {0, 0, 18}, {0, 0, 20}, {0, 0, 22}, {0, 0, 24}, {0, 0, 26}, {0, 0, 28}, {0, 0, 30},
    {0, 0, 33}, {0, 0, 36}, {0, 0, 39}, {0, 0, 42}, {0, 0, 46}, {0, 0, 51}, {0, 0, 56}, {0, 0, 62},
    // row 12
    {16, 0, 16}, {18, 0, 18}, {20, 0, 20}, {22, 0, 22}, {24, 0, 24}, {26, 0, 26}, {28, 0, 28}, {30, 0, 30},
    {33, 0, 33}, {36, 0, 36}, {39, 0, 39}, {42, 0, 42}, {46, 0, 46}, {51, 0, 51}, {56, 0, 56}, {62, 0, 62},
    // row 13
    {16, 0, 12}, {18, 0, 14}, {20, 0, 15}, {22, 0, 16}, {24, 0, 18}, {26, 0, 19}, {28, 0, 21}, {30, 0, 22},
    {33, 0, 24}, {36, 0, 27}, {39, 0, 29}, {42, 0, 31}, {46, 0, 34}, {51, 0, 38}, {56, 0, 42}, {62, 0, 46},
    // row 14
    {8, 8, 8}, {9, 9, 9}, {10, 10, 10}, {11, 11, 11}, {12, 12, 12}, {13, 13, 13}, {14, 14, 14}, {15, 15, 15},
    {16, 16, 16}, {18, 18, 18}, {19, 19, 19}, {21, 21, 21}, {23, 23, 23}, {26, 26, 26}, {28, 28, 28}, {31, 31, 31},
    // row 15
    {16, 16, 16}, {18, 18, 18}, {20, 20, 20}, {22, 22, 22}, {24, 24, 24}, {26, 26, 26}, {28, 28, 28}, {30, 30, 30},
    {33, 33, 33}, {36, 36, 36}, {39, 39, 39}, {42, 42, 42}, {46, 46, 46}, {51, 51, 51}, {56, 56, 56}, {63, 63, 63},
};

constexpr std::array<scene::Float3, 256> MakePalette() {
    std::array<scene::Float3, 256> palette{};
    for (int i = 0; i < 256; ++i) {
        // A single-precision division is correctly rounded, so this is the
        // float nearest v / 63.
        palette[i] = {static_cast<float>(kLevels[i].red) / 63.0f,
                      static_cast<float>(kLevels[i].green) / 63.0f,
                      static_cast<float>(kLevels[i].blue) / 63.0f};
    }
    return palette;
}

// Being constexpr, the table is ready before any static initializer runs, and the reference
// DefaultPalette returns stays valid for the whole run.
constexpr std::array<scene::Float3, 256> kPalette = MakePalette();

// One weighted component difference, rounded to single precision.
float WeightedDifference(float c, float p, double weight) {
    // The difference and the product are formed in double and rounded once. Rounding at another
    // point could change which entry wins a close match.
    return static_cast<float>((static_cast<double>(c) - static_cast<double>(p)) * weight);
}

// The weights are applied before squaring, so a full difference counts 0.09 in red, 0.36 in green
// and 0.01 in blue. No root is taken, because only the order of distances matters.
float Distance(const scene::Float3& c, const scene::Float3& p) {
    double r = WeightedDifference(c.x, p.x, 0.3);
    double g = WeightedDifference(c.y, p.y, 0.6);
    double b = WeightedDifference(c.z, p.z, 0.1);
    return static_cast<float>(r * r + g * g + b * b);
}

}  // namespace

const std::array<scene::Float3, 256>& DefaultPalette() { return kPalette; }

int NearestPaletteIndex(const scene::Float3& c) { return NearestPaletteIndex(c, kPalette); }

int NearestPaletteIndex(const scene::Float3& c, const Palette256& palette) {
    int best = 0;
    float best_distance = Distance(c, palette[0]);
    for (std::size_t i = 1; i < 256; ++i) {
        float d = Distance(c, palette[i]);
        // The strict comparison matters for the built-in palette, which holds some greys twice:
        // {16, 16, 16} is entry 232 and entry 240, so that grey gives 232 and thus row 14. A NaN
        // component makes every comparison false and leaves index 0.
        if (d < best_distance) {
            best = static_cast<int>(i);
            best_distance = d;
        }
    }
    return best;
}

std::uint16_t HueBits(const scene::Float3& c) { return HueBits(c, kPalette); }

std::uint16_t HueBits(const scene::Float3& c, const Palette256& palette) {
    // The mask drops the column and the shift moves the row up: index 75 (0x4B) gives 0x40, then
    // 0x0400.
    return static_cast<std::uint16_t>((NearestPaletteIndex(c, palette) & 0xF0) << 4);
}

std::int32_t AlbedoBrightness(const scene::Material& m) {
    // An albedo of 0.5 gives 127.5 and so 127.
    return common::TruncateToInt32(static_cast<double>(m.albedo) * 255.0);
}

std::uint16_t SurfaceColorWord(const scene::Material& m, RandomSequence& random) {
    return SurfaceColorWord(m, random, kPalette);
}

std::uint16_t SurfaceColorWord(const scene::Material& m, RandomSequence& random, const Palette256& palette) {
    // An unlit material's word is the bare palette index, with the kind bits 0, and it takes
    // nothing from `random`.
    if (m.rendering_mode == scene::kUnlit)
        return static_cast<std::uint16_t>(NearestPaletteIndex(m.ambient_color, palette));

    std::uint16_t type = 0x1000;
    // The refractive index is tested first, so a material that also has a specular exponent
    // becomes 0x3000.
    if (m.refractive_index != 0)
        type = 0x3000;
    else if (m.specular_exponent != 0)
        type = 0x2000;

    std::uint16_t hue = 0;
    // A hue of -1 means none was given. Any other is cut to four bits: 5 gives 0x0500, and 18
    // wraps round to 0x0200. Without a hue, the specular colour supplies the row for kinds 0x2000
    // and 0x3000, while kind 0x1000 stays at row 0.
    if (m.hue != -1)
        hue = static_cast<std::uint16_t>((m.hue * 256) & 0x0F00);
    else if (type != 0x1000)
        hue = HueBits(m.specular_color, palette);

    std::uint16_t low;
    if (type == 0x1000) {
        // A brightness above 255 spills into the hue bits, as the word has
        // always been formed; a negative one would set the kind bits, so it
        // counts as 0.
        std::int32_t brightness = AlbedoBrightness(m);
        // For example, albedo 1.25 gives 318 (0x013E); with hue 4 the word is 0x153E, which reads
        // as hue 5.
        low = brightness < 0 ? 0 : static_cast<std::uint16_t>(brightness & 0xFFFF);
    } else {
        // Exactly one value is drawn per metal or glass material; an extra or missing draw would
        // shift the words of those that follow. The first draw of a new sequence is 346 (0x015A),
        // so the low byte is 0x5A.
        low = static_cast<std::uint16_t>(random.Next() & 0xFF);
    }
    return static_cast<std::uint16_t>(type | hue | low);
}

std::int32_t LightIntensity(const scene::Float3& c) {
    double r = c.x, g = c.y, b = c.z;
    // The result can pass 127: a single full component gives 127, but white (1, 1, 1) has length
    // 1.732 and gives 219.
    return common::TruncateToInt32(std::sqrt(r * r + g * g + b * b) * 127.0);
}

}  // namespace colour
