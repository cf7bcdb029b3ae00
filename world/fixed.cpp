#include "world/fixed.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace world {
namespace {

std::int32_t Wrap32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

std::int32_t Add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t Sub32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t Neg32(std::int32_t a) {
    return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
}

// Rounds a 64-bit sum of Fixed29 products back to 29 fraction bits: shift,
// then add bit 28 (round half up); wraps to 32 bits.
std::int32_t Round29(std::int64_t p) {
    return Wrap32((p >> 29) + ((p >> 28) & 1));
}

std::int64_t Product(std::int32_t a, std::int32_t b) {
    return static_cast<std::int64_t>(a) * b;
}

// Sum of three products with 64-bit wrap-around.
std::int64_t Sum3(std::int64_t a, std::int64_t b, std::int64_t c) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b) +
                                     static_cast<std::uint64_t>(c));
}

SineTable MakeSineTable() {
    SineTable table{};
    const double step = 0.006135923151542565;  // pi / 512
    for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<Fixed29>(std::sin(i * step) * kFixedOneReal);
    }
    table[256] = kFixedOne;
    table[257] = kFixedOne;
    return table;
}

// The table lookup on an angle already reduced below 360 degrees.
Fixed29 TableSine(std::int32_t angle) {
    const SineTable& table = BuildSineTable();
    const auto q = static_cast<std::uint32_t>(MulDiv(angle, 256, 90));
    unsigned index = (q >> 16) & 0xFF;
    unsigned fraction = q & 0xFFFF;
    const unsigned quarter = (q >> 24) & 3;
    if (quarter & 1) {
        index = 255 - index;
        fraction = 65535 - fraction;
    }
    const std::int32_t low = table[index];
    const std::int32_t rise = table[index + 1] - low;
    std::int32_t r = low + static_cast<std::int32_t>(
                               (static_cast<std::int64_t>(rise) * static_cast<std::int64_t>(fraction)) / 65536);
    if (quarter >= 2) r = -r;
    return r;
}

Fixed29 SineOf(std::int64_t angle) {
    const std::int64_t full_turn = 360 * static_cast<std::int64_t>(kDegree);
    return TableSine(static_cast<std::int32_t>(angle % full_turn));
}

float Unit29(Fixed29 v) { return static_cast<float>(v) / static_cast<float>(kFixedOneReal); }

FixedAngle RadiansToAngle(double radians) {
    return TruncateToInt32(radians * 180.0f / std::numbers::pi * kDegreeReal);
}

}  // namespace

const SineTable& BuildSineTable() {
    static const SineTable table = MakeSineTable();
    return table;
}

Fixed29 FixedMultiply(std::int32_t a, std::int32_t b) { return Round29(Product(a, b)); }

Fixed29 FixedDivide(std::int32_t a, std::int32_t b) {
    if (b == 0) return 0;
    return Wrap32(static_cast<std::int64_t>(a) * 0x20000000 / b);
}

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (c == 0) return 0;
    return Wrap32(Product(a, b) / c);
}

Fixed29 FixedSin(FixedAngle angle) { return SineOf(angle); }

Fixed29 FixedCos(FixedAngle angle) { return SineOf(static_cast<std::int64_t>(angle) + kQuarterTurn); }

void SetVector(Vector3& out, std::int32_t x, std::int32_t y, std::int32_t z) { out = {x, y, z}; }

void AddVectors(Vector3& out, const Vector3& a, const Vector3& b) {
    out = {Add32(a.x, b.x), Add32(a.y, b.y), Add32(a.z, b.z)};
}

void SubtractVectors(Vector3& out, const Vector3& a, const Vector3& b) {
    out = {Sub32(a.x, b.x), Sub32(a.y, b.y), Sub32(a.z, b.z)};
}

void NegateVector(Vector3& v) { v = {Neg32(v.x), Neg32(v.y), Neg32(v.z)}; }

void ScaleVector(Vector3& v, Fixed29 f) {
    v = {FixedMultiply(v.x, f), FixedMultiply(v.y, f), FixedMultiply(v.z, f)};
}

