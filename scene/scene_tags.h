// The scene format's tags and enumeration names, for the reader and the
// writers.  A tag's number is its position in kTagTable; positions 0 to 4
// are the scanner's token codes, so no tag number collides with them.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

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

// The tag number of `word`, letters compared without regard to case; 0
// when the word is no tag.
int LookupTag(std::string_view word);

}  // namespace scene
