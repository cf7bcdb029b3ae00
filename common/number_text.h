// Integers at the start of a text, read the way C's formatted scanning reads
// them, and the conversions of reals to integers and floats that the
// formats share.  (Reals as text: real_text.h.)
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace common
