// Unit tests of the world engine core: fixed-point geometry, segments,
// objects, the world record and surfaces.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "record_list.h"
#include "world/world.h"

namespace world {
namespace {

// Angles are 16.16 fixed-point degrees, so Deg(90) is 90 * 65536 = 0x5A0000 = 5898240. Multiplying
// rather than shifting keeps negative degrees well defined.
constexpr FixedAngle Deg(int degrees) { return degrees * 0x10000; }
// One unit below 0x20000000, which is 1.0 with 29 fraction bits. FixedSin and FixedCos peak at
// this value, so matrices built from turns hold it where a true 1 would be expected.
constexpr Fixed29 kAlmostOne = 0x1FFFFFFF;

// Builds the matrix that MatrixToAngles is expected to take apart again, so the order of the three
// turns here has to match the order that function assumes.
Matrix34 Turned(FixedAngle ax, FixedAngle ay, FixedAngle az) {
    // The loaders' order: y, then x, then z, each about the outer axes.
    Matrix34 m;
    IdentityMatrix(m);
    // With 1 as the last argument each new turn is multiplied in front, so the result is Rz * Rx *
    // Ry and a point is turned about y first. Swapping two of these lines gives a different
    // matrix.
    RotateMatrixY(m, ay, 1);
    RotateMatrixX(m, ax, 1);
    RotateMatrixZ(m, az, 1);
    return m;
}

// ---------------------------------------------------------------- numbers

TEST(FixedNumbers, MultiplyRoundsHalvesUpAndWraps) {
    // The expected values are those of adding half a unit (2^28) to the 64-bit product and
    // shifting right by 29, rounding down. That is why -0.5 becomes 0 and -1.5 becomes -1, rather
    // than rounding away from zero.
    struct Case {
        std::int32_t a, b, expected;
    } cases[] = {
        {1, 0x10000000, 1},    // +0.5 unit rounds up
        {-1, 0x10000000, 0},   // -0.5 unit rounds up to 0
        {3, 0x10000000, 2},    // +1.5 -> 2
        {-3, 0x10000000, -1},  // -1.5 -> -1
        {0x20000000, 12345, 12345},
        {0x20000000, -98765, -98765},
        {0x20000000, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()},
        {0x20000000, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()},
        {0x7FFFFFFF, 0x7FFFFFFF, -8},  // (2^33 - 8) keeps its low 32 bits
    };
    for (const Case& c : cases) {
        // The operands are printed on failure because the cases carry no names of their own.
        EXPECT_EQ(FixedMultiply(c.a, c.b), c.expected) << c.a << " * " << c.b;
    }
}

TEST(FixedNumbers, DotAndMatrixProductRoundOncePerSum) {
    // Two half units: rounded separately they would give 2.
    EXPECT_EQ(FixedDot({1, 1, 1}, {0x10000000, 0x10000000, 0}), 1);
    // Here separate rounding would give 0, since each -0.5 goes up to 0. The exact sum is -1 and
    // needs no rounding; the 7 is multiplied by 0 and drops out.
    EXPECT_EQ(FixedDot({-1, -1, 0}, {0x10000000, 0x10000000, 7}), -1);

    Matrix34 a, b, out;
    // Row 0 of a times column 0 of b is 0.5 + 0.5 = 1, the same trap as in the dot product. The
    // test counts on the third term adding nothing, as neither of its factors is set here.
    a.R[0][0] = 1;
    a.R[0][1] = 1;
    b.R[0][0] = 0x10000000;
    b.R[1][0] = 0x10000000;
    // T of the output is filled beforehand to show that MultiplyRotations writes the rotation part
    // alone, so a caller has to set the translation itself.
    out.T = {4, 5, 6};
    MultiplyRotations(out, a, b);
    EXPECT_EQ(out.R[0][0], 1);
    EXPECT_EQ(out.T, (Vector3{4, 5, 6}));  // translation untouched
}

TEST(FixedNumbers, DivisionsTruncateTowardZero) {
    // 2^29 / 3 is 178956970.67. Both signs drop the fraction, unlike FixedMultiply, which rounds
    // to nearest.
    EXPECT_EQ(FixedDivide(1, 3), 178956970);
    EXPECT_EQ(FixedDivide(-1, 3), -178956970);
    EXPECT_EQ(MulDiv(-7, 1, 2), -3);
    // 0x40000000 * 8 is 2^33, too large for 32 bits, yet the quotient 2^29 fits. The product has
    // to be formed in 64 bits before the division.
    EXPECT_EQ(MulDiv(0x40000000, 8, 16), 0x20000000);  // 64-bit product
    // A zero divisor gives 0 instead of trapping, so callers may pass a length of zero without
    // testing for it first.
    EXPECT_EQ(FixedDivide(5, 0), 0);
    EXPECT_EQ(MulDiv(5, 5, 0), 0);
}

TEST(FixedNumbers, TableSineValues) {
    // The expected numbers are the table's own, not exact sines. Half would be 268435456, while
    // sin 30 gives 268434316, and sin -30 is not its exact negation but 44 units smaller in size.
    struct Case {
        const char* what;
        Fixed29 got, expected;
    } cases[] = {
        {"sin 0", FixedSin(0), 0},
        {"sin 90", FixedSin(0x5A0000), kAlmostOne},
        {"cos 0", FixedCos(0), kAlmostOne},
        {"sin 180", FixedSin(0xB40000), 0},
        {"cos 90", FixedCos(0x5A0000), 0},
        {"sin -90", FixedSin(-0x5A0000), -kAlmostOne},
        {"sin 30", FixedSin(Deg(30)), 268434316},
        {"sin -30", FixedSin(Deg(-30)), -268434272},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // The table itself reaches the full 0x20000000 at entry 256 and repeats it at 257, although
    // FixedSin of 90 degrees gives one unit less.
    const SineTable& table = BuildSineTable();
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[256], 0x20000000);
    EXPECT_EQ(table[257], 0x20000000);
}

TEST(FixedNumbers, SineReducesAnglesKeepingTheirSign) {
    EXPECT_EQ(FixedSin(Deg(390)), FixedSin(Deg(30)));
    // The remainder keeps the sign of the angle: -390 becomes -30, not 330, and so gives the
    // slightly different value of the negative side.
    EXPECT_EQ(FixedSin(Deg(-390)), -268434272);
    EXPECT_EQ(FixedSin(Deg(-30)), FixedSin(Deg(-30 - 720)));
    // The cosine is the sine of the angle plus 90 degrees: -400 + 90 = -310, which is within a
    // turn and stays negative.
    EXPECT_EQ(FixedCos(Deg(-400)), FixedSin(Deg(-310)));
    // 50 degrees is the same direction as -310, but the two are looked up differently and their
    // results differ by some units. Reducing angles to a positive range first would change
    // computed matrices.
    EXPECT_NE(FixedCos(Deg(-400)), FixedSin(Deg(50)));
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    const std::int32_t small = std::numeric_limits<std::int32_t>::min();
    // One full turn is 23592960 units. The remainders below are taken in 64 bits and narrowed only
    // once they are smaller than a turn.
    const std::int64_t turn = 360 * 0x10000;
    EXPECT_EQ(FixedSin(big), FixedSin(static_cast<FixedAngle>(big % turn)));
    EXPECT_EQ(FixedSin(small), FixedSin(static_cast<FixedAngle>(small % turn)));
    // The cosine's sum is formed in 64 bits: no overflow past the maximum.
    EXPECT_EQ(FixedCos(big), FixedSin(static_cast<FixedAngle>((big + std::int64_t{0x5A0000}) % turn)));
}

TEST(FixedNumbers, VectorLengths) {
    struct Case {
        Vector3 v;
        std::int32_t expected;
    } cases[] = {
        {{3, 4, 0}, 5},
        {{-3, 0, -4}, 5},
        {{1, 1, 1}, 1},  // 1.732 truncated
        {{0, 0, 0}, 0},
        // The sum of squares is rounded to single precision first: 2^48 +
        // 2^25 + 1 becomes 2^48 + 2^25, whose root is just below 2^24 + 1.
        {{16777217, 0, 0}, 16777216},
    };
    for (const Case& c : cases) EXPECT_EQ(VectorLength(c.v), c.expected) << c.v.x << " " << c.v.y << " " << c.v.z;
    const std::int32_t low = std::numeric_limits<std::int32_t>::min();
    // The true length, about 3.72e9, does not fit 32 bits, so the result is held at the maximum
    // instead of wrapping to a negative number.
    EXPECT_EQ(VectorLength({low, low, low}), std::numeric_limits<std::int32_t>::max());
    // The difference is (3, 4, 0), hence 5.
    EXPECT_EQ(Distance({10, 10, 10}, {13, 14, 10}), 5);
}

TEST(FixedNumbers, NormaliseAndSetLength) {
    Vector3 v{0, 300, -400};
    NormaliseVector(v);
    // The length is 500, and 300/500 and -400/500 are the same ratios as 3/5 and -4/5, so
    // truncating division yields identical units.
    EXPECT_EQ(v, (Vector3{0, FixedDivide(3, 5), FixedDivide(-4, 5)}));
    Vector3 w{0, 30, 40};
    // The vector has length 50, so each component is doubled.
    SetVectorLength(w, 100);
    EXPECT_EQ(w, (Vector3{0, 60, 80}));
    // A zero vector has no direction. It has to come back as zeros, with no fault from dividing by
    // its length.
    Vector3 zero{};
    NormaliseVector(zero);
    EXPECT_EQ(zero, (Vector3{0, 0, 0}));
}

TEST(FixedNumbers, UnitNormals) {
    // The result starts with nonzero values to show that parallel inputs overwrite it with zeros
    // rather than leaving it alone.
    Vector3 out{9, 9, 9};
    EXPECT_EQ(UnitNormal(out, {1, 2, 3}, {2, 4, 6}), 0);
    EXPECT_EQ(out, (Vector3{0, 0, 0}));
    // The return value is the length of the cross product, here 100 * 100, and the vector written
    // is its direction at length 1.0. Callers use the length to compare corners and the vector as
    // the normal.
    EXPECT_EQ(UnitNormal(out, {100, 0, 0}, {0, 100, 0}), 10000);
    EXPECT_EQ(out, (Vector3{0, 0, 0x20000000}));
    // Swapping the operands flips the normal but not the length, which is how the order of corners
    // decides the side a polygon faces.
    EXPECT_EQ(UnitNormal(out, {0, 100, 0}, {100, 0, 0}), 10000);
    EXPECT_EQ(out, (Vector3{0, 0, -0x20000000}));
    EXPECT_EQ(UnitNormal(out, {0, 3, 0}, {0, 0, 4}), 12);
    EXPECT_EQ(out, (Vector3{0x20000000, 0, 0}));
}

// The length UnitNormal rounds to single precision must be the one of a
// sum and root in extended precision, whatever the computation takes.
TEST(FixedNumbers, CrossLengthIsTheExtendedPrecisionOne) {
    // The squares, their sum and the root are kept in long double, and the one rounding to float
    // happens at the return. Rounding earlier would move results that lie close to halfway between
    // two floats.
    auto reference = [](float x, float y, float z) {
        const long double sum = static_cast<long double>(x) * x + static_cast<long double>(y) * y +
                                static_cast<long double>(z) * z;
        return static_cast<float>(std::sqrt(sum));
    };
    long cases = 0, mismatches = 0;
    auto check = [&](float x, float y, float z) {
        ++cases;
        const float got = CrossLength(x, y, z), want = reference(x, y, z);
        // The bit patterns are compared, so even a difference in the last place counts. The
        // increment runs for each mismatch, but only the first five are printed; the total is
        // checked at the end.
        if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(want) && ++mismatches <= 5)
            ADD_FAILURE() << x << " " << y << " " << z << ": " << got << " instead of " << want;
    };
    // A fixed seed makes the same cases come up on each run, so a failure can be reproduced.
    std::mt19937_64 random(2024);
    // Roots just beside, on and across the points halfway between two
    // floats: x a float f, y and z making up (f + half a step)^2 - f^2 with
    // the rounding of y and z's squares nudging the sum either way.
    for (int i = 0; i < 400000; ++i) {
        const int e = static_cast<int>(random() % 60);
        // Setting bit 23 gives a full 24-bit significand, so neighbouring floats around f are 2^e
        // apart and half a step is 2^(e - 1).
        const float f = std::ldexp(static_cast<float>(0x800000 | (random() & 0x7FFFFF)), e);
        const double half = std::ldexp(1.0, e - 1);
        // This is (f + half)^2 - f^2, the amount y^2 + z^2 has to supply for the root to land on
        // the halfway point.
        const double rest = 2.0 * f * half + half * half;
        // The share runs from 0 to 0.999, so y takes anything from none to nearly all of the rest,
        // and what is left for z stays positive under the root.
        const double share = static_cast<double>(random() % 1000) / 1000.0;
        const float y = static_cast<float>(std::sqrt(rest * share));
        // z is worked out from y as already rounded to float, so the error made in y is taken up
        // here instead of adding to the distance from the halfway point.
        const float z = static_cast<float>(std::sqrt(rest - static_cast<double>(y) * y));
        for (float dz : {-1.0f, 0.0f, 1.0f}) check(f, y, std::nextafter(z, z + dz));
    }
    // Cross products of integer vectors, small and up to the full range,
    // and their edges.
    for (int i = 0; i < 1000000; ++i) {
        // One width from 1 to 63 bits is drawn for each triple, so small components are tried as
        // often as huge ones. With 63 bits at most, the shifted value still fits a signed 64-bit
        // integer.
        const int bits = 1 + static_cast<int>(random() % 63);
        auto component = [&] {
            const auto v = static_cast<std::int64_t>(random() >> (64 - bits));
            return static_cast<float>(random() % 2 ? -v : v);
        };
        check(component(), component(), component());
    }
    // Squaring the smallest normal float or a quarter of the largest leaves the range of float,
    // towards 0 or infinity, so arithmetic done in float alone would fail here. The 11 values give
    // 1331 triples.
    const float edges[] = {0.0f, 1.0f, -1.0f, 3.0f, 4.0f, 0x1p24f, 0x1p24f + 2.0f, 0x1p62f, -0x1p63f,
                           std::numeric_limits<float>::min(), std::numeric_limits<float>::max() / 4};
    for (float x : edges)
        for (float y : edges)
            for (float z : edges) check(x, y, z);
    EXPECT_EQ(mismatches, 0) << "of " << cases;
}

// ---------------------------------------------------------------- matrices

TEST(FixedMatrices, ZeroTurnIsNotQuiteTheIdentity) {
    for (int axis = 0; axis < 3; ++axis) {
        Matrix34 m;
        IdentityMatrix(m);
        if (axis == 0) RotateMatrixX(m, 0, 1);
        // The y turn is given 0 as its last argument and the others 1. Against an identity matrix
        // the side of the multiplication makes no difference.
        if (axis == 1) RotateMatrixY(m, 0, 0);
        if (axis == 2) RotateMatrixZ(m, 0, 1);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // The row of the turning axis keeps its exact 1.0. The other two diagonal entries
                // are the cosine of 0, which is one unit short, so a turn by zero cannot be
                // treated as leaving a matrix unchanged.
                const Fixed29 expected = i != j ? 0 : i == axis ? 0x20000000 : kAlmostOne;
                EXPECT_EQ(m.R[i][j], expected) << "axis " << axis << " entry " << i << j;
            }
        }
    }
}

