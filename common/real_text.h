// Reals as text: printf's "%f" (six decimals) without printf, and decimal
// reals read as strtod and strtof read them.
//
// Both take a short way for the numbers files are made of and fall back to
// the standard library where that way cannot prove its answer, so every
// result is the library's, byte for byte and bit for bit.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace common {

// The longest text FormatFixed6 writes: 309 integer digits of the largest
// double, a sign, the point and six decimals.
constexpr std::size_t kFixed6Max = 320;

// Writes `value` as printf("%f") does (rounded to nearest, ties to even,
// "-0.000000" for negative values that round to zero, "inf", "-nan") into
// `out`, which holds at least kFixed6Max bytes; returns the end.  No NUL.
char* FormatFixed6(double value, char* out);
// The same for a float, as printf writes it widened to double; quicker.
char* FormatFixed6(float value, char* out);
void AppendFixed6(std::string& out, double value);

// Reads the decimal real at the very start of `text` (nothing skipped):
// optional sign, digits with an optional point (at least one digit), and an
// exponent when "e" or "E" is followed by an optional sign and digits.
// Returns the characters it took, 0 when there is no such number (and
// `value` is then untouched).  The value is the one strtod, or strtof,
// gives for those characters: the nearest, infinity on overflow, a
// subnormal or zero on underflow.
std::size_t ScanDecimalReal(std::string_view text, double& value);
std::size_t ScanDecimalReal(std::string_view text, float& value);

// The short way of ScanDecimalReal for the form the writers give reals: an
// optional minus, one to nine digits, a point and one to nine decimals,
// followed by nothing that would extend the number.  The same length and
// value as ScanDecimalReal, or 0 when the text is not in that form or the
// short way cannot prove its float; then ScanDecimalReal reads it.
inline std::size_t ScanShortDecimal(std::string_view text, double& value);
inline std::size_t ScanShortDecimal(std::string_view text, float& value);

// Integers as "%ld" and "%lX" write them (upper-case digits, no prefix),
// for the writers that build their lines from these pieces.
void AppendDecimal(std::string& out, long long value);
void AppendHex(std::string& out, unsigned long long value);

namespace real_text_detail {

inline constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// The value of the eight digit characters in x, the first in the lowest
// byte, in three steps: pairs, fours, then all eight.
inline std::uint64_t EightDigits(std::uint64_t x) {
    x -= 0x3030303030303030ull;
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFull;
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFull;
    return (x * 10000 + (x >> 32)) & 0xFFFFFFFFull;
}

inline constexpr std::uint64_t kIntegerPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                       100000, 1000000, 10000000, 100000000, 1000000000};

// The run of at most nine digits at p: m times ten for each, plus their
// value; returns where the run ends.  One by one, for the short runs of
// integer parts.
[[gnu::always_inline]] inline const char* Digits(const char* p, const char* end, std::uint64_t& m) {
    const char* const stop = end - p > 9 ? p + 9 : end;
    for (unsigned d; p < stop && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) m = m * 10 + d;
    return p;
}

// Zero in the bytes of x that are digits up to the first that is not, and
// not zero in that one (the bytes after it may be anything).
inline std::uint64_t NonDigits(std::uint64_t x) {
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThree = 0x3030303030303030ull;
    // A byte is a digit when its high nibble is 3 before and after adding 6.
    return ((x & kHigh) ^ kThree) | (((x + 0x0606060606060606ull) & kHigh) ^ kThree);
}

// Digits for the decimals: eight bytes are tested at once where eight are
// there and a byte other than a digit is among them (the digits before it
// shifted up, so that the bytes below read as leading zeros).
[[gnu::always_inline]] inline const char* Decimals(const char* p, const char* end, std::uint64_t& m) {
    if constexpr (std::endian::native == std::endian::little) {
        if (end - p >= 8) {
            std::uint64_t x;
            std::memcpy(&x, p, sizeof x);
            constexpr std::uint64_t kThree = 0x3030303030303030ull;
            const std::uint64_t other = NonDigits(x);
            if (other != 0) {
                const unsigned k = static_cast<unsigned>(std::countr_zero(other)) / 8;
                if (k == 6) {  // the writers' six decimals, with shifts the compiler knows
                    m = m * 1000000 + EightDigits(x << 16 | (kThree >> 48));
                    return p + 6;
                }
                if (k == 0) return p;
                m = m * kIntegerPowersOfTen[k] + EightDigits(x << (8 * (8 - k)) | (kThree >> (8 * k)));
                return p + k;
            }
        }
    }
    return Digits(p, end, m);
}

