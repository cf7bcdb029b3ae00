// The scene format's tags and enumeration names, for the reader and the
// writers.  A tag's number is its position in kTagTable; positions 0 to 4
// are the scanner's token codes, so no tag number collides with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "common/ascii.h"

namespace scene {

namespace tag {
enum : int {
    kInclude = 5, kCount, kIdentifier, kName, kApplicationHandle, kFilename, kColor,
    kNormal3d, kIndex, kPalette, kColorTable, kHueTable, kColorEntry, kHueEntry, kMap,
    kMaterial, kRenderingMode, kHue, kAlbedo, kDiffuseColor, kAmbientColor,
    kTransparencyColor, kSpecularColor, kSpecularExponent, kRefractiveIndex, kTextureMap,
    kBumpMap, kOpacityMap, kReflectionMap, kReflectionBlur, kTransparencyFalloff,
    kMaterialTable, kMaterialReference, kShape, kLodSize, kLodReplaces, kIsConvex,
    kBoundingBox, kUsesMaterialTable, kVertexList, kFacetList, kFacet, kVertex, kPoint3d,
    kVertexData, kVertexInfo, kIsDoublesided, kIsInterior, kBaseFacet, kFrontMaterial,
    kBackMaterial, kObject, kInstanceOfShape, kScaledBy, kLocation, kRotation, kAttachedTo,
    kContainedWithin, kIsInvisible, kLayer, kText, kFacetBehind, kCamera, kFieldOfView,
    kAspectRatio, kAssociatedWith, kProjectionType, kLight, kType, kHotspot, kFalloff,
    kIsOn, kCastsShadows, kSound, kVolume, kSampleName, kWorldAttributes, kGravityVector,
    kAmbientLight, kHasHorizon, kSkyColor, kGroundColor, kFogColor, kScale,
    kWorldInformation, kCreatedBy, kModifiedBy, kDate, kPerson, kCopyrightMessage,
    kUsageRestrictions, kComment, kTitle
};
}  // namespace tag

inline constexpr const char* kTagTable[] = {
    "", "", "{", "}", "",
    "INCLUDE", "COUNT", "IDENTIFIER", "NAME", "APPLICATION_HANDLE", "FILENAME", "COLOR",
    "NORMAL3D", "INDEX", "PALETTE", "COLOR_TABLE", "HUE_TABLE", "COLOR_ENTRY", "HUE_ENTRY",
    "MAP", "MATERIAL", "RENDERING_MODE", "HUE", "ALBEDO", "DIFFUSE_COLOR", "AMBIENT_COLOR",
    "TRANSPARENCY_COLOR", "SPECULAR_COLOR", "SPECULAR_EXPONENT", "REFRACTIVE_INDEX",
    "TEXTURE_MAP", "BUMP_MAP", "OPACITY_MAP", "REFLECTION_MAP", "REFLECTION_BLUR",
    "TRANSPARENCY_FALLOFF", "MATERIAL_TABLE", "MATERIAL_REFERENCE", "SHAPE", "LOD_SIZE",
    "LOD_REPLACES", "IS_CONVEX", "BOUNDING_BOX", "USES_MATERIAL_TABLE", "VERTEX_LIST",
    "FACET_LIST", "FACET", "VERTEX", "POINT3D", "VERTEX_DATA", "VERTEX_INFO",
    "IS_DOUBLESIDED", "IS_INTERIOR", "BASE_FACET", "FRONT_MATERIAL", "BACK_MATERIAL",
    "OBJECT", "INSTANCE_OF_SHAPE", "SCALED_BY", "LOCATION", "ROTATION", "ATTACHED_TO",
    "CONTAINED_WITHIN", "IS_INVISIBLE", "LAYER", "TEXT", "FACET_BEHIND", "CAMERA",
    "FIELD_OF_VIEW", "ASPECT_RATIO", "ASSOCIATED_WITH", "PROJECTION_TYPE", "LIGHT", "TYPE",
    "HOTSPOT", "FALLOFF", "IS_ON", "CASTS_SHADOWS", "SOUND", "VOLUME", "SAMPLE_NAME",
    "WORLD_ATTRIBUTES", "GRAVITY_VECTOR", "AMBIENT_LIGHT", "HAS_HORIZON", "SKY_COLOR",
    "GROUND_COLOR", "FOG_COLOR", "SCALE", "WORLD_INFORMATION", "CREATED_BY", "MODIFIED_BY",
    "DATE", "PERSON", "COPYRIGHT_MESSAGE", "USAGE_RESTRICTIONS", "COMMENT", "TITLE",
};
static_assert(std::size(kTagTable) == tag::kTitle + 1);

// The tags as the writers spell them, at the same positions.
inline constexpr std::string_view kTagSpellings[] = {
    "", "", "{", "}", "", "Include", "Count", "Identifier", "Name", "Application_handle",
    "Filename", "Color", "Normal3D", "Index", "Palette", "Color_table", "Hue_table",
    "Color_entry", "Hue_entry", "Map", "Material", "Rendering_mode", "Hue", "Albedo",
    "Diffuse_color", "Ambient_color", "Transparency_color", "Specular_color",
    "Specular_exponent", "Refractive_index", "Texture_map", "Bump_map", "Opacity_map",
    "Reflection_map", "Reflection_blur", "Transparency_falloff", "Material_table",
    "Material_reference", "Shape", "LOD_size", "LOD_replaces", "Is_convex", "Bounding_box",
    "Uses_material_table", "Vertex_list", "Facet_list", "Facet", "Vertex", "Point3D",
    "Vertex_data", "Vertex_info", "Is_doublesided", "Is_interior", "Base_facet",
    "Front_material", "Back_material", "Object", "Instance_of_shape", "Scaled_by", "Location",
    "Rotation", "Attached_to", "Contained_within", "Is_invisible", "Layer", "Text",
    "Facet_behind", "Camera", "Field_of_view", "Aspect_ratio", "Associated_with",
    "Projection_type", "Light", "Type", "Hotspot", "Falloff", "Is_on", "Casts_shadows",
    "Sound", "Volume", "Sample_name", "World_attributes", "Gravity_vector", "Ambient_light",
    "Has_horizon", "Sky_color", "Ground_color", "Fog_color", "Scale", "World_information",
    "Created_by", "Modified_by", "Date", "Person", "Copyright_message", "Usage_restrictions",
    "Comment", "Title",
};
static_assert(std::size(kTagSpellings) == std::size(kTagTable));
static_assert([] {
    for (std::size_t i = 0; i < std::size(kTagTable); ++i) {
        const std::string_view upper = kTagTable[i], spelt = kTagSpellings[i];
        if (upper.size() != spelt.size()) return false;
        for (std::size_t k = 0; k < upper.size(); ++k) {
            const char c = spelt[k];
            if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != upper[k]) return false;
        }
    }
    return true;
}(), "every spelling is its tag");

