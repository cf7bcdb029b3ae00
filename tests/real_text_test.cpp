// The fast real formatter and reader against printf, strtod and strtof.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/number_text.h"
#include "common/real_text.h"

namespace {

std::string Printf(double v) {
    char text[400];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

std::string Fast(double v) {
    char text[common::kFixed6Max];
    return std::string(text, common::FormatFixed6(v, text));
}

std::string FastFloat(float v) {
    char text[common::kFixed6Max];
    return std::string(text, common::FormatFixed6(v, text));
}

float FloatOfBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double DoubleOfBits(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Every value, its neighbours one unit in the last place away, and their
// negatives.
void AddWithNeighbours(std::vector<double>& values, double v) {
    for (double x : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
        values.push_back(x);
        values.push_back(-x);
    }
}

TEST(RealFormat, MatchesPrintfOnEveryKindOfValue) {
    std::vector<double> values = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan(""),
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  static_cast<double>(std::numeric_limits<float>::max()),
                                  static_cast<double>(std::numeric_limits<float>::denorm_min()),
                                  1e-6, 5e-7, 4.5e9, 4.5e9 - 1, 9.9999995, 0.9999995, 999999.9999995};
    // The halfway cases: k/128 for odd k is exactly halfway between two
    // values of six decimals; with neighbours on each side, as floats and
    // as doubles.
    for (int k = 1; k < 200000; k += 2) {
        AddWithNeighbours(values, k / 128.0);
        const float f = static_cast<float>(k) / 128.0f;
        for (float x : {f, std::nextafter(f, 0.0f), std::nextafter(f, HUGE_VALF)})
            values.push_back(static_cast<double>(x));
    }
    // Carries into the integer part and the limits of the short way.
    for (double base = 1e-7; base < 1e12; base *= 10) {
        AddWithNeighbours(values, base);
        AddWithNeighbours(values, base - 5e-7);
        AddWithNeighbours(values, base * 0.5);
    }
    for (int i = 0; i < 1000; ++i) AddWithNeighbours(values, i + 0.0000005);
    // Random floats of every exponent, random doubles of a useful range,
    // and a table of decimals with six places as files hold them.
    std::mt19937_64 random(2024);
    for (int i = 0; i < 600000; ++i) values.push_back(static_cast<double>(FloatOfBits(static_cast<std::uint32_t>(random()))));
    for (int i = 0; i < 300000; ++i) values.push_back(DoubleOfBits(random()));
    std::uniform_real_distribution<double> range(-1e7, 1e7);
    for (int i = 0; i < 300000; ++i) {
        values.push_back(range(random));
        values.push_back(static_cast<double>(static_cast<float>(range(random))));
        values.push_back(static_cast<double>(static_cast<std::int64_t>(random() % 2000000001) - 1000000000) / 1e6);
    }
    for (double v : values) {
        ASSERT_EQ(Fast(v), Printf(v)) << std::hexfloat << v;
        // The float formatter on every value that is a float.
        const auto f = static_cast<float>(v);
        if (static_cast<double>(f) == v || v != v) {
            ASSERT_EQ(FastFloat(f), Printf(v)) << std::hexfloat << v;
        }
    }

    std::string appended = "x=";
    common::AppendFixed6(appended, -2.5);
    EXPECT_EQ(appended, "x=-2.500000");
}

// Floats of every exponent and sign, and every float near the ends of the
// float formatter's short way, against printf.
TEST(RealFormat, FloatsMatchPrintf) {
    std::vector<float> values;
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4093) values.push_back(FloatOfBits(static_cast<std::uint32_t>(bits)));
    for (float edge : {4.5e9f, 1e-6f, 5e-7f, 99.9999995f, 9.9999995f, 100.0f, 10.0f}) {
        float up = edge, down = edge;
        for (int i = 0; i < 2000; ++i) {
            values.insert(values.end(), {up, down, -up, -down});
            up = std::nextafter(up, HUGE_VALF);
            down = std::nextafter(down, 0.0f);
        }
    }
    for (float v : values) ASSERT_EQ(FastFloat(v), Printf(static_cast<double>(v))) << std::hexfloat << v;
}

// The text as strtod and strtof read it: the characters taken and the value.
struct LibraryReading {
    std::size_t used;
    double wide;
    float single;
};

LibraryReading Library(const std::string& text) {
    char* end = nullptr;
    LibraryReading r;
    r.wide = std::strtod(text.c_str(), &end);
    r.used = static_cast<std::size_t>(end - text.c_str());
    r.single = std::strtof(text.c_str(), nullptr);
    return r;
}

void ExpectSameReading(const std::string& text) {
    const LibraryReading expected = Library(text);
    double wide = 12345.0;
    float single = 12345.0f;
    const std::size_t used = common::ScanDecimalReal(text, wide);
    ASSERT_EQ(used, expected.used) << text;
    ASSERT_EQ(common::ScanDecimalReal(text, single), expected.used) << text;
    if (used == 0) {
        ASSERT_EQ(wide, 12345.0) << text;  // untouched
        return;
    }
    // Compared bit for bit, so that the signs of zeros count too.
    ASSERT_EQ(std::memcmp(&wide, &expected.wide, sizeof wide), 0) << text << " " << wide << " " << expected.wide;
    ASSERT_EQ(std::memcmp(&single, &expected.single, sizeof single), 0)
        << text << " " << single << " " << expected.single;
    // With more text after it, as in a buffer, where the decimals are read
    // eight bytes at a time.
    const std::string followed = text + " 1234567";
    ASSERT_EQ(common::ScanDecimalReal(followed, wide), used) << followed;
    ASSERT_EQ(common::ScanDecimalReal(followed, single), used) << followed;
    ASSERT_EQ(std::memcmp(&wide, &expected.wide, sizeof wide), 0) << followed;
    ASSERT_EQ(std::memcmp(&single, &expected.single, sizeof single), 0) << followed;
}

// Every value of up to six digits, each power of ten and its neighbours,
// the ends of the range and random values of every size.
TEST(DecimalFormat, MatchesToChars) {
    std::vector<long> values;
    for (long v = -1000000; v <= 1000000; ++v) values.push_back(v);
    for (long power = 1;; power *= 10) {
        for (long v : {power - 1, power, power + 1}) values.insert(values.end(), {v, -v});
        if (power > LONG_MAX / 10) break;
    }
    values.insert(values.end(), {LONG_MIN, LONG_MIN + 1, LONG_MAX});
    std::mt19937_64 random(14);
    for (int i = 0; i < 1000000; ++i) values.push_back(static_cast<long>(random() >> (random() % 64)) * (i % 2 ? 1 : -1));
    long wrong = 0;
    for (long v : values) {
        char ours[24], theirs[24];
        const std::string_view a(ours, static_cast<std::size_t>(common::FormatDecimal(v, ours) - ours));
        const std::string_view b(theirs, static_cast<std::size_t>(std::to_chars(theirs, theirs + 24, v).ptr - theirs));
        if (a != b && ++wrong <= 5) ADD_FAILURE() << v << ": " << a << " for " << b;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(RealRead, MatchesStrtodAndStrtof) {
    std::vector<std::string> texts = {
        "0", "-0", "+0", "0.000000", "-0.000000", "+1.5", "-1.5", "5.", "-.5", ".5", ".", "+", "-", "",
        "e5", "1e", "1e+", "1e-", "1E5", "1e-5x", "12abc", "1.2.3", "--1", "+-1", "1 2",
        "3.4028235e38", "3.4028236e38", "3.5e38", "1e39", "-1e39", "1e-38", "1e-45", "1e-46", "7e-46",
        "1.4e-45", "1e308", "1.8e308", "-1e309", "1e-320", "1e-330", "4.9e-324", "2.4e-324",
        "9007199254740993", "9007199254740992.5", "18446744073709551616", "123456789012345678901234567890",
        "0.000000000000000000000000000001", "1e+99999999999", "1e-99999999999", "000000000000000000000001.5",
        "16777217", "16777216.5", "0.1", "0.2", "0.3", "3.14159262", "0.00000095367431640625",
        // 19 digits in all fit the short way; 20 take the long one.
        "1234567890123456789", "12345678901234567890", "9999999999999999999", "99999999999999999999",
        "1234567890123456789.5", "123456789.0123456789", "123456789.01234567891", "-0.1234567890123456789",
        "0.12345678901234567890", ".9999999999999999999", "9999999999999999999.", "1234567890123456789e-19",
    };
    std::mt19937_64 random(77);
    char buffer[128];
    // What writers produce: %f of floats and doubles, %g and %.9g, %.17g.
    for (int i = 0; i < 300000; ++i) {
        const float f = FloatOfBits(static_cast<std::uint32_t>(random()));
        if (!std::isfinite(f)) continue;
        const double d = static_cast<double>(f);
        std::snprintf(buffer, sizeof buffer, "%.9g", d);
        texts.push_back(buffer);
        if (std::fabs(d) < 1e12) {
            std::snprintf(buffer, sizeof buffer, "%f", d);
            texts.push_back(buffer);
        }
        const double any = DoubleOfBits(random());
        if (std::isfinite(any)) {
            std::snprintf(buffer, sizeof buffer, "%.17g", any);
            texts.push_back(buffer);
        }
        std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(static_cast<std::int64_t>(random() % 20000001) - 10000000) / 64.0);
        texts.push_back(buffer);
    }
    // Halfway between two floats, written out in full, and a hair either
    // side of it: the cases where rounding twice would go wrong.
    for (int i = 0; i < 20000; ++i) {
        const float f = std::fabs(FloatOfBits(static_cast<std::uint32_t>(random()) & 0x7F7FFFFFu));
        if (!std::isnormal(f)) continue;
        const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, HUGE_VALF))) / 2;
        std::snprintf(buffer, sizeof buffer, "%.40g", mid);
        texts.push_back(buffer);
        std::snprintf(buffer, sizeof buffer, "%.12g", mid);
        texts.push_back(buffer);
        texts.push_back(std::string(buffer) + "0000000000001");
    }
    for (int k = 1; k < 100000; k += 2) {
        std::snprintf(buffer, sizeof buffer, "%.10f", k / 128.0);
        texts.push_back(buffer);
        std::snprintf(buffer, sizeof buffer, "%d.5", k);
        texts.push_back(buffer);
    }
    // The writers' form, digits '.' digits, at the edges of its one-pass
    // reading: halfway between floats and a millionth either side, nine and
    // ten digits on either side of the point, integers near 2^53, and what
    // may follow the decimals.
    for (std::int64_t k = (1 << 24) - 8; k < (1 << 24) + 64; ++k)
        for (const char* tail : {".000000", ".5", ".499999", ".500001", ".000001", ".999999"}) {
            for (const std::int64_t scale : {1, 2, 4, 64, 1024}) {
                for (const std::int64_t sign : {1, -1}) {
                    std::snprintf(buffer, sizeof buffer, "%lld%s", static_cast<long long>(sign * k * scale), tail);
                    texts.push_back(buffer);
                }
            }
        }
    for (const char* t : {"999999999.999999", "1000000000.5", "123456789.123456789", "1.1234567891",
                          "900719925.4740993", "900719925.474099", "9007199.254740993", "0.000000001",
                          "0.0000000001", "1.000000e5", "1.000000E-5", "1.000000e", "1.5x", "1.5.5", "1.5-",
                          "-0.5", "-.5", "0.", "00000000.1", "000000000.1", "0000000000.1", "16777217.000000",
                          "-16777219.000000", "33554434.000000", "33554438.000000", "0.000000", "-0.000000"})
        texts.push_back(t);
    // Random strings of digits, points, signs and exponents.
    const char alphabet[] = "0123456789012345678901234567890123456789..--++eE";
    for (int i = 0; i < 300000; ++i) {
        std::string t;
        const int length = 1 + static_cast<int>(random() % 28);
        for (int j = 0; j < length; ++j) t.push_back(alphabet[random() % (sizeof alphabet - 1)]);
        texts.push_back(t);
    }
    for (const std::string& t : texts) ExpectSameReading(t);
    // Nothing is skipped in front of the number.
    double untouched = 7.0;
    EXPECT_EQ(common::ScanDecimalReal(" 1", untouched), 0u);
    EXPECT_EQ(untouched, 7.0);
}

}  // namespace
