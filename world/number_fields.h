// The number readings that world, shape and figure files share, and the
// conversions of the reals read into world values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/ascii.h"
#include "world/fixed.h"

namespace world {

// Each Scan function reads a number at the very start of `text` (no blanks
// skipped) and sets `used` to the characters it took, 0 when there is no
// number there (the value is then 0).

// A decimal real: optional sign, digits with an optional point and
// fraction, optional exponent.
double ScanReal(std::string_view text, std::size_t& used);
// The same for the usual short form, [-]digits[.digits] with at most 15
// digits and no exponent, whose value is one correctly rounded division;
// anything else goes to ScanReal.
inline double ScanShortReal(std::string_view text, std::size_t& used) {
    static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (negative || (p != end && *p == '+')) ++p;
    std::uint64_t digits = 0;
    const char* const first = p;
    for (unsigned digit; p != end && (digit = static_cast<unsigned char>(*p - '0')) < 10; ++p)
        digits = digits * 10 + digit;
    std::ptrdiff_t count = p - first, fraction = 0;
    if (p != end && *p == '.') {
        const char* const point = ++p;
        for (unsigned digit; p != end && (digit = static_cast<unsigned char>(*p - '0')) < 10; ++p)
            digits = digits * 10 + digit;
        fraction = p - point;
        count += fraction;
    }
    if (count == 0 || count > 15 || (p != end && (*p == 'e' || *p == 'E'))) return ScanReal(text, used);
    used = static_cast<std::size_t>(p - text.data());
    const double value = static_cast<double>(digits) / kTens[fraction];
    return negative ? -value : value;
}
// The same number rounded directly to single precision.
float ScanRealSingle(std::string_view text, std::size_t& used);
// A decimal integer with optional sign; saturates at the 32-bit limits.
std::int32_t ScanDecimal(std::string_view text, std::size_t& used);
// A decimal integer with optional sign, taken modulo 2^16 as a signed
// 16-bit value.
std::int16_t ScanWhole(std::string_view text, std::size_t& used);
// A code: 0x or 0X means hexadecimal, a leading 0 octal, otherwise decimal;
// a leading minus negates; unsigned 32 bits (saturating).  A plain decimal
// number, the usual case in shape files, is read here; others go on to
// the full reader.
std::uint32_t ScanOtherCode(std::string_view text, std::size_t& used);
inline std::uint32_t ScanCode(std::string_view text, std::size_t& used) {
    if (text.empty() || text[0] < '1' || text[0] > '9') {
        // "0x" and one to eight hexadecimal digits, which cannot saturate.
        if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            std::uint32_t value = 0;
            std::size_t i = 2;
            for (unsigned digit; i < text.size() && i < 10 && (digit = common::HexDigitValue(text[i])) < 16; ++i)
                value = value << 4 | digit;
            if (i > 2 && (i == text.size() || common::HexDigitValue(text[i]) == 16)) {
                used = i;
                return value;
            }
        }
        return ScanOtherCode(text, used);
    }
    // Nine digits cannot pass 2^32; only longer numbers are checked.
    std::uint64_t value = 0;
    std::size_t i = 0;
    const std::size_t short_end = text.size() < 9 ? text.size() : 9;
    for (unsigned digit; i < short_end && (digit = static_cast<unsigned char>(text[i] - '0')) < 10; ++i)
        value = value * 10 + digit;
    if (i == short_end) {
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            if (value > 0xFFFFFFFFu) value = 0x100000000u;  // saturated; the rest is only scanned
        }
    }
    used = i;
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// The three readings of a WLD field: a field that does not begin with a
// number reads as 0.
double ReadReal(std::string_view field);
std::int16_t ReadWhole(std::string_view field);  // decimal, taken as 16 bits
std::uint32_t ReadCode(std::string_view field);

// Conversions of reals into world values, truncating toward zero.
std::int32_t ToCoordinate(double real);
FixedAngle ToAngle(double degrees);  // degrees * 65536
Fixed29 ToLevel(double level);       // level / 128 * 2^29; 128 is 1.0

}  // namespace world
