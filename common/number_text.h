// Integers at the start of a text, read the way C's formatted scanning reads
// them, and the conversions of reals to integers and floats that the
// formats share.  (Reals as text: real_text.h.)
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace common {

// Rounds a double to the nearest float, infinity beyond the float range.
float DoubleToFloat(double d);

// An unsigned 32-bit integer at the start of `text` with an optional sign
// and the base given by its prefix: 0x or 0X hexadecimal (when a hex digit
// follows), 0 octal, else decimal.  A minus sign wraps modulo 2^32; a
// magnitude beyond 32 bits gives 4294967295.  `used` is the length read, 0
// (and the result 0) when no digit was found.
std::uint32_t ParseBasedUnsigned(std::string_view text, std::size_t& used);

// The integer part of `value` (truncated toward zero), held to the range
// of a 32-bit integer; 0 for NaN.  Inline: the loaders call it for every
// coordinate.
inline std::int32_t TruncateToInt32(double value) {
    if (value != value) return 0;
    if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// "00" to "99", two characters each: decimals are written two digits a step.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// `v` (below 100) in decimal at `out`, without a branch on its one or two
// digits: a lone digit's second byte is left for the caller to overwrite.
// Returns the end.
[[gnu::always_inline]] inline char* SmallDecimal(std::size_t v, char* out) {
    const std::size_t pair = v * 2;
    const std::size_t two = v >= 10;
    out[0] = kDigitPairs[pair + 1 - two];
    out[1] = kDigitPairs[pair + 1];
    return out + 1 + two;
}

// `value` in decimal at `out` (at most 20 characters), the text
// std::to_chars gives; returns the end.  Inline: the export writes every
// coordinate and vertex number of a shape through it.
inline char* FormatDecimal(long value, char* out) {
    auto u = static_cast<unsigned long>(value);
    if (value < 0) {
        *out++ = '-';
        u = 0 - u;
    }
    // The digit count from the bit count: 1233 / 4096 is just above
    // log10(2), so `guess` is the count, or the count less one when u is
    // below 10^guess.  Entry 0 is 0, so that 0 to 7 have one digit.
    static constexpr unsigned long kTens[] = {0ul, 10ul, 100ul, 1000ul, 10000ul, 100000ul, 1000000ul,
                                              10000000ul, 100000000ul, 1000000000ul, 10000000000ul,
                                              100000000000ul, 1000000000000ul, 10000000000000ul,
                                              100000000000000ul, 1000000000000000ul, 10000000000000000ul,
                                              100000000000000000ul, 1000000000000000000ul,
                                              10000000000000000000ul};
    const int guess = static_cast<int>(std::bit_width(u | 1)) * 1233 >> 12;
    const int length = guess + 1 - (u < kTens[guess]);
    char* p = out + length;
    // Pairs of digits from the right, in 32 bits once the rest fits there
    // (every coordinate and index does from the start).
    while (u > 0xFFFFFFFFul) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (u % 100), 2);
        u /= 100;
    }
    auto small = static_cast<std::uint32_t>(u);
    while (small >= 100) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (small % 100), 2);
        small /= 100;
    }
    if (small >= 10)
        std::memcpy(p - 2, kDigitPairs + 2 * small, 2);
    else
        p[-1] = static_cast<char>('0' + small);
    return out + length;
}

}  // namespace common