TEST(FixedMatrices, TurnSenseAndOrder) {
    // A right-hand quarter turn about z carries the x axis onto y.
    Matrix34 m;
    IdentityMatrix(m);
    RotateMatrixZ(m, Deg(90), 1);
    Vector3 p;
    TransformPoint(p, m, {100, 0, 0});
    // The matrix entry is kAlmostOne, so the product is a hair under 100. It comes out as 100 only
    // because the transform rounds to nearest; truncation would give 99.
    EXPECT_EQ(p, (Vector3{0, 100, 0}));
    // About x: y onto z; about y: z onto x.
    IdentityMatrix(m);
    RotateMatrixX(m, Deg(90), 1);
    TransformPoint(p, m, {0, 100, 0});
    EXPECT_EQ(p, (Vector3{0, 0, 100}));
    IdentityMatrix(m);
    RotateMatrixY(m, Deg(90), 1);
    TransformPoint(p, m, {0, 0, 100});
    EXPECT_EQ(p, (Vector3{100, 0, 0}));

    // pre = 1 puts the new turn in front, pre = 0 behind.
    Matrix34 ry, rx, product;
    IdentityMatrix(ry);
    RotateMatrixY(ry, Deg(30), 1);
    IdentityMatrix(rx);
    RotateMatrixX(rx, Deg(40), 1);
    Matrix34 pre = ry, post = ry;
    RotateMatrixX(pre, Deg(40), 1);
    RotateMatrixX(post, Deg(40), 0);
    // The product rx * ry applies ry to a point first and rx after it, which is what adding the x
    // turn in front of ry means.
    MultiplyRotations(product, rx, ry);
    EXPECT_EQ(pre, product);
    MultiplyRotations(product, ry, rx);
    EXPECT_EQ(post, product);
    // Turns about different axes do not commute. If these two were equal, the checks above could
    // not tell the two sides apart.
    EXPECT_NE(pre, post);
}