std::int32_t FixedDot(const Vector3& a, const Vector3& b) {
    return Round29(Sum3(Product(a.x, b.x), Product(a.y, b.y), Product(a.z, b.z)));
}

std::int32_t VectorLength(const Vector3& v) {
    // Each square is at most 2^62, so the sum is exact in 64 unsigned bits.
    auto square = [](std::int32_t c) {
        const auto m = static_cast<std::uint64_t>(c < 0 ? -static_cast<std::int64_t>(c) : c);
        return m * m;
    };
    const float sum = static_cast<float>(square(v.x) + square(v.y) + square(v.z));
    return TruncateToInt32(std::sqrt(static_cast<double>(sum)));
}

std::int32_t Distance(const Vector3& a, const Vector3& b) {
    Vector3 d;
    SubtractVectors(d, a, b);
    return VectorLength(d);
}

void NormaliseVector(Vector3& v) {
    const std::int32_t len = VectorLength(v);
    v = {FixedDivide(v.x, len), FixedDivide(v.y, len), FixedDivide(v.z, len)};
}

void SetVectorLength(Vector3& v, std::int32_t len) {
    NormaliseVector(v);
    ScaleVector(v, len);
}

namespace {

// x*x + y*y + z*z in double: each square is exact, the sum is rounded.
double SquareInDouble(float x, float y, float z) {
    return static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z;
}

// CrossLength, given SquareInDouble(x, y, z).
float LengthOf(float x, float y, float z, double square) {
    // In double first: the sum and root are each within 2^-52 of the exact
    // ones, as the extended ones are within 2^-63.  Unless the root lies
    // that close to a point halfway between two floats, both round to the
    // same float; the rare root that does is taken in extended precision.
    const double root = std::sqrt(square);
    const float len = static_cast<float>(root);
    constexpr double kMargin = 0x1p-48;
    if (static_cast<float>(root * (1.0 + kMargin)) == len && static_cast<float>(root * (1.0 - kMargin)) == len)
        return len;
    const long double sum = static_cast<long double>(x) * x + static_cast<long double>(y) * y +
                            static_cast<long double>(z) * z;
    return static_cast<float>(std::sqrt(sum));
}

// a x b in single precision: each difference of two 32 x 32-bit products
// fits in 64 bits exactly and is rounded once.
void CrossInSingle(const Vector3& a, const Vector3& b, float& x, float& y, float& z) {
    auto cross = [](std::int32_t p, std::int32_t q, std::int32_t r, std::int32_t s) {
        return static_cast<float>(Product(p, q) - Product(r, s));
    };
    x = cross(a.y, b.z, b.y, a.z);
    y = cross(b.x, a.z, a.x, b.z);
    z = cross(a.x, b.y, b.x, a.y);
}

}  // namespace

float CrossLength(float x, float y, float z) { return LengthOf(x, y, z, SquareInDouble(x, y, z)); }

CrossProduct SingleCross(const Vector3& a, const Vector3& b) {
    CrossProduct c;
    CrossInSingle(a, b, c.x, c.y, c.z);
    c.length = CrossLength(c.x, c.y, c.z);
    return c;
}

CrossProduct CornerCross(const Vector3& a, const Vector3& b, const Vector3& c) {
    Vector3 u, v;
    SubtractVectors(u, c, b);
    SubtractVectors(v, a, b);
    return SingleCross(u, v);
}

bool LongestCorner(std::span<const Vector3> vertices, std::span<const std::int16_t> indices, CrossProduct& out) {
    const std::size_t n = indices.size();
    if (n < 3) return false;
    auto point = [&](std::size_t i) { return vertices[static_cast<std::size_t>(indices[i])]; };
    std::int32_t best = 0;
    // A corner wins only when its length truncates above `best`, that is
    // when the float length reaches B = best + 1.  Below the square
    // `enough`, B^2 (1 - 2^-20), its root need not be taken: the square in
    // double is within 2^-52 of the exact one S and `enough` within 2^-52
    // of its value, so sqrt(S) and either computed root stay below
    // B (1 - 2^-22); every float from there up to B lies within half a
    // spacing (at most B 2^-24) of the float below B, so the length rounds
    // below B.
    constexpr double kBelow = 1.0 - 0x1p-20;
    double enough = kBelow;
    Vector3 a = point(0), b = point(1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = i + 2 < n ? i + 2 : i + 2 - n;
        const Vector3 c = point(k);
        Vector3 u, v;
        SubtractVectors(u, c, b);
        SubtractVectors(v, a, b);
        float x, y, z;
        CrossInSingle(u, v, x, y, z);
        const double square = SquareInDouble(x, y, z);
        if (square >= enough) {
            const float length = LengthOf(x, y, z, square);
            const std::int32_t len = TruncateToInt32(length);
            if (len > best) {
                best = len;
                out = {x, y, z, length};
                const double next = static_cast<double>(best) + 1.0;
                enough = next * next * kBelow;
            }
        }
        a = b;
        b = c;
    }
    return best > 0;
}

