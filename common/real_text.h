// Reals as text: printf's "%f" (six decimals) without printf, and decimal
// reals read as strtod and strtof read them.
//
// Both take a short way for the numbers files are made of and fall back to
// the standard library where that way cannot prove its answer, so every
// result is the library's, byte for byte and bit for bit.
#pragma once

#include <cstddef>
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

// Integers as "%ld" and "%lX" write them (upper-case digits, no prefix),
// for the writers that build their lines from these pieces.
void AppendDecimal(std::string& out, long long value);
void AppendHex(std::string& out, unsigned long long value);

}  // namespace common