TEST(FixedMatrices, AxisTurnMatchesFrameTurns) {
    for (int axis = 0; axis < 3; ++axis) {
        Vector3 u{};
        // The axis has to be a vector of length 1.0 in the 29-bit format.
        u[axis] = 0x20000000;
        Matrix34 about_axis, about_frame;
        IdentityMatrix(about_axis);
        IdentityMatrix(about_frame);
        RotateMatrixAxis(about_axis, Deg(90), u, 1);
        if (axis == 0) RotateMatrixX(about_frame, Deg(90), 1);
        if (axis == 1) RotateMatrixY(about_frame, Deg(90), 1);
        if (axis == 2) RotateMatrixZ(about_frame, Deg(90), 1);
        // Whole matrices are compared exactly, so the general axis turn has to give the same units
        // as the dedicated ones for these quarter turns, kAlmostOne entries included.
        EXPECT_EQ(about_axis, about_frame) << "axis " << axis;
    }
}

TEST(FixedMatrices, ComposeInvertTranslate) {
    Matrix34 m;
    IdentityMatrix(m);
    m.T = {10, 20, 30};
    Matrix34 inverse;
    InvertMatrix(inverse, m);
    // With no rotation, the inverse translation is just the negated one.
    EXPECT_EQ(inverse.T, (Vector3{-10, -20, -30}));

    // a = turn 90 about z at (1000, 0, 0); b = at (100, 0, 0).
    Matrix34 a, b, ab;
    IdentityMatrix(a);
    RotateMatrixZ(a, Deg(90), 1);
    a.T = {1000, 0, 0};
    IdentityMatrix(b);
    b.T = {100, 0, 0};
    ComposeMatrices(ab, a, b);
    // The origin of b, (100, 0, 0), is turned by a to (0, 100, 0) and then shifted by (1000, 0,
    // 0).
    EXPECT_EQ(ab.T, (Vector3{1000, 100, 0}));  // b first, then a

    Matrix34 t = a;
    // With 1 the step is taken along the outer axes, so the 5 goes straight into z whatever the
    // rotation is.
    TranslateMatrix(t, {0, 0, 5}, 1);
    EXPECT_EQ(t.T, (Vector3{1000, 0, 5}));
    t = a;
    TranslateMatrix(t, {100, 0, 0}, 0);  // along its own x, which is world y
    EXPECT_EQ(t.T, (Vector3{1000, 100, 0}));

    Vector3 column;
    MatrixColumn(column, a, 0);
    // Column 0 is where the matrix sends the x axis: cosine and sine of 90 degrees, that is 0 and
    // kAlmostOne.
    EXPECT_EQ(column, (Vector3{0, kAlmostOne, 0}));
    SetMatrixColumn(t, {1, 2, 3}, 2);
    // The vector (1, 2, 3) goes down column 2, so row 1 receives its second component.
    EXPECT_EQ(t.R[1][2], 2);
}

TEST(FixedMatrices, AnglesFromMatrices) {
    struct Case {
        FixedAngle ax, ay, az;     // turns applied
        FixedAngle ex, ey, ez;     // angles expected
    } exact[] = {
        {0, 0, Deg(90), 0, 0, 5898240},
        {Deg(90), 0, 0, Deg(90), 0, 0},    // degenerate, +90 about x stays +90
        {Deg(-90), 0, 0, Deg(-90), 0, 0},
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : exact) {
        // The outputs start at -1, which no case expects, so an angle that is left unwritten shows
        // up as a failure.
        FixedAngle ax = -1, ay = -1, az = -1;
        MatrixToAngles(Turned(c.ax, c.ay, c.az), &ax, &ay, &az);
        EXPECT_EQ(ax, c.ex) << c.ax << " " << c.ay << " " << c.az;
        EXPECT_EQ(ay, c.ey) << c.ax << " " << c.ay << " " << c.az;
        EXPECT_EQ(az, c.ez) << c.ax << " " << c.ay << " " << c.az;
    }
    // Angles recovered from general turns rebuild the turn (to 1/100 degree).
    const FixedAngle tolerance = 0x10000 / 100;
    // With x at +90 or -90 the y and z turns act about the same line, and only their combination
    // can be recovered. The expected answers put it all in z, which is why those two rows have y =
    // 0. The 170 shows that y may pass 90 while x stays within it.
    const FixedAngle turns[][3] = {{Deg(30), Deg(40), Deg(50)}, {Deg(-20), Deg(170), Deg(-60)},
                                   {Deg(89), 0, Deg(10)},       {0, Deg(-45), 0},
                                   {Deg(90), 0, Deg(30)},       {Deg(-90), 0, Deg(-120)}};
    for (const auto& t : turns) {
        FixedAngle ax, ay, az;
        // The tolerance is 655 units of 1/65536 degree. Exact equality cannot be asked for, since
        // table sines and rounded products lie between the angles put in and those read back.
        MatrixToAngles(Turned(t[0], t[1], t[2]), &ax, &ay, &az);
        EXPECT_NEAR(ax, t[0], tolerance);
        EXPECT_NEAR(ay, t[1], tolerance);
        EXPECT_NEAR(az, t[2], tolerance);
    }
    // Absent outputs are allowed.
    FixedAngle az = 0;
    MatrixToAngles(Turned(0, 0, Deg(90)), nullptr, nullptr, &az);
    EXPECT_EQ(az, 5898240);
}

// ---------------------------------------------------------------- segments

using testutil::Collect;

// Root segments and the children of one parent are both linked through next_sibling, so this reads
// either kind of list from its head.
std::vector<Segment*> Chain(Segment* first) { return Collect(first, &Segment::next_sibling); }

// The segment is created as a root, then named, then moved below the parent if one is given.
// Because new entries go to the head, the latest call with the same parent is the first one a walk
// meets.
Segment* Named(World& w, const char* name, Segment* parent = nullptr) {
    Segment* s = CreateSegment(w, nullptr);
    SetSegmentName(w, s, name);
    if (parent) AttachSegment(w, s, parent);
    return s;
}

TEST(Segments, NewSegmentIsAFreshRoot) {
    World w;
    Segment* first = CreateSegment(w, nullptr);
    WorldObject* o = InitObject(w);
    Segment* s = CreateSegment(w, o);
    EXPECT_EQ(Chain(w.segments), (std::vector<Segment*>{s, first}));
    EXPECT_EQ(s->object, o);
    EXPECT_EQ(s->parent(), nullptr);
    // A fresh segment is dirty, so the first UpdateSegments works out its world placement.
    EXPECT_TRUE(s->dirty);
    EXPECT_TRUE(s->box_rotates);
    EXPECT_FALSE(s->invisible);
    EXPECT_EQ(s->name(), "No Name");
    Matrix34 identity;
    IdentityMatrix(identity);
    EXPECT_EQ(s->joint, identity);
    EXPECT_EQ(s->world, identity);
}

TEST(Segments, AttachAndDetachKeepListOrder) {
    World w;
    Segment* parent = CreateSegment(w, nullptr);
    Segment* a = CreateSegment(w, nullptr);
    Segment* b = CreateSegment(w, nullptr);
    Segment* c = CreateSegment(w, nullptr);
    // The return value is the parent the segment had before, and a root had none.
    EXPECT_EQ(AttachSegment(w, a, parent), nullptr);
    AttachSegment(w, b, parent);
    AttachSegment(w, c, parent);
    // Each attach puts the segment at the head of the child list, so the order is the reverse of
    // the calls. Name lookups depend on this order.
    EXPECT_EQ(Chain(parent->first_child()), (std::vector<Segment*>{c, b, a}));
    EXPECT_EQ(Chain(w.segments), (std::vector<Segment*>{parent}));

    EXPECT_EQ(DetachSegment(w, b), parent);
    EXPECT_EQ(Chain(parent->first_child()), (std::vector<Segment*>{c, a}));
    // A detached segment goes to the head of the root list, not back to where it once stood.
    EXPECT_EQ(Chain(w.segments), (std::vector<Segment*>{b, parent}));
    EXPECT_EQ(b->parent(), nullptr);
    // Unlike a new or a newly attached segment, a detached one is not left dirty.
    EXPECT_FALSE(b->dirty);
    EXPECT_EQ(DetachSegment(w, b), nullptr);  // already a root

    // Moving to another parent reports the old one.
    EXPECT_EQ(AttachSegment(w, a, b), parent);
    EXPECT_EQ(Chain(parent->first_child()), (std::vector<Segment*>{c}));
    EXPECT_EQ(Chain(b->first_child()), (std::vector<Segment*>{a}));
    EXPECT_EQ(AttachSegment(w, a, nullptr), b);
    // A null segment is ignored and reported as having had no parent.
    EXPECT_EQ(AttachSegment(w, nullptr, b), nullptr);
}