Vector3 UnitOf(const CrossProduct& c) {
    float nx = 0.0f, ny = 0.0f, nz = 0.0f;
    if (c.length != 0.0f) {
        nx = c.x / c.length;
        ny = c.y / c.length;
        nz = c.z / c.length;
    }
    return {TruncateToInt32(nx * kFixedOneReal), TruncateToInt32(ny * kFixedOneReal),
            TruncateToInt32(nz * kFixedOneReal)};
}

std::int32_t UnitNormal(Vector3& out, const Vector3& a, const Vector3& b) {
    const CrossProduct c = SingleCross(a, b);
    out = UnitOf(c);
    return TruncateToInt32(c.length);
}

void IdentityRotation(Matrix34& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.R[i][j] = i == j ? kFixedOne : 0;
}

void IdentityMatrix(Matrix34& m) {
    IdentityRotation(m);
    m.T = {};
}

void MultiplyRotations(Matrix34& out, const Matrix34& a, const Matrix34& b) {
    Fixed29 r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = Round29(Sum3(Product(a.R[i][0], b.R[0][j]), Product(a.R[i][1], b.R[1][j]),
                                   Product(a.R[i][2], b.R[2][j])));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.R[i][j] = r[i][j];
}

void TransformPoint(Vector3& out, const Matrix34& m, const Vector3& p) {
    Vector3 r;
    for (int i = 0; i < 3; ++i) {
        const Vector3 row{m.R[i][0], m.R[i][1], m.R[i][2]};
        r[i] = Add32(FixedDot(row, p), m.T[i]);
    }
    out = r;
}

void ComposeMatrices(Matrix34& out, const Matrix34& a, const Matrix34& b) {
    Matrix34 r;
    MultiplyRotations(r, a, b);
    TransformPoint(r.T, a, b.T);
    out = r;
}

void InvertMatrix(Matrix34& out, const Matrix34& m) {
    Matrix34 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.R[i][j] = m.R[j][i];
    for (int i = 0; i < 3; ++i) {
        const Vector3 row{r.R[i][0], r.R[i][1], r.R[i][2]};
        r.T[i] = Neg32(FixedDot(row, m.T));
    }
    out = r;
}

void TranslateMatrix(Matrix34& m, const Vector3& v, bool parent_axes) {
    if (parent_axes)
        AddVectors(m.T, m.T, v);
    else
        TransformPoint(m.T, m, v);
}

namespace {

// Applies the rotation r before (pre) or after the rotation of m.
void ApplyRotation(Matrix34& m, const Matrix34& r, bool pre) {
    const Matrix34 old = m;
    if (pre)
        MultiplyRotations(m, r, old);
    else
        MultiplyRotations(m, old, r);
}

// The rotation about frame axis `axis` (0 x, 1 y, 2 z) from table sines.
Matrix34 FrameRotation(FixedAngle angle, int axis) {
    const Fixed29 s = FixedSin(angle);
    const Fixed29 c = FixedCos(angle);
    Matrix34 r;
    // The plane of the turn runs from axis p to axis q (about y: z to x).
    const int p = (axis + 1) % 3;
    const int q = (axis + 2) % 3;
    r.R[p][p] = c;
    r.R[p][q] = -s;
    r.R[q][p] = s;
    r.R[q][q] = c;
    return r;
}

}  // namespace

