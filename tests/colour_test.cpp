/*
 * Pins down how scene colours and materials become palette indices and 16-bit surface words. The
 * 256 palette entries, 16 to a row, feed the nearest-entry search; the row of the entry found
 * becomes a hue in bits 8 to 11, and SurfaceColorWord joins that hue to a kind in the top four
 * bits and a brightness below. Metal and glass take their low byte from a RandomSequence passed in
 * by the caller, so their words depend on the order of calls.
 */
#include "colour/colour.h"
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using colour::DefaultPalette;
using scene::Float3;

TEST(DefaultPaletteTest, EntriesAreNearestFloatsOfSixtyThirds) {
    struct Case {
        int index;
        int red, green, blue;
    } cases[] = {
        {0, 0, 0, 0},        {1, 0, 0, 42},       {6, 42, 21, 0},      {9, 21, 21, 63},
        {15, 62, 62, 62},    {16, 16, 0, 0},      {31, 62, 0, 0},      {47, 62, 30, 0},
        {79, 62, 46, 30},    {143, 0, 62, 0},     {191, 0, 0, 62},     {213, 26, 0, 19},
        {224, 8, 8, 8},      {233, 18, 18, 18},   {239, 31, 31, 31},   {240, 16, 16, 16},
        {254, 56, 56, 56},   {255, 63, 63, 63},
    };
    for (const auto& c : cases) {
        const Float3& e = DefaultPalette()[c.index];
        // Compared without a tolerance, because the halfway cases of the nearest-entry search turn
        // on the last bit of these floats.
        EXPECT_EQ(e.x, static_cast<float>(c.red / 63.0)) << "entry " << c.index;
        EXPECT_EQ(e.y, static_cast<float>(c.green / 63.0)) << "entry " << c.index;
        EXPECT_EQ(e.z, static_cast<float>(c.blue / 63.0)) << "entry " << c.index;
    }
    EXPECT_EQ(DefaultPalette()[255].x, 1.0f);
    EXPECT_EQ(DefaultPalette()[9].x, 1.0f / 3.0f);
}

// Matches go by nearness: full red finds entry 31, whose red is only 62/63. Components below 0 are
// accepted too, and -5 ends at black.
TEST(NearestPaletteIndexTest, Colours) {
    struct Case {
        Float3 colour;
        int index;
    } cases[] = {
        {{0, 0, 0}, 0},
        {{1, 1, 1}, 255},
        {{1, 0, 0}, 31},
        {{0, 1, 0}, 143},
        {{0, 0, 1}, 191},
        {{0.5f, 0.5f, 0.5f}, 239},
        {{0.2f, 0.4f, 0.6f}, 236},  // the small blue weight lets a grey win
        {{-5, -5, -5}, 0},
        // Halfway between two entries: the rounding of each weighted
        // difference to single precision decides the winner.  Working
        // entirely in double or entirely in float picks another entry.
        {{0x1.555556p-2f, 0x1.f7df7ep-3f, 0x1.f7df8p-2f}, 66},
        {{0x1.3cf3dp-2f, 0x1.efbefcp-2f, 0x1.555556p-2f}, 86},
        {{0x1.e79e7cp-2f, 0x1.24924ap-3f, 0x1.24924ap-4f}, 37},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colour::NearestPaletteIndex(c.colour), c.index)
            << c.colour.x << " " << c.colour.y << " " << c.colour.z;
}

TEST(NearestPaletteIndexTest, EveryEntryFindsItselfOrAnEarlierEqual) {
    // Entry 8 of row 0 and entry 11 of row 14 are the same grey (21,21,21):
    // the lower index wins the tie.
    for (int i = 0; i < 256; ++i) {
        int found = colour::NearestPaletteIndex(DefaultPalette()[i]);
        // An entry is at distance 0 from itself, so whatever is found must hold an equal colour,
        // and at no higher index.
        EXPECT_LE(found, i);
        EXPECT_EQ(DefaultPalette()[found], DefaultPalette()[i]) << "entry " << i;
    }
    EXPECT_EQ(colour::NearestPaletteIndex(DefaultPalette()[235]), 8);
}

// The row is the index divided by 16, moved up 8 bits: green finds entry 143, row 8, giving
// 0x0800.
TEST(HueBitsTest, RowOfNearestEntry) {
    EXPECT_EQ(colour::HueBits({0, 0, 0}), 0x0000);
    EXPECT_EQ(colour::HueBits({1, 0, 0}), 0x0100);
    EXPECT_EQ(colour::HueBits({0, 1, 0}), 0x0800);
    EXPECT_EQ(colour::HueBits({1, 1, 1}), 0x0F00);
}

// Sets three fields and leaves the rest at their defaults. In the shaded cases below, a hue of -1
// comes out as hue 0.
scene::Material Make(scene::i16 mode, scene::i16 hue, float albedo) {
    scene::Material m;
    m.rendering_mode = mode;
    m.hue = hue;
    m.albedo = albedo;
    return m;
}