TEST(Segments, AttachDuringLoadingDropsEarlierPlacement) {
    World w;
    Segment* parent = CreateSegment(w, nullptr);
    SetSegmentPosition(parent, 500, 0, 0);
    Segment* child = CreateSegment(w, nullptr);
    // No UpdateSegments has run, so this position and the turn after it exist only in the joint,
    // and the attach below resets that to the identity. Code that loads a world therefore has to
    // attach a segment before placing it.
    SetSegmentPosition(child, 1, 2, 3);
    RotateSegment(child, Deg(45), 1, 1, nullptr);
    AttachSegment(w, child, parent);
    Matrix34 identity;
    IdentityMatrix(identity);
    EXPECT_EQ(child->joint, identity);
    EXPECT_TRUE(child->dirty);
    SetSegmentPosition(child, 7, 8, 9);
    EXPECT_EQ(child->joint.T, (Vector3{7, 8, 9}));
}

TEST(Segments, AttachRefusesLoops) {
    World w;
    Segment* top = CreateSegment(w, nullptr);
    Segment* mid = CreateSegment(w, nullptr);
    Segment* low = CreateSegment(w, nullptr);
    AttachSegment(w, mid, top);
    AttachSegment(w, low, mid);
    SetSegmentPosition(top, 1, 2, 3);
    const Matrix34 joint = top->joint;
    // Null is returned here because top has no parent.
    EXPECT_EQ(AttachSegment(w, top, low), nullptr);
    EXPECT_EQ(AttachSegment(w, top, top), nullptr);
    // A refused attach still returns the present parent, so the return value alone does not tell
    // whether the segment moved.
    EXPECT_EQ(AttachSegment(w, mid, low), top);
    EXPECT_EQ(top->parent(), nullptr);
    // A refusal has to leave everything alone, including the joint, which a successful attach
    // would have rewritten.
    EXPECT_EQ(top->joint, joint);
    EXPECT_EQ(Chain(w.segments), (std::vector<Segment*>{top}));
    EXPECT_EQ(Chain(top->first_child()), (std::vector<Segment*>{mid}));
    EXPECT_EQ(Chain(mid->first_child()), (std::vector<Segment*>{low}));
}

TEST(Segments, UpdateWalkPlacesAndListsEverySegment) {
    World w;
    Segment* r1 = CreateSegment(w, nullptr);
    Segment* r2 = CreateSegment(w, nullptr);
    Segment* a = CreateSegment(w, nullptr);
    Segment* b = CreateSegment(w, nullptr);
    // After these two calls the root list is r2, r1 and the children of r2 are b, a. The walk
    // order checked below follows from that.
    AttachSegment(w, a, r2);
    AttachSegment(w, b, r2);
    SetSegmentPosition(r2, 10, 20, 30);
    // Axis 2 is z. The turn leaves the position of r2 alone, as b shows by ending up at (10, 20,
    // 30).
    RotateSegment(r2, Deg(90), 2, 1, nullptr);
    SetSegmentPosition(a, 100, 0, 0);
    SetSegmentPosition(r1, -5, 0, 0);

    // Walk order: r2, b, a, r1; each pushed after its descendants.
    std::vector<Segment*> visited = Collect(UpdateSegments(w.segments), &Segment::update_next);
    // Each segment is put at the head of the update list once its descendants are done: b, a, r2,
    // then r1. Read from the head, a parent therefore comes before its children.
    EXPECT_EQ(visited, (std::vector<Segment*>{r1, r2, a, b}));
    EXPECT_EQ(r2->world, r2->joint);
    EXPECT_EQ(r1->world.T, (Vector3{-5, 0, 0}));
    // The offset (100, 0, 0) is turned by the parent to (0, 100, 0) and then moved by (10, 20,
    // 30).
    EXPECT_EQ(a->world.T, (Vector3{10, 120, 30}));
    EXPECT_EQ(b->world.T, (Vector3{10, 20, 30}));
    for (Segment* s : visited) EXPECT_FALSE(s->dirty);

    // A moved parent carries its children along, dirty or not.
    SetSegmentPosition(r2, 0, 0, 0);
    UpdateSegments(w.segments);
    EXPECT_EQ(a->world.T, (Vector3{0, 100, 0}));
    // A segment that is not dirty keeps its last world placement.
    a->joint.T = {1, 1, 1};
    UpdateSegments(w.segments);
    EXPECT_EQ(a->world.T, (Vector3{0, 100, 0}));

    // Detaching after the walk keeps the world placement.
    DetachSegment(w, a);
    // The joint is rebuilt from the world placement, so the (1, 1, 1) written above is lost and
    // the segment stays where the last walk put it.
    EXPECT_EQ(a->joint.T, (Vector3{0, 100, 0}));
}

TEST(Segments, UpdateHookIsCalledForEverySegment) {
    World w;
    Segment* s = CreateSegment(w, nullptr);
    Segment* t = CreateSegment(w, nullptr);
    AttachSegment(w, t, s);
    int calls = 0;
    s->update_hook = [&calls](Segment&) { ++calls; };
    t->update_hook = [&calls](Segment&) { ++calls; };
    UpdateSegments(w.segments);
    UpdateSegments(w.segments);
    // Two segments in two walks make four calls. On the second walk nothing is dirty, so the hook
    // does not depend on the flag.
    EXPECT_EQ(calls, 4);
}

TEST(Segments, BoundingBoxes) {
    World w;
    WorldObject* o = InitObject(w);
    // The box is uneven about the origin so that a turn can be seen in the result. Two segments
    // share the object, so each one's world box has to be kept in the segment.
    o->box_min = {-10, -5, 0};
    o->box_max = {20, 5, 1};
    Segment* shown = CreateSegment(w, o);
    SetSegmentPosition(shown, 1000, 2000, 3000);
    RotateSegment(shown, Deg(90), 2, 1, nullptr);
    Segment* flat = CreateSegment(w, o);
    flat->box_rotates = false;
    SetSegmentPosition(flat, 1, 1, 1);
    RotateSegment(flat, Deg(90), 2, 1, nullptr);
    Segment* empty = CreateSegment(w, nullptr);
    SetSegmentPosition(empty, 7, 8, 9);
    UpdateSegments(w.segments);

    // The quarter turn sends (x, y) to (-y, x): x then covers -5 to 5 and y covers -10 to 20,
    // before (1000, 2000, 3000) is added.
    EXPECT_EQ(shown->box_min, (Vector3{995, 1990, 3000}));
    EXPECT_EQ(shown->box_max, (Vector3{1005, 2020, 3001}));
    // With box_rotates off the turn is left out and the object's box is only shifted, here by 1
    // along each axis.
    EXPECT_EQ(flat->box_min, (Vector3{-9, -4, 1}));
    EXPECT_EQ(flat->box_max, (Vector3{21, 6, 2}));
    // Without an object the box shrinks to the point where the segment stands.
    EXPECT_EQ(empty->box_min, (Vector3{7, 8, 9}));
    EXPECT_EQ(empty->box_max, (Vector3{7, 8, 9}));
}

// Entry-by-entry comparison within a few units of rounding.
void ExpectRotationNear(const Matrix34& got, const Matrix34& want, int tolerance) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(got.R[i][j], want.R[i][j], tolerance) << "entry " << i << j;
}

