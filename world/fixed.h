// Fixed-point numbers, vectors, 3x4 matrices and angles of the world.
//
// Positions are 32-bit integers in world units; directions and rotation
// entries are Fixed29 (29 fraction bits, 0x20000000 = 1.0); angles are
// FixedAngle degrees with 16 fraction bits (0x5A0000 = 90 degrees).  The
// rounding of every operation is part of the numbers the export writes, so
// each one is computed exactly as documented below.  32-bit wrap-around is
// done on unsigned values.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/number_text.h"

namespace world {

using Fixed29 = std::int32_t;
using FixedAngle = std::int32_t;

inline constexpr Fixed29 kFixedOne = 0x20000000;    // 1.0
inline constexpr FixedAngle kDegree = 0x10000;      // 1 degree
inline constexpr FixedAngle kQuarterTurn = 0x5A0000;  // 90 degrees

// The same units as reals, for conversions between the files' reals and
// world values.
inline constexpr double kFixedOneReal = 536870912.0;  // kFixedOne, 2^29
inline constexpr double kDegreeReal = 65536.0;        // kDegree, 2^16
static_assert(kFixedOneReal == kFixedOne && kDegreeReal == kDegree);

// The value of pi with which a camera's zoom becomes a field of view,
// atan(zoom) * 2 * 180 / kZoomPi.  It is short of pi in its last digits, and
// kept so: the fields of view that scenes converted from worlds carry were
// computed with it.
inline constexpr double kZoomPi = 3.14159262;

// A point, translation or box corner in world units, or a Fixed29
// direction; the operation says which.
struct Vector3 {
    std::int32_t x = 0, y = 0, z = 0;

    std::int32_t& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    std::int32_t operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    bool operator==(const Vector3&) const = default;
};

// Rotation R by rows (R[i][j] is row i, column j), then translation T.
// It maps a local point p to p'i = FixedDot(row i, p) + Ti.
struct Matrix34 {
    Fixed29 R[3][3] = {{kFixedOne, 0, 0}, {0, kFixedOne, 0}, {0, 0, kFixedOne}};
    Vector3 T;