// The longest tag; LookupTag folds a word of at most this length.
inline constexpr std::size_t kLongestTag = [] {
    std::size_t longest = 0;
    for (std::string_view t : kTagTable) longest = t.size() > longest ? t.size() : longest;
    return longest;
}();

// Names of the enumeration values, each at its value's position.
inline constexpr std::string_view kRenderingModeNames[] = {"WIREFRAME", "UNLIT", "FLAT",
                                                           "GOURAUD", "PHONG"};
inline constexpr std::string_view kLightTypeNames[] = {"DIRECTIONAL", "POINT", "SPOT"};
inline constexpr std::string_view kProjectionTypeNames[] = {"PERSPECTIVE", "PARALLEL"};

// A word as the tag index compares it: folded to upper case (a to z only)
// and held in 8-byte pieces, the first character in the lowest bits of the
// first piece, the bytes after the word zero.  Only words of at most
// kLongestTag characters are held so.
inline constexpr std::size_t kTagPieces = 3;
static_assert(kLongestTag <= 8 * kTagPieces);
struct FoldedWord {
    std::uint64_t piece[kTagPieces] = {};
    std::size_t size = 0;

    // From a word of at most kLongestTag characters.
    static constexpr FoldedWord Of(std::string_view word) {
        FoldedWord f;
        f.size = word.size();
        for (std::size_t i = 0; i < word.size(); ++i)
            f.piece[i / 8] |= std::uint64_t(static_cast<unsigned char>(common::UpperAscii(word[i])))
                              << (8 * (i % 8));
        return f;
    }
    constexpr bool operator==(const FoldedWord&) const = default;
};

namespace tags_detail {

using common::UpperAscii;

// Folded tag text -> number, the first position winning: a small
// open-addressing table, since every tag of the input is looked up here.
class TagIndex {
public:
    constexpr TagIndex() {
        for (int i = tag::kInclude; i < int(std::size(kTagTable)); ++i) {
            const FoldedWord t = FoldedWord::Of(kTagTable[i]);
            std::size_t slot = Slot(t);
            while (slots_[slot].number != 0 && !(slots_[slot].word == t)) slot = (slot + 1) & kMask;
            if (slots_[slot].number == 0) slots_[slot] = {t, i};
        }
    }
    int Find(std::string_view word) const {
        // Every tag begins with a letter; numbers and the like stop here.
        if (word.empty() || word.size() > kLongestTag || UpperAscii(word[0]) < 'A' ||
            UpperAscii(word[0]) > 'Z')
            return 0;
        return FindFolded(FoldedWord::Of(word));
    }
    constexpr int FindFolded(const FoldedWord& key) const {
        for (std::size_t slot = Slot(key); slots_[slot].number != 0; slot = (slot + 1) & kMask)
            if (slots_[slot].word == key) return slots_[slot].number;
        return 0;
    }

private:
    static constexpr std::size_t kMask = 255;
    static_assert(std::size(kTagTable) * 2 <= kMask + 1, "the index keeps half its slots free");
    static constexpr std::size_t Slot(const FoldedWord& w) {
        const std::uint64_t h = (w.piece[0] * 0x9E3779B97F4A7C15ull) ^ (w.piece[1] * 0xC2B2AE3D27D4EB4Full) ^
                                (w.piece[2] * 0x165667B19E3779F9ull) ^ w.size;
        return static_cast<std::size_t>(h >> 48) & kMask;
    }
    struct Entry {
        FoldedWord word;
        int number = 0;  // 0: an empty slot (positions 0 to 4 are no tags)
    };
    Entry slots_[kMask + 1];
};

inline constexpr TagIndex kTagIndex;

}  // namespace tags_detail

// The tag number of `word`, letters compared without regard to case; 0
// when the word is no tag.  Inline: every word of the input comes here.
inline int LookupTag(std::string_view word) { return tags_detail::kTagIndex.Find(word); }

// The same for a word already folded, so that a scanner folds a word in the
// pass that takes it.  The word must begin with a letter.
inline int LookupFoldedTag(const FoldedWord& word) { return tags_detail::kTagIndex.FindFolded(word); }

}  // namespace scene