TEST(Segments, RotateInEachFrame) {
    World w;
    Segment* parent = CreateSegment(w, nullptr);
    // The parent is turned about x so that its axes differ from those of the world. Otherwise a
    // mix-up between the two frames would go unnoticed.
    RotateSegment(parent, Deg(90), 0, 1, nullptr);
    Segment* child = CreateSegment(w, nullptr);
    AttachSegment(w, child, parent);
    RotateSegment(child, Deg(30), 2, 0, nullptr);
    UpdateSegments(w.segments);
    const Matrix34 before = child->world;

    // World axes: the child's world rotation turns about world z.
    RotateSegment(child, Deg(40), 2, 2, nullptr);
    UpdateSegments(w.segments);
    Matrix34 want = before;
    // A turn about a world axis is one multiplied in front of the old world rotation, which is
    // what 1 asks for here.
    RotateMatrixZ(want, Deg(40), 1);
    // 4096 units are about 0.0000076 of 1.0. The joint is reached through the parent's rotation,
    // and the rounding of those products keeps the result from being exact.
    ExpectRotationNear(child->world, want, 4096);

    // Axes of another segment: about that segment's y axis in world space.
    Segment* other = CreateSegment(w, nullptr);
    RotateSegment(other, Deg(90), 0, 1, nullptr);  // its y axis is world z
    // Until this walk runs, the quarter turn of the other segment is in its joint but not yet in
    // its world matrix.
    UpdateSegments(w.segments);
    const Matrix34 again = child->world;
    RotateSegment(child, Deg(-25), 1, 3, other);
    UpdateSegments(w.segments);
    want = again;
    RotateMatrixZ(want, Deg(-25), 1);
    ExpectRotationNear(child->world, want, 4096);

    // Axis 4 is y; frame 1 of a root matches frame 2.
    Segment* p = CreateSegment(w, nullptr);
    Segment* q = CreateSegment(w, nullptr);
    RotateSegment(p, Deg(20), 4, 1, nullptr);
    RotateSegment(q, Deg(20), 1, 2, nullptr);
    EXPECT_EQ(p->joint, q->joint);
}

TEST(Segments, RotationsThatTurnNothing) {
    World w;
    Segment* s = CreateSegment(w, nullptr);
    UpdateSegments(w.segments);
    const Matrix34 joint = s->joint;
    RotateSegment(s, Deg(30), 1, 3, nullptr);  // frame 3 without other
    EXPECT_EQ(s->joint, joint);
    // With no segment to take the axes from, the call returns before touching anything, even the
    // dirty flag.
    EXPECT_FALSE(s->dirty);
    RotateSegment(s, Deg(30), 6, 1, nullptr);  // no such axis
    EXPECT_EQ(s->joint, joint);
    // An unknown axis turns nothing but does mark the segment dirty, so dirty does not prove that
    // a joint changed.
    EXPECT_TRUE(s->dirty);
    // The flag is cleared so that the next check shows the following call setting it anew.
    s->dirty = false;
    RotateSegment(s, Deg(30), 1, 7, nullptr);  // no such frame
    EXPECT_EQ(s->joint, joint);
    EXPECT_TRUE(s->dirty);
    // A null segment is accepted and ignored by all three calls.
    RotateSegment(nullptr, Deg(30), 1, 1, nullptr);
    SetSegmentPosition(nullptr, 1, 2, 3);
    ResetSegmentRotation(nullptr);

    RotateSegment(s, Deg(30), 1, 1, nullptr);
    SetSegmentPosition(s, 4, 5, 6);
    // Only the rotation goes back to the identity; the position set just before is kept.
    ResetSegmentRotation(s);
    Matrix34 identity;
    IdentityMatrix(identity);
    EXPECT_EQ(s->joint.T, (Vector3{4, 5, 6}));
    identity.T = {4, 5, 6};
    EXPECT_EQ(s->joint, identity);
}

// FindSegment as the plain walk defines it.
Segment* ReferenceFind(World& w, const std::string& name) {
    Segment* found = nullptr;
    WalkSegments(w.segments, [&](Segment* s) {
        if (!SameName(s->name(), name)) return 0;
        found = s;
        // Returning 1 ends only the chain the match stands in. The walk goes on in the chains
        // above, and a later match there overwrites this one, so the last match reported is the
        // answer.
        return 1;
    });
    return found;
}

TEST(Segments, FindSegmentWithRepeatedNames) {
    World w;
    Segment* old_root = Named(w, "n");
    Segment* new_root = Named(w, "other");
    // The letter case differs on purpose, since names are compared without regard to it.
    Segment* deep = Named(w, "N", Named(w, "x", new_root));
    // The deep match in the first root's branch gives way to the later root.
    EXPECT_EQ(FindSegment(w, "n"), old_root);
    // A matching root hides every later root and all below them.
    SetSegmentName(w, new_root, "n");
    EXPECT_EQ(FindSegment(w, "n"), new_root);
    SetSegmentName(w, new_root, "other");
    DetachSegment(w, old_root);  // moves to the head of the root list
    EXPECT_EQ(FindSegment(w, "N"), old_root);
    RemoveRootSegment(w, old_root);  // on no list: no walk reaches it
    EXPECT_EQ(FindSegment(w, "n"), deep);
    EXPECT_EQ(FindSegment(w, "X")->name(), "x");
    EXPECT_EQ(FindSegment(w, "missing"), nullptr);
    AddRootSegment(w, old_root);
    // Wherever the root re-enters the list, it is the answer: at the head it ends the root chain,
    // and further back it overwrites the deep match.
    EXPECT_EQ(FindSegment(w, "n"), old_root);

    // Siblings: the first of the chain wins over its later siblings and over
    // a match below it.
    World v;
    Segment* p = Named(v, "p");
    Segment* first = Named(v, "s", p);
    Named(v, "s", first);
    Segment* second = Named(v, "s", p);
    EXPECT_EQ(FindSegment(v, "s"), second);
    EXPECT_EQ(first->first_child()->name(), "s");
}

TEST(Segments, FindSegmentAgreesWithTheWalkOnRandomWorlds) {
    // Few names, so that each has many segments, and many, so that names
    // keep passing between one segment and several.
    std::vector<std::string> names = {"a", "B", "b", "c", "No Name"};
    for (int i = 0; i < 150; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%d", i);
        names.emplace_back(name);
    }
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        // Even rounds draw from the first five names, two of which differ only in case, giving
        // many segments to a name. Odd rounds draw from all 155, so a name often has one holder or
        // none.
        const std::size_t pool = round % 2 ? names.size() : 5;
        World w;
        std::vector<Segment*> all;
        for (int step = 0; step < 300; ++step) {
            // Of ten equal choices four create, three attach, one detaches and one renames. The
            // last removes or discards only one time in eight, so that worlds grow large enough to
            // matter.
            const auto action = static_cast<unsigned>(random() % 10);
            if (action < 4 || all.empty()) {
                Segment* s = CreateSegment(w, nullptr);
                SetSegmentName(w, s, names[random() % pool]);
                all.push_back(s);
            } else if (action < 7) {
                // The pair is random, so a segment may be asked to hang below itself or its own
                // descendant. Such calls are refused and have to leave the lookup intact too.
                AttachSegment(w, all[random() % all.size()], all[random() % all.size()]);
            } else if (action == 7) {
                DetachSegment(w, all[random() % all.size()]);
            } else if (action == 8) {
                SetSegmentName(w, all[random() % all.size()], names[random() % pool]);
            } else if (random() % 8 == 0) {
                if (random() % 2)
                    RemoveRootSegment(w, all[random() % all.size()]);
                else
                    DiscardSegment(w, all[random() % all.size()]);
            }
            // The reference walks the whole world for each name, so the comparison is made at one
            // step in ten.
            if (step % 10 == 0) {
                for (std::size_t n = 0; n < pool; ++n) {
                    const std::string& name = names[n];
                    ASSERT_EQ(FindSegment(w, name), ReferenceFind(w, name))
                        << "round " << round << " step " << step << " name " << name;
                }
            }
        }
        // With no root holding the names, the answer lies deeper.
        for (Segment* s = w.segments; s; s = s->next_sibling()) SetSegmentName(w, s, "top");
        for (std::size_t n = 0; n < pool; ++n) {
            ASSERT_EQ(FindSegment(w, names[n]), ReferenceFind(w, names[n])) << "round " << round << " name " << names[n];
        }
    }
}

TEST(Segments, FindSegmentAmongManyOfOneName) {
    // Each lookup answers from the index, not by a search over all of them.
    World w;
    Segment* holder = Named(w, "holder");
    for (int i = 0; i < 20000; ++i) {
        Segment* s = Named(w, "wall");
        // The newest wall heads the root list and so is the expected answer. Looking it up after
        // each creation would take time growing with the square of the count if every lookup
        // searched them all.
        ASSERT_EQ(FindSegment(w, "WALL"), s);
        Segment* part = Named(w, "part", holder);
        ASSERT_EQ(FindSegment(w, "part"), part);
    }
    EXPECT_EQ(FindSegment(w, "wall"), ReferenceFind(w, "wall"));
    EXPECT_EQ(FindSegment(w, "part"), ReferenceFind(w, "part"));
}

