/*
 * Turns the text of number fields into reals, 32-bit and 16-bit integers, and converts reals to
 * the world's fixed-point units. The Scan functions read from the front of the text and set `used`
 * to the characters taken, so a caller can continue from there. The Read functions take a whole
 * field and drop that count, so they do not tell a malformed field from a zero.
 */
#include "world/number_fields.h"

#include <limits>

#include "common/ascii.h"
#include "common/number_text.h"
#include "common/real_text.h"

namespace world {

using common::IsAsciiDigit;

double ScanReal(std::string_view text, std::size_t& used) {
    double value = 0.0;
    used = common::ScanDecimalReal(text, value);
    return value;
}

float ScanRealSingle(std::string_view text, std::size_t& used) {
    float value = 0.0f;
    used = common::ScanDecimalReal(text, value);
    return value;
}

std::int32_t ScanDecimal(std::string_view t, std::size_t& used) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    std::size_t first = i;
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    while (i < t.size() && IsAsciiDigit(t[i])) {
        value = value * 10 + (t[i++] - '0');
        // Clamping after each digit keeps the next step far inside 64 bits, however long the digit
        // run; the remaining digits are still consumed.
        if (value > kLimit) value = kLimit;
    }
    // A sign without digits consumes nothing, not even the sign.
    if (i == first) {
        used = 0;
        return 0;
    }
    used = i;
    if (negative) value = -value;
    // 2^31 is kept until the sign is applied, so "-2147483648" is exact while "2147483648" gives
    // 2147483647.
    if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::uint32_t ScanOtherCode(std::string_view t, std::size_t& used) {
    return common::ParseBasedUnsigned(t, used);
}

double ReadReal(std::string_view field) {
    // The usual field is a whole number of a few digits, which a double
    // holds exactly: it is read here, any other field by the real reader.
    const bool negative = !field.empty() && field[0] == '-';
    const std::size_t digits = field.size() - (negative ? 1 : 0);
    // Fifteen digits stay below 2^53, so the conversion to double is exact; an empty field or a
    // lone "-" has no digits and goes to ScanReal.
    if (digits >= 1 && digits <= 15) {
        std::uint64_t value = 0;
        std::size_t i = negative ? 1 : 0;
        for (; i < field.size() && IsAsciiDigit(field[i]); ++i)
            value = value * 10 + static_cast<unsigned>(field[i] - '0');
        // A field such as "12.5" or "+5" stops the loop early and is read again from its start
        // below.
        if (i == field.size()) {
            const double whole = static_cast<double>(value);
            return negative ? -whole : whole;
        }
    }
    std::size_t used = 0;
    return ScanReal(field, used);
}

std::int16_t ScanWhole(std::string_view t, std::size_t& used) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    std::size_t first = i;
    std::uint16_t value = 0;  // wraps like a 16-bit accumulator
    while (i < t.size() && IsAsciiDigit(t[i]))
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(t[i++] - '0'));
    used = i == first ? 0 : i;
    if (used == 0) return 0;
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    // Out-of-range values wrap here, unlike in ScanDecimal: "40000" gives -25536.
    return static_cast<std::int16_t>(value);
}

std::int16_t ReadWhole(std::string_view field) {
    std::size_t used = 0;
    return ScanWhole(field, used);
}

std::uint32_t ReadCode(std::string_view field) {
    std::size_t used = 0;
    return ScanCode(field, used);
}

std::int32_t ToCoordinate(double real) { return TruncateToInt32(real); }
FixedAngle ToAngle(double degrees) { return TruncateToInt32(degrees * kDegreeReal); }
// A level of 128 is 1.0, so 64 gives 0x10000000; levels from 512 up saturate.
Fixed29 ToLevel(double level) { return TruncateToInt32(level / 128.0 * kFixedOneReal); }

}  // namespace world
