/*
 * Narrows doubles to floats and scans unsigned integers by hand, with results fixed even where a
 * plain cast or a 32-bit accumulator would overflow. The two functions share no state.
 */
#include "common/number_text.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "common/ascii.h"

namespace common {

float DoubleToFloat(double d) {
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
        // Half a unit in the last place above FLT_MAX rounds to infinity.
        const double limit = double(FLT_MAX) + std::ldexp(1.0, 103);
        const float m = std::fabs(d) >= limit ? HUGE_VALF : FLT_MAX;
        return d < 0 ? -m : m;
    }
    // Only values within float range, infinities and NaN get here, since casting a finite double
    // beyond that range is undefined.
    return static_cast<float>(d);
}

std::uint32_t ParseBasedUnsigned(std::string_view t, std::size_t& used) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    unsigned base = 10;
    if (i < t.size() && t[i] == '0') {
        if (i + 2 < t.size() && (t[i + 1] == 'x' || t[i + 1] == 'X') && HexDigitValue(t[i + 2]) < 16) {
            base = 16;
            i += 2;
        } else {
            // The zero stays unskipped and counts as a digit, so "0", "09" and "0xg" each give 0
            // with `used` 1.
            base = 8;
        }
    }
    const std::size_t first = i;
    std::uint64_t value = 0;
    bool overflow = false;
    while (i < t.size() && HexDigitValue(t[i]) < base) {
        value = value * base + HexDigitValue(t[i++]);
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;  // keeps the product small; the rest is scanned only
        }
    }
    if (i == first) {
        used = 0;
        return 0;
    }
    used = i;
    // Tested before the sign: "-4294967296" gives 4294967295, not 0.
    if (overflow) return 0xFFFFFFFFu;
    const auto result = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace common