TEST(Segments, FindSegmentAmongManyOfOneNameInChainsOfTheirOwn) {
    // Each segment of the name hangs in a list of its own (parts of figures,
    // the objects of one PLG file hung from different parents), and each is
    // looked up as it comes, at depths that differ.
    constexpr int kCount = 10000;
    World w;
    std::vector<Segment*> parts;
    Segment* deep = Named(w, "deep");
    for (int i = 0; i < kCount; ++i) {
        Segment* holder = Named(w, "holder", i % 3 == 0 ? deep : nullptr);
        // Every third holder hangs below the previous such one, building a chain over 3000 levels
        // deep, while the other holders stay roots. The parts thus lie at very different depths.
        if (i % 3 == 0) deep = holder;
        Segment* part = Named(w, "part", holder);
        parts.push_back(part);
        Segment* found = FindSegment(w, "PART");
        // The lookup runs on each pass but is compared only on one in 250, because the reference
        // takes time in proportion to the whole world.
        if (i % 250 == 0) {
            ASSERT_EQ(found, ReferenceFind(w, "part")) << i;
        }
    }
    // The answers give way one by one.
    for (int i = 0; i < 3000; ++i) {
        Segment* found = FindSegment(w, "part");
        if (i % 250 == 0) {
            ASSERT_EQ(found, ReferenceFind(w, "part")) << i;
        }
        // Renaming the present answer forces the next lookup to come up with the runner-up, 3000
        // times over.
        SetSegmentName(w, found, "gone");
    }
    EXPECT_EQ(FindSegment(w, "part"), ReferenceFind(w, "part"));
    // Small branches moved about keep the answers exact.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        // Holders are moved and never the parts themselves, so each part keeps its holder and
        // parent() is not null here. A target inside the moved branch makes the attach refuse.
        Segment* branch = parts[random() % kCount]->parent();
        Segment* target = parts[random() % kCount];
        if (random() % 2)
            AttachSegment(w, branch, target);
        else
            DetachSegment(w, branch);
        Segment* found = FindSegment(w, "part");
        if (i % 300 == 0) {
            ASSERT_EQ(found, ReferenceFind(w, "part")) << i;
        }
    }
    EXPECT_EQ(FindSegment(w, "part"), ReferenceFind(w, "part"));
    EXPECT_EQ(FindSegment(w, "holder"), ReferenceFind(w, "holder"));
}

TEST(Segments, FindSegmentAfterLargeBranchesMove) {
    // Branches beyond the size moved holder by holder.
    World w;
    std::vector<Segment*> all;
    Segment* top = Named(w, "top");
    Segment* s = top;
    for (int i = 0; i < 3000; ++i) {
        // Every seventh segment hangs from top and the others from the one before, which gives
        // chains of seven. The names alternate, so both are found at many depths.
        s = Named(w, i % 2 ? "a" : "b", i % 7 == 0 ? top : s);
        all.push_back(s);
        if (i % 5 == 0) all.push_back(Named(w, "a", s));
    }
    Segment* other = Named(w, "other");
    Named(w, "a", Named(w, "x", other));
    std::mt19937 random(99);
    for (int round = 0; round < 60; ++round) {
        Segment* moved = all[random() % all.size()];
        switch (random() % 4) {
            case 0: AttachSegment(w, moved, other); break;
            case 1: DetachSegment(w, moved); break;
            case 2: AttachSegment(w, other, moved); break;
            // The segment picked may no longer be a root, and the adds below may meet one that is
            // still listed. The lookup has to agree with the walk in those states as well.
            default: RemoveRootSegment(w, random() % 2 ? top : other); break;
        }
        if (round % 3 == 0) AddRootSegment(w, top);
        if (round % 5 == 0) AddRootSegment(w, other);
        for (const char* name : {"a", "b", "x", "top"})
            ASSERT_EQ(FindSegment(w, name), ReferenceFind(w, name)) << round << " " << name;
    }
}

TEST(Segments, FindSegmentRepeatedlyDeepInATree) {
    // A name held in two chains at the bottom of a deep tree, looked up again
    // after each new segment is hung below it (a world file whose objects all
    // name that parent).  Each lookup must not climb the whole depth again.
    constexpr int kDepth = 20000;
    World w;
    Segment* s = Named(w, "top");
    for (int i = 1; i < kDepth; ++i) s = Named(w, ("level" + std::to_string(i)).c_str(), s);
    // As the newest child of that ancestor it heads the child list. The walk meets it first and
    // stops there, before entering the branch that holds the second x at the bottom.
    Segment* near = Named(w, "x", s->parent()->parent());
    Named(w, "x", s);
    for (int i = 0; i < kDepth; ++i) {
        Segment* found = FindSegment(w, "x");
        ASSERT_EQ(found, near);
        // Hanging a new segment below the answer changes the tree between lookups, so a result
        // cannot simply be repeated; it still has to be found without climbing 20000 levels each
        // time.
        Named(w, "leaf", found);
    }
    EXPECT_EQ(FindSegment(w, "x"), ReferenceFind(w, "x"));
    EXPECT_EQ(FindSegment(w, "leaf"), ReferenceFind(w, "leaf"));
}

TEST(Segments, WalkStopsOnlyTheChainOfTheStop) {
    World w;
    Segment* r1 = Named(w, "r1");
    Segment* r2 = Named(w, "r2");
    Segment* a = Named(w, "a", r2);
    Named(w, "a1", a);
    Segment* b = Named(w, "b", r2);  // r2's children run b, a
    Named(w, "b1", b);
    std::vector<std::string> seen;
    WalkSegments(w.segments, [&](Segment* s) {
        seen.push_back(s->name());
        // The stop at b skips its child b1 as well as its later sibling a with a1, but the root r1
        // is still visited.
        return s == b ? 1 : 0;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"r2", "b", "r1"}));
    (void)r1;
}

TEST(Segments, DiscardedSegmentsLeaveTheWorld) {
    World w;
    Segment* keep = Named(w, "keep");
    Segment* gone = Named(w, "gone", keep);
    Segment* below = Named(w, "below", gone);
    DiscardSegment(w, gone);
    EXPECT_EQ(keep->first_child(), nullptr);
    EXPECT_EQ(FindSegment(w, "gone"), nullptr);
    EXPECT_EQ(FindSegment(w, "below"), nullptr);
    // A discarded segment can still be passed in. Its links stay as they were, so the refused call
    // returns its old parent.
    EXPECT_EQ(AttachSegment(w, below, keep), gone);  // refused
    EXPECT_EQ(keep->first_child(), nullptr);
    int count = 0;
    // The comma expression counts the segment and returns 0, which keeps the walk going.
    WalkSegments(w.segments, [&count](Segment*) { return ++count, 0; });
    EXPECT_EQ(count, 1);
    Segment* root = Named(w, "root");
    DiscardSegment(w, root);
    EXPECT_EQ(Chain(w.segments), (std::vector<Segment*>{keep}));
}

TEST(Segments, VeryDeepTrees) {
    // At this depth a walk that called itself once per level could exhaust the stack.
    constexpr int kDepth = 50000;
    World w;
    Segment* top = Named(w, "level0");
    Segment* s = top;
    for (int i = 1; i < kDepth; ++i) {
        Segment* next = CreateSegment(w, nullptr);
        SetSegmentName(w, next, "level" + std::to_string(i));
        AttachSegment(w, next, s);
        // The position is set after the attach, because attaching resets the joint.
        SetSegmentPosition(next, 1, 0, 0);
        s = next;
    }
    Segment* bottom = s;
    EXPECT_EQ(FindSegment(w, "level" + std::to_string(kDepth - 1)), bottom);
    int visited = 0;
    for (Segment* v = UpdateSegments(w.segments); v; v = v->update_next()) ++visited;
    EXPECT_EQ(visited, kDepth);
    // Each of the 49999 levels below the top adds 1 along x.
    EXPECT_EQ(bottom->world.T, (Vector3{kDepth - 1, 0, 0}));
    int walked = 0;
    WalkSegments(w.segments, [&walked](Segment*) { return ++walked, 0; });
    EXPECT_EQ(walked, kDepth);
    // A loop through the whole depth is refused.
    EXPECT_EQ(AttachSegment(w, top, bottom), nullptr);
    // A small branch hung again and again below the bottom (a world file that
    // repeats one attach statement) is checked for loops without climbing
    // the whole depth each time.
    Segment* branch = Named(w, "branch");
    Named(w, "twig", branch);
    // The first attach finds a root and returns null. From then on the branch already hangs from
    // the bottom, so that is the former parent reported.
    for (int i = 0; i < kDepth; ++i) ASSERT_EQ(AttachSegment(w, branch, bottom), i ? bottom : nullptr);
    EXPECT_EQ(AttachSegment(w, bottom, branch), bottom->parent());  // still refused the other way
    DetachSegment(w, branch);
    // A repeated name forces the full search over the deep chain.
    Segment* twin = Named(w, "level5", bottom);
    EXPECT_EQ(FindSegment(w, "level5"), ReferenceFind(w, "level5"));
    EXPECT_NE(FindSegment(w, "level5"), twin);
    // This drops everything below the top, both holders of level5 included, so the name has to
    // vanish from the lookup at once.
    DiscardSegment(w, top->first_child());
    EXPECT_EQ(FindSegment(w, "level5"), nullptr);
    EXPECT_EQ(FindSegment(w, "level0"), top);
}