    bool operator==(const Matrix34&) const = default;
};

// Quarter-wave sine table: entry i (0..255) is sin(i * pi / 512) * 2^29
// truncated; entries 256 and 257 are exactly 0x20000000.
using SineTable = std::array<Fixed29, 258>;

// The table that FixedSin and FixedCos use.  It is built on the first call
// and never changes afterwards; calling this at program start is optional.
const SineTable& BuildSineTable();

// Truncation of a real toward zero to 32 bits; values outside the 32-bit
// range saturate and NaN gives 0, so no conversion is undefined.
using common::TruncateToInt32;

// ---- Scalars ----------------------------------------------------------

// (a * b) >> 29 on the exact 64-bit product, plus bit 28 of the product:
// rounds to nearest, halves toward plus infinity; wraps to 32 bits.
Fixed29 FixedMultiply(std::int32_t a, std::int32_t b);
// (a * 2^29) / b with a 64-bit dividend, truncated; 0 when b is 0.
Fixed29 FixedDivide(std::int32_t a, std::int32_t b);
// (a * b) / c with a 64-bit product, truncated; 0 when c is 0.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// Table sine and cosine.  Any 32-bit angle works: it is first reduced
// modulo 360 degrees keeping its sign.  FixedCos(a) is FixedSin(a + 90
// degrees) with the sum formed in 64 bits.
Fixed29 FixedSin(FixedAngle angle);
Fixed29 FixedCos(FixedAngle angle);

// ---- Vectors (output first; outputs may alias inputs) -----------------

void SetVector(Vector3& out, std::int32_t x, std::int32_t y, std::int32_t z);
void AddVectors(Vector3& out, const Vector3& a, const Vector3& b);
void SubtractVectors(Vector3& out, const Vector3& a, const Vector3& b);
void NegateVector(Vector3& v);
// Each component replaced by FixedMultiply(component, f).
void ScaleVector(Vector3& v, Fixed29 f);
// a.x*b.x + a.y*b.y + a.z*b.z summed in 64 bits (wrapping), then rounded
// once as FixedMultiply rounds.  a is a Fixed29 direction or row.
std::int32_t FixedDot(const Vector3& a, const Vector3& b);
// Integer length: the exact sum of squares rounded to single precision,
// square root in double, truncated.
std::int32_t VectorLength(const Vector3& v);
std::int32_t Distance(const Vector3& a, const Vector3& b);
// v becomes its Fixed29 unit vector (each component FixedDivide(c, L)).
// A zero vector gives (0, 0, 0).
void NormaliseVector(Vector3& v);
// An integer vector of length len in the direction of v.
void SetVectorLength(Vector3& v, std::int32_t len);
// out = Fixed29 unit vector along a x b (single-precision steps); returns
// the length of a x b truncated.  Parallel vectors give (0, 0, 0) and 0.
std::int32_t UnitNormal(Vector3& out, const Vector3& a, const Vector3& b);
// UnitNormal in two steps: a x b in single precision with its length, and
// the Fixed29 unit vector made from them.
struct CrossProduct {
    float x = 0.0f, y = 0.0f, z = 0.0f, length = 0.0f;
};
CrossProduct SingleCross(const Vector3& a, const Vector3& b);
// SingleCross(c - b, a - b): the cross product at the corner b of a
// polygon whose corners run a, b, c, in one call.
CrossProduct CornerCross(const Vector3& a, const Vector3& b, const Vector3& c);
Vector3 UnitOf(const CrossProduct& c);
// Of the corners of the closed polygon through vertices[indices[0]],
// vertices[indices[1]] ... (all in range), the CornerCross of the first
// whose length truncated is greatest; false when every one truncates to 0.
bool LongestCorner(std::span<const Vector3> vertices, std::span<const std::int16_t> indices, CrossProduct& out);
// sqrt(x*x + y*y + z*z) with the sum and root taken in extended precision
// and the result rounded to single precision, as UnitNormal needs it.
float CrossLength(float x, float y, float z);

// ---- Matrices (outputs may alias inputs) ------------------------------

void IdentityRotation(Matrix34& m);   // R = identity, T kept
void IdentityMatrix(Matrix34& m);     // R = identity, T = 0
// out.R = a.R * b.R, each entry one rounded 64-bit sum; out.T unchanged.
void MultiplyRotations(Matrix34& out, const Matrix34& a, const Matrix34& b);
// out = R * p + T.
void TransformPoint(Vector3& out, const Matrix34& m, const Vector3& p);
// out maps like b followed by a: out.R = a.R * b.R, out.T = a applied to b.T.
void ComposeMatrices(Matrix34& out, const Matrix34& a, const Matrix34& b);
// out.R = transpose of m.R; out.Ti = -FixedDot(row i of out.R, m.T).
void InvertMatrix(Matrix34& out, const Matrix34& m);
// parent_axes: T += v; else T = TransformPoint(m, v).
void TranslateMatrix(Matrix34& m, const Vector3& v, bool parent_axes);
// Turn about a frame axis by a table-sine rotation R: pre gives
// m.R = R * m.R (the outer frame's axis), else m.R = m.R * R (the
// matrix's own axis).  T never changes.
void RotateMatrixX(Matrix34& m, FixedAngle angle, bool pre);
void RotateMatrixY(Matrix34& m, FixedAngle angle, bool pre);
void RotateMatrixZ(Matrix34& m, FixedAngle angle, bool pre);
// Right-hand turn by angle about the Fixed29 unit axis (not normalised
// here), applied before or after as for the frame axes.
void RotateMatrixAxis(Matrix34& m, FixedAngle angle, const Vector3& axis, bool pre);
void MatrixColumn(Vector3& out, const Matrix34& m, int j);
void SetMatrixColumn(Matrix34& m, const Vector3& v, int j);
// Row i of R as a vector (the outer axis i in local coordinates).
void MatrixRow(Vector3& out, const Matrix34& m, int i);
// The x, y and z angles that rebuild m.R as Rz(az) * Rx(ax) * Ry(ay).  Any
// output may be null and is then not computed.  With the x angle at plus or
// minus 90 degrees the result is ax = +-90 degrees (the sign of R21), ay = 0
// and az from R10 and R00.
void MatrixToAngles(const Matrix34& m, FixedAngle* ax, FixedAngle* ay, FixedAngle* az);

}  // namespace world