// A shaded word is 0x1000 plus hue and albedo * 255 truncated. Albedo 0.2 gives 51, or 0x33.
// Albedo 1.5 gives 382, or 0x17E, whose ninth bit lands in the hue field. Hue 19 is 0x13, of which
// 3 is kept.
TEST(SurfaceColorWordTest, ShadedAndUnlitMaterials) {
    struct Case {
        const char* what;
        scene::Material material;
        std::uint16_t word;
    } cases[] = {
        {"default", scene::Material{}, 0x107F},
        {"hue 3, albedo 1", Make(scene::kFlat, 3, 1.0f), 0x13FF},
        {"hue 19 keeps its low bits", Make(scene::kFlat, 19, 1.0f), 0x13FF},
        {"albedo 1.5 spills into the hue", Make(scene::kFlat, -1, 1.5f), 0x117E},
        {"albedo 0", Make(scene::kFlat, -1, 0), 0x1000},
        {"negative albedo counts as 0", Make(scene::kFlat, 2, -0.5f), 0x1200},
        {"wireframe", Make(scene::kWireframe, 1, 0.5f), 0x117F},
        {"gouraud", Make(scene::kGouraud, -1, 0.2f), 0x1033},
        {"phong", Make(scene::kPhong, 15, 0.5f), 0x1F7F},
        {"unlit takes the ambient colour only", [] {
             // Red's nearest entry, 31, is the whole word 0x001F; the hue, albedo, exponent and
             // refractive index set here must leave no trace in it, nor cause a draw.
             scene::Material m = Make(scene::kUnlit, 5, 0.9f);
             m.ambient_color = {1, 0, 0};
             m.specular_exponent = 3;
             m.refractive_index = 1.5f;
             return m;
         }(), 0x001F},
    };
    colour::RandomSequence random;
    for (const auto& c : cases)
        EXPECT_EQ(colour::SurfaceColorWord(c.material, random), c.word) << c.what;
    // None of them drew from the sequence.
    EXPECT_EQ(random.Next(), 346);
}

TEST(SurfaceColorWordTest, MetalAndGlassDrawInCallOrder) {
    scene::Material metal;
    metal.specular_exponent = 10;
    metal.specular_color = {1, 1, 1};
    scene::Material glass = metal;
    glass.refractive_index = 1.5f;
    scene::Material glass_own_hue;
    glass_own_hue.refractive_index = 1.2f;
    glass_own_hue.hue = 2;
    glass_own_hue.specular_color = {1, 1, 1};
    scene::Material plain;

    colour::RandomSequence random;
    // White specular gives hue 15, and the first draw, 346 or 0x15A, gives its low byte 0x5A.
    EXPECT_EQ(colour::SurfaceColorWord(metal, random), 0x2F5A);
    EXPECT_EQ(colour::SurfaceColorWord(plain, random), 0x107F);
    // With both an exponent and a refractive index set, glass wins over metal. Its byte is the
    // second draw, 130 or 0x82, which shows that the plain material between them drew nothing.
    EXPECT_EQ(colour::SurfaceColorWord(glass, random), 0x3F82);
    // The third draw: state 1 -> ... -> (x >> 16) & 0x7FFF.
    colour::RandomSequence reference;
    reference.Next();
    reference.Next();
    int third = reference.Next();
    // A refractive index alone is enough for glass, and the material's own hue 2 takes precedence
    // over the 15 of its white specular colour.
    EXPECT_EQ(colour::SurfaceColorWord(glass_own_hue, random), 0x3200 | (third & 0xFF));

    // A fresh sequence starts over.
    colour::RandomSequence again;
    // The state lives in each object, so draws made through the other sequences do not move this
    // one.
    EXPECT_EQ(again.Next(), 346);
    EXPECT_EQ(again.Next(), 130);
}

// Brightness truncates toward zero and is not clamped here: -0.5 gives -127, while
// SurfaceColorWord counts a negative albedo as 0. The intensities fit the colour's length times
// 127, so white gives 1.732 * 127 = 219 and the sign of a component does not matter.
TEST(ColourLevelsTest, AlbedoBrightnessAndLightIntensity) {
    EXPECT_EQ(colour::AlbedoBrightness(Make(scene::kFlat, -1, 0.5f)), 127);
    EXPECT_EQ(colour::AlbedoBrightness(Make(scene::kFlat, -1, 1.0f)), 255);
    EXPECT_EQ(colour::AlbedoBrightness(Make(scene::kFlat, -1, 1.5f)), 382);
    EXPECT_EQ(colour::AlbedoBrightness(Make(scene::kFlat, -1, -0.5f)), -127);

    EXPECT_EQ(colour::LightIntensity({1, 1, 1}), 219);
    EXPECT_EQ(colour::LightIntensity({1, 0, 0}), 127);
    EXPECT_EQ(colour::LightIntensity({0, 0, 0}), 0);
    EXPECT_EQ(colour::LightIntensity({0, -1, 0}), 127);

    // Values far out of range stop at the ends of the 32-bit range.
    EXPECT_EQ(colour::LightIntensity({1e30f, 0, 0}), std::numeric_limits<std::int32_t>::max());
    // A plain C++ cast of a NaN or an out-of-range value to an integer is undefined, so the
    // results for these inputs are fixed here.
    EXPECT_EQ(common::TruncateToInt32(-1e300), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(common::TruncateToInt32(std::nan("")), 0);
    EXPECT_EQ(common::TruncateToInt32(-1.9), -1);
    EXPECT_EQ(common::TruncateToInt32(126.99), 126);
}

}  // namespace