// ---------------------------------------------------------------- objects

Polygon* PolygonOf(World& w, std::vector<std::int16_t> indices) {
    // Indices are signed 16-bit numbers, which lets tests pass a negative one. An empty list gives
    // a polygon without corners.
    Polygon* p = InitPolygon(w, static_cast<int>(indices.size()));
    for (std::size_t i = 0; i < indices.size(); ++i) p->indices[i] = indices[i];
    return p;
}

TEST(Objects, PolygonNormals) {
    World w;
    // Points 0, 1, 2 run counterclockwise seen from +z, which makes their normal point up.
    // Polygons with no usable corner are expected to get the x axis as a stand-by normal.
    const std::vector<Vector3> square = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}};
    struct Case {
        std::vector<std::int16_t> indices;
        Vector3 expected;
    } cases[] = {
        {{}, {0x20000000, 0, 0}},
        {{0}, {0x20000000, 0, 0}},
        {{0, 1}, {0x20000000, 0, 0}},
        {{0, 1, 2}, {0, 0, 0x20000000}},
        {{2, 1, 0}, {0, 0, -0x20000000}},
        {{0, 1, 1}, {0x20000000, 0, 0}},  // corners in line
        // A crossed quad whose corners all have the same cross product:
        // corner 0 points down, the last corners up; the earliest wins.
        {{1, 2, 3, 0}, {0, 0, -0x20000000}},
    };
    for (const Case& c : cases) {
        Polygon* p = PolygonOf(w, c.indices);
        EXPECT_TRUE(ComputePolygonNormal(*p, square));
        EXPECT_EQ(p->normal, c.expected) << c.indices.size() << " indices";
    }
    // The square has vertices 0 to 3, so 4 is just past the end and -1 just before the start. Both
    // make the call return false, with the stand-by normal in place.
    for (std::vector<std::int16_t> bad : {std::vector<std::int16_t>{0, 1, 4}, {-1, 0, 1}}) {
        Polygon* p = PolygonOf(w, bad);
        EXPECT_FALSE(ComputePolygonNormal(*p, square));
        EXPECT_EQ(p->normal, (Vector3{0x20000000, 0, 0}));
    }
}

// The normal taken from the longest corner, however the corners are
// weighed, is the one UnitNormal gives at the first corner of greatest
// length: random polygons, and ones whose corners are of equal or nearly
// equal length.
TEST(Objects, PolygonNormalIsTheFirstLongestCornersUnitNormal) {
    // Corner i is made of points i, i + 1 and i + 2, wrapping round at the end. The edges run from
    // the middle point to its two neighbours, in the operand order that makes a counterclockwise
    // corner point up.
    auto reference = [](const std::vector<Vector3>& v, const Polygon& p) {
        Vector3 normal{0x20000000, 0, 0};
        const std::size_t n = p.indices.size();
        std::int32_t best = 0;
        for (std::size_t i = 0; n >= 3 && i < n; ++i) {
            Vector3 u, w, candidate;
            SubtractVectors(u, v[static_cast<std::size_t>(p.indices[(i + 2) % n])],
                            v[static_cast<std::size_t>(p.indices[(i + 1) % n])]);
            SubtractVectors(w, v[static_cast<std::size_t>(p.indices[i])],
                            v[static_cast<std::size_t>(p.indices[(i + 1) % n])]);
            const std::int32_t len = UnitNormal(candidate, u, w);
            // The strict comparison keeps the earliest of equally long corners, and starting from
            // 0 means a corner whose points lie in line is never taken.
            if (len > best) {
                best = len;
                normal = candidate;
            }
        }
        return normal;
    };
    std::mt19937 random(31);
    World w;
    for (int round = 0; round < 200000; ++round) {
        const int n = 3 + static_cast<int>(random() % 6);
        const int bits = 1 + static_cast<int>(random() % 31);
        std::vector<Vector3> v;
        const auto coordinate = [&] {
            // With the widest range, 31 bits, coordinates lie between -2^30 and 2^30 - 1, so the
            // difference of two still fits 32 bits.
            return static_cast<std::int32_t>(static_cast<std::int64_t>(random() % (1u << bits)) - (1 << (bits - 1)));
        };
        if (round % 3 == 0) {
            // A rectangle or parallelogram, each corner a unit or so off.
            const std::int32_t x = coordinate(), y = coordinate(), jiggle = static_cast<std::int32_t>(random() % 3);
            // The four corners of a parallelogram all have a cross product of size |x * y|, so
            // which one is used rests on the rule for ties.
            v = {{0, 0, 0}, {x, 0, 0}, {x + jiggle, y, 0}, {jiggle, y, 0}};
        } else {
            for (int i = 0; i < n; ++i) v.push_back({coordinate(), coordinate(), coordinate()});
        }
        // The count comes from the vertex list and not from n, as the parallelograms always have
        // four corners.
        Polygon* p = InitPolygon(w, static_cast<int>(v.size()));
        for (std::size_t i = 0; i < v.size(); ++i) p->indices[i] = static_cast<std::int16_t>(i);
        ASSERT_TRUE(ComputePolygonNormal(*p, v));
        ASSERT_EQ(p->normal, reference(v, *p)) << "round " << round;
    }
}

TEST(Objects, BoundsOverEveryRepresentation) {
    World w;
    WorldObject* o = InitObject(w);
    ComputeObjectBounds(*o);  // no representation: nothing happens
    EXPECT_EQ(o->radius, 0);
    Representation* far = InitRepresentation(w, 2, 0);
    far->vertices[0] = {-5, 10, 3};
    far->vertices[1] = {0, 10, 3};
    Representation* near = InitRepresentation(w, 1, 0);
    near->vertices[0] = {-2, -30, 7};
    // The representations have no vertex that alone sets the whole box: the lowest x comes from
    // one and the lowest y from the other, so both have to be visited.
    InsertRepresentation(*o, far, 100);
    InsertRepresentation(*o, near, 10);
    ComputeObjectBounds(*o);
    EXPECT_EQ(o->box_min, (Vector3{-5, -30, 3}));
    EXPECT_EQ(o->box_max, (Vector3{0, 10, 7}));
    EXPECT_EQ(o->centre, (Vector3{-3, -10, 5}));  // -5 + 5 / 2 truncated
    // The greatest corner of the box, (0, 10, 7), lies (3, 20, 2) from the centre. The root of 413
    // is 20.3, truncated to 20.
    EXPECT_EQ(o->radius, VectorLength({3, 20, 2}));
}

TEST(Objects, RepresentationsByDecreasingSize) {
    World w;
    WorldObject* o = InitObject(w);
    Representation* r100 = InitRepresentation(w, 1, 0);
    Representation* r300 = InitRepresentation(w, 1, 0);
    Representation* r200a = InitRepresentation(w, 1, 0);
    Representation* r200b = InitRepresentation(w, 1, 0);
    InsertRepresentation(*o, r100, 100);
    InsertRepresentation(*o, r300, 300);
    InsertRepresentation(*o, r200a, 200);
    InsertRepresentation(*o, r200b, 200);
    std::vector<Representation*> order = Collect(o->reps);
    // A representation of equal size goes behind those already there, so r200a stays ahead of
    // r200b.
    EXPECT_EQ(order, (std::vector<Representation*>{r300, r200a, r200b, r100}));
    EXPECT_EQ(r200b->size, 200);
}

TEST(Objects, CreationValuesAndRefusals) {
    World w;
    // A representation needs at least one vertex, whereas a polygon may have no corners at all and
    // is refused only for a negative count.
    EXPECT_EQ(InitRepresentation(w, 0, 0), nullptr);
    EXPECT_EQ(InitRepresentation(w, -3, 1), nullptr);
    Representation* r = InitRepresentation(w, 3, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sort_mode, 1);
    EXPECT_EQ(r->vertex_count, 3);
    EXPECT_EQ(r->vertices.size(), 3u);
    EXPECT_EQ(r->vertex_normals.size(), 3u);
    EXPECT_FALSE(InitRepresentation(w, 3, 0)->HasVertexNormals());
    Polygon* p = InitPolygon(w, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->indices.empty());
    EXPECT_EQ(InitPolygon(w, -1), nullptr);
    WorldObject* o = InitObject(w);
    EXPECT_EQ(o->name, "No Name");
    EXPECT_EQ(o->reps, nullptr);
}