void RotateMatrixX(Matrix34& m, FixedAngle angle, bool pre) { ApplyRotation(m, FrameRotation(angle, 0), pre); }
void RotateMatrixY(Matrix34& m, FixedAngle angle, bool pre) { ApplyRotation(m, FrameRotation(angle, 1), pre); }
void RotateMatrixZ(Matrix34& m, FixedAngle angle, bool pre) { ApplyRotation(m, FrameRotation(angle, 2), pre); }

void RotateMatrixAxis(Matrix34& m, FixedAngle angle, const Vector3& axis, bool pre) {
    const std::int64_t negated = -static_cast<std::int64_t>(angle);
    const Fixed29 s = SineOf(negated);
    const Fixed29 c = SineOf(negated + kQuarterTurn);
    const Fixed29 t = Sub32(kFixedOne, c);
    const Fixed29 x = axis.x, y = axis.y, z = axis.z;
    auto mul = [](Fixed29 a, Fixed29 b) { return FixedMultiply(a, b); };
    const Fixed29 txy = mul(mul(t, x), y);
    const Fixed29 txz = mul(mul(t, x), z);
    const Fixed29 tyz = mul(mul(t, y), z);
    Matrix34 r;
    r.R[0][0] = Add32(mul(mul(t, x), x), c);
    r.R[0][1] = Add32(txy, mul(s, z));
    r.R[0][2] = Sub32(txz, mul(s, y));
    r.R[1][0] = Sub32(txy, mul(s, z));
    r.R[1][1] = Add32(mul(mul(t, y), y), c);
    r.R[1][2] = Add32(tyz, mul(s, x));
    r.R[2][0] = Add32(txz, mul(s, y));
    r.R[2][1] = Sub32(tyz, mul(s, x));
    r.R[2][2] = Add32(mul(mul(t, z), z), c);
    ApplyRotation(m, r, pre);
}

void MatrixColumn(Vector3& out, const Matrix34& m, int j) { out = {m.R[0][j], m.R[1][j], m.R[2][j]}; }

void SetMatrixColumn(Matrix34& m, const Vector3& v, int j) {
    m.R[0][j] = v.x;
    m.R[1][j] = v.y;
    m.R[2][j] = v.z;
}

void MatrixRow(Vector3& out, const Matrix34& m, int i) { out = {m.R[i][0], m.R[i][1], m.R[i][2]}; }

void MatrixToAngles(const Matrix34& m, FixedAngle* ax, FixedAngle* ay, FixedAngle* az) {
    constexpr double pi = std::numbers::pi;
    const float r00 = Unit29(m.R[0][0]);
    const float r01 = Unit29(m.R[0][1]);
    const float r10 = Unit29(m.R[1][0]);
    const float r11 = Unit29(m.R[1][1]);
    const float r20 = Unit29(m.R[2][0]);
    const float r21 = Unit29(m.R[2][1]);
    const float r22 = Unit29(m.R[2][2]);

    if (1.0 - std::fabs(static_cast<double>(r21)) < 1e-06) {
        // x at plus or minus 90 degrees: the y and z turns share one axis, so
        // y is taken as 0 and the whole turn goes to z.
        if (ax) *ax = r21 > 0 ? kQuarterTurn : -kQuarterTurn;
        if (ay) *ay = 0;
        if (az) *az = RadiansToAngle(std::atan2(static_cast<double>(r10), static_cast<double>(r00)));
        return;
    }
    if (ay) *ay = RadiansToAngle(std::atan2(static_cast<double>(-r20), static_cast<double>(r22)));
    if (az) *az = RadiansToAngle(std::atan2(static_cast<double>(-r01), static_cast<double>(r11)));
    const float t = static_cast<float>(std::atan2(static_cast<double>(-r01), static_cast<double>(r11)));
    float c;
    if (std::fabs(pi / 2 - std::fabs(static_cast<double>(t))) >= 1e-06)
        c = static_cast<float>(r11 / std::cos(static_cast<double>(t)));
    else
        c = static_cast<float>(-r01 / std::sin(static_cast<double>(t)));
    if (ax) *ax = Neg32(RadiansToAngle(std::atan2(static_cast<double>(-r21), static_cast<double>(c))));
}

}  // namespace world