// The writers' form, one to seven digits, a point and six decimals, read
// from two eight-byte loads at p (after the sign); 0 for any other text.
[[gnu::always_inline]] inline std::size_t SixDecimals(const char* p, std::uint64_t& m) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kThree = 0x3030303030303030ull;
        std::uint64_t x;
        std::memcpy(&x, p, sizeof x);
        const std::uint64_t other = NonDigits(x);
        if (other == 0) return 0;
        const unsigned k = static_cast<unsigned>(std::countr_zero(other)) / 8;
        if (k == 0 || p[k] != '.') return 0;
        std::uint64_t y;
        std::memcpy(&y, p + k + 1, sizeof y);
        // Six digits, then a byte that is neither a digit nor an exponent.
        if (static_cast<unsigned>(std::countr_zero(NonDigits(y))) / 8 != 6 || (p[k + 7] | 0x20) == 'e') return 0;
        if (k <= 2) {
            // One or two digits and the six decimals make eight digits, with
            // a leading '0' for one.
            m = EightDigits(y << 16 | ((x << (16 - 8 * k)) & 0xFFFF) | (k == 1 ? 0x30 : 0));
        } else {
            m = EightDigits(x << (8 * (8 - k)) | (kThree >> (8 * k))) * 1000000 + EightDigits(y << 16 | (kThree >> 48));
        }
        return k + 7;
    } else {
        return 0;
    }
}

[[gnu::always_inline]] inline std::size_t ShortDecimal(std::string_view t, double& value) {
    const char* p = t.data();
    const char* const end = p + t.size();
    const bool negative = p < end && *p == '-';
    p += negative;
    if (end - p >= 16) {
        std::uint64_t m;
        if (const std::size_t n = SixDecimals(p, m)) {
            const double v = static_cast<double>(m) / 1e6;
            value = negative ? -v : v;
            return negative + n;
        }
    }
    const char* const first = p;
    std::uint64_t m = 0;
    p = Digits(p, end, m);
    if (p == first || p == end || *p != '.') return 0;
    const char* const point = ++p;
    p = Decimals(p, end, m);
    if (p == point) return 0;
    if (p < end && ((static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9 || (*p | 0x20) == 'e')) return 0;
    // m is below 10^18: exact as a double up to 2^53.
    if (m > (std::uint64_t{1} << 53)) return 0;
    const double v = static_cast<double>(m) / kPowersOfTen[p - point];
    value = negative ? -v : v;
    return static_cast<std::size_t>(p - t.data());
}

}  // namespace real_text_detail

// Digits and power of ten are exact doubles, so the value is one correctly
// rounded division.
inline std::size_t ScanShortDecimal(std::string_view text, double& value) {
    return real_text_detail::ShortDecimal(text, value);
}

[[gnu::always_inline]] inline std::size_t ScanShortDecimal(std::string_view text, float& value) {
    double wide = 0;
    const std::size_t n = real_text_detail::ShortDecimal(text, wide);
    // Rounding the correctly rounded double again gives the float nearest
    // to the decimal unless the double lies exactly halfway between two
    // floats (its 29 low mantissa bits 1000...0).  Its magnitude, 0 or
    // between 10^-9 and 10^9, is within the range of normal floats.
    std::uint64_t bits;
    std::memcpy(&bits, &wide, sizeof bits);
    if (n == 0 || (bits & 0x1FFFFFFFu) == 0x10000000u) return 0;
    value = static_cast<float>(wide);
    return n;
}

}  // namespace common
