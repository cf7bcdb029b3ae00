// Pieces shared by the converters: colour spaces, the mirror between the
// world's left-handed axes and right-handed ones, rotations, texts in JSON,
// base64, and the grouping of a shape's facets into glTF primitives.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "common/triangulate.h"
#include "scene/scene_model.h"

namespace convert {

// sRGB display value <-> linear value, both 0 to 1 (values outside are
// clamped before the curve is applied).
double DisplayToLinear(double c);
double LinearToDisplay(double c);

// The colour a material shows: the ambient colour of an unlit material, the
// specular colour of a metal or glass one without a diffuse colour, else
// the diffuse colour.
scene::Float3 ShownColour(const scene::Material& m);
bool IsGlass(const scene::Material& m);
bool IsMetal(const scene::Material& m);

using Matrix3 = std::array<std::array<double, 3>, 3>;

// R = Rz(z) * Rx(x) * Ry(y) from angles in degrees, with the engine's
// matrices (docs/formats.md).
Matrix3 RotationFromAngles(const scene::Float3& degrees);
// The angles, in degrees, that rebuild a rotation in that order.
scene::Float3 AnglesFromRotation(const Matrix3& r);
// M * R * M with M = diag(1, 1, -1): a rotation carried across the mirror.
Matrix3 Mirrored(const Matrix3& r);
// Unit quaternion (x, y, z, w) of a rotation, and back.
std::array<double, 4> QuaternionFromRotation(const Matrix3& r);
Matrix3 RotationFromQuaternion(const std::array<double, 4>& q);
// A point or direction multiplied by a rotation.
std::array<double, 3> Rotate(const Matrix3& r, const std::array<double, 3>& v);

// Texts are 8-bit; JSON wants UTF-8.  Valid UTF-8 passes unchanged; other
// bytes are shown as Latin-1 (for names that tools display).
bool IsUtf8(const std::string& text);
std::string DisplayName(const std::string& text);

std::string Base64Encode(const std::vector<std::uint8_t>& data);
// False for text that is not base64.
bool Base64Decode(const std::string& text, std::vector<std::uint8_t>& data);

// A facet the glTF mesh draws: vertex indices exist, at least three, all
// naming held vertices.
bool Drawable(const scene::Shape& shape, const scene::Facet& facet);

using common::Triangulate;

// The primitive of each facet of `shape` when its materials come from
// `table`: facets are grouped by (material, double-sided), groups numbered
// in order of first appearance; -1 for a facet that is not drawn.
struct FacetGroups {
    std::vector<int> group_of_facet;
    std::vector<const scene::Material*> material;  // per group, may be null
    std::vector<bool> double_sided;                // per group
    std::vector<std::vector<std::size_t>> facets;  // per group, the facets in order
};
FacetGroups GroupFacets(const scene::Shape& shape, const scene::MaterialTable* table);

}  // namespace convert

namespace convert {

// Gives a material read from another format the hue and brightness of the
// palette entry nearest its shown colour among the hue ramps (rows 1 to
// 15), so that a world shows it in that colour.
void TakeNearestHue(scene::Material& m, const colour::Palette256* palette);

// Sets every reference count from the references the scene holds, for
// scenes built in memory rather than read.
void RecountReferences(scene::SceneData& scene);

}  // namespace convert