TEST(Objects, WalksOverVerticesAndPolygons) {
    World w;
    Representation* r = InitRepresentation(w, 3, 0);
    std::vector<Vector3*> normals;
    EXPECT_EQ(WalkVertices(*r, [&](Vector3&, Vector3* n) { return normals.push_back(n), 0; }), 0);
    // Without vertex normals the callback still runs for each vertex but gets a null pointer, so
    // it must check before using it.
    EXPECT_EQ(normals, (std::vector<Vector3*>{nullptr, nullptr, nullptr}));
    Representation* with = InitRepresentation(w, 3, 1);
    with->vertex_normals[1] = {0, 0, 0x20000000};
    int seen = 0;
    EXPECT_EQ(WalkVertices(*with,
                           [&](Vector3&, Vector3* n) {
                               ++seen;
                               // The first nonzero return ends the walk and becomes its result.
                               // Vertex 1 has the nonzero z, so vertex 2 is never seen.
                               return n->z ? 7 : 0;
                           }),
              7);
    EXPECT_EQ(seen, 2);

    // List of three with a detail polygon: details are neither walked nor counted.
    Polygon* p1 = InitPolygon(w, 3);
    Polygon* p2 = InitPolygon(w, 3);
    Polygon* p3 = InitPolygon(w, 3);
    p1->material = 1;
    p2->material = 2;
    p3->material = 3;
    AddPolygon(*r, p1);
    AddPolygon(*r, p2);
    AddPolygon(*r, p3);
    p2->details = InitPolygon(w, 3);
    EXPECT_EQ(CountPolygons(*r), 3);
    std::vector<int> materials;
    // Polygons are listed newest first, so the walk meets p3, then p2, and the 5 returned there
    // keeps it from reaching p1.
    EXPECT_EQ(WalkPolygons(*r, [&](Polygon* p) { return materials.push_back(p->material), p == p2 ? 5 : 0; }), 5);
    EXPECT_EQ(materials, (std::vector<int>{3, 2}));

    // Tree walk: left subtree, polygon, next subtree; all visited.
    r->sort_mode = 4;
    Polygon* l = InitPolygon(w, 3);
    l->material = 9;
    p3->left = l;
    materials.clear();
    // In this mode the callback's return value is ignored: it gives 1 each time, yet the walk
    // visits all four polygons and returns 0.
    EXPECT_EQ(WalkPolygons(*r, [&](Polygon* p) { return materials.push_back(p->material), 1; }), 0);
    EXPECT_EQ(materials, (std::vector<int>{9, 3, 2, 1}));
    EXPECT_EQ(CountPolygons(*r), 4);
}

TEST(Objects, ObjectListNewestFirstAndWithdrawal) {
    World w;
    WorldObject* a = InitObject(w);
    WorldObject* b = InitObject(w);
    WorldObject* c = InitObject(w);
    EXPECT_EQ(FirstObject(w), c);
    // One removal is from the middle of the list and the next from its head, the two cases an
    // unlink has to tell apart.
    RemoveObject(w, b);
    std::vector<WorldObject*> order = Collect(FirstObject(w));
    EXPECT_EQ(order, (std::vector<WorldObject*>{c, a}));
    RemoveObject(w, c);
    EXPECT_EQ(FirstObject(w), a);
}

// ---------------------------------------------------------------- world

TEST(WorldRecord, StartValues) {
    World w;
    // This is half of 1.0 in the 29-bit format, and the angle step further down is 5 degrees in
    // 16.16 form.
    EXPECT_EQ(w.ambient, 0x10000000);
    EXPECT_EQ(w.scale, 1);
    EXPECT_EQ(w.step_size, 100);
    EXPECT_EQ(w.angle_step, 0x50000);
    EXPECT_TRUE(w.fly_mode);
    EXPECT_TRUE(w.screen_clear);
    EXPECT_TRUE(w.horizon);
    EXPECT_FALSE(w.palette_loaded);
    EXPECT_EQ(w.horizon_color_count, 2);
    EXPECT_EQ(w.horizon_colors[0], 136u);
    EXPECT_EQ(w.horizon_colors[w.horizon_color_count - 1], 3u);
    EXPECT_EQ(w.segments, nullptr);
    EXPECT_EQ(w.current_camera, nullptr);
}

TEST(WorldRecord, LightsAndCameras) {
    World w;
    WorldLight* light = CreateLight(w);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(w.lights, light);
    EXPECT_EQ(light->next, nullptr);
    EXPECT_EQ(light->type, 1);
    EXPECT_TRUE(light->on);
    EXPECT_EQ(light->intensity, 0x10000000);
    // Creating a light also makes a segment to carry it, and that segment joins the root list.
    EXPECT_EQ(Chain(w.segments), (std::vector<Segment*>{light->segment}));

    WorldCamera* first = CreateCamera(w);
    WorldCamera* second = CreateCamera(w);
    // The first camera made becomes the current one even before it is linked; a second one does
    // not replace it.
    EXPECT_EQ(w.current_camera, first);
    EXPECT_EQ(w.cameras, nullptr);  // creating does not link
    EXPECT_EQ(first->hither, 10);
    EXPECT_EQ(first->yon, 1000000000);
    EXPECT_EQ(first->zoom, 4.0f);
    // The bit pattern pins the exact float, the one nearest to 1.33.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(first->aspect), 0x3FAA3D71u);
    first->name = "Main";
    second->name = "MAIN";
    AddCamera(w, first);
    AddCamera(w, second);
    // Both names match without regard to case, and the camera added last wins.
    EXPECT_EQ(FindCamera(w, "main"), second);
    EXPECT_EQ(FindCamera(w, "mainx"), nullptr);
}

// ---------------------------------------------------------------- surfaces

TEST(Surfaces, ColourWords) {
    // The top four bits are the kind, the next four the hue and the low byte the value. For kind 0
    // with a nonzero hue, the two are folded into one value: 0x0A80 gives 10 * 16 + 8 = 168 with
    // hue 0. With hue 0, as in 0x0080, the low byte stays as it is.
    struct Case {
        std::uint16_t word;
        int kind, hue, value;
    } cases[] = {
        {0x1A80, 1, 10, 128}, {0x0080, 0, 0, 128}, {0x0A80, 0, 0, 168},
        {0x0F0F, 0, 0, 240},  {0x2F3F, 2, 15, 63}, {0xFFFF, 15, 15, 255},
    };
    for (const Case& c : cases) {
        Surface s;
        DecodeColorWord(c.word, s);
        EXPECT_EQ(s.kind, c.kind) << std::hex << c.word;
        EXPECT_EQ(s.hue, c.hue) << std::hex << c.word;
        EXPECT_EQ(s.value, c.value) << std::hex << c.word;
    }
}

TEST(Surfaces, ListsAndMaps) {
    World w;
    Surface* first = InitSurface(w);
    Surface* second = CreateSurface(w, 7);
    EXPECT_EQ(FirstSurface(w), second);
    EXPECT_EQ(second->next, first);
    EXPECT_EQ(second->hue, 7);
    EXPECT_EQ(first->kind, 1);
    EXPECT_EQ(first->value, 128);

    EXPECT_EQ(CreateSurfaceMap(w, 0), nullptr);
    EXPECT_EQ(CreateSurfaceMap(w, -1), nullptr);
    SurfaceMap* m = CreateSurfaceMap(w, 3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 3);
    // Entries that were never set and indices outside 0 to 2 both read as null, so a null does not
    // tell the two apart.
    for (int i = -1; i <= 3; ++i) EXPECT_EQ(m->Entry(i), nullptr) << i;
    SurfaceMap* n = CreateSurfaceMap(w, 1);
    EXPECT_EQ(FirstSurfaceMap(w), n);
    EXPECT_EQ(n->next, m);
    RemoveSurfaceMap(w, n);
    EXPECT_EQ(FirstSurfaceMap(w), m);
    RemoveSurface(w, first);
    // Removing the last surface has to clear the link of the one before it.
    EXPECT_EQ(second->next, nullptr);

    const Surface* d = DefaultSurface(w);
    EXPECT_EQ(d->kind, 0);
    EXPECT_EQ(d->hue, 15);
    EXPECT_EQ(d->value, 128);
    // The default surface is kept off the list, so code that walks or writes the list does not
    // come across it and has to ask for it separately.
    for (Surface* s = FirstSurface(w); s; s = s->next) EXPECT_NE(s, d);
}

}  // namespace
}  // namespace world
