// The number readings that world, shape and figure files share, and the
// conversions of the reals read into world values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "world/fixed.h"

namespace world {

// Each Scan function reads a number at the very start of `text` (no blanks
// skipped) and sets `used` to the characters it took, 0 when there is no
// number there (the value is then 0).

// A decimal real: optional sign, digits with an optional point and
// fraction, optional exponent.
double ScanReal(std::string_view text, std::size_t& used);
// The same number rounded directly to single precision.
float ScanRealSingle(std::string_view text, std::size_t& used);
// A decimal integer with optional sign; saturates at the 32-bit limits.
std::int32_t ScanDecimal(std::string_view text, std::size_t& used);
// A decimal integer with optional sign, taken modulo 2^16 as a signed
// 16-bit value.
std::int16_t ScanWhole(std::string_view text, std::size_t& used);
// A code: 0x or 0X means hexadecimal, a leading 0 octal, otherwise decimal;
// a leading minus negates; unsigned 32 bits (saturating).
std::uint32_t ScanCode(std::string_view text, std::size_t& used);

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
