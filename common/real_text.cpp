#include "common/real_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/number_text.h"

namespace common {

namespace {

// An integer part of three digits or more (below 4.5 * 10^9 here), out of
// line so that the usual path keeps no registers for it.
[[gnu::noinline]] char* WriteLongWhole(std::uint64_t whole, char* out) {
    return FormatDecimal(static_cast<long>(whole), out);
}

// n / 10^6 as "%f" writes it for a value scaled by 10^6 and rounded: the
// integer digits, the point and six decimals.  The usual integer part of
// one or two digits is written without a branch on its length: a lone
// digit's second byte is overwritten by the point.
[[gnu::always_inline]] inline char* WriteScaled(std::uint64_t n, char* out) {
    const std::uint64_t whole = n / 1000000;
    const auto fraction = static_cast<std::uint32_t>(n - whole * 1000000);
    if (whole < 100) {
        out = SmallDecimal(static_cast<std::size_t>(whole), out);
    } else {
        out = WriteLongWhole(whole, out);
    }
    *out = '.';
    const std::uint32_t high = fraction / 10000;
    const std::uint32_t low = fraction - high * 10000;
    const std::uint32_t middle = low / 100;
    const std::uint32_t last = low - middle * 100;
    std::memcpy(out + 1, kDigitPairs + 2 * high, 2);
    std::memcpy(out + 3, kDigitPairs + 2 * middle, 2);
    std::memcpy(out + 5, kDigitPairs + 2 * last, 2);
    return out + 7;
}

constexpr double kTwo52 = 4503599627370496.0;

char* LibraryFixed6(double value, char* out) {
    const auto result = std::to_chars(out, out + kFixed6Max, value, std::chars_format::fixed, 6);
    return result.ptr;
}

}  // namespace

char* FormatFixed6(double value, char* out) {
    if (!std::isfinite(value)) {
        // "inf", "-inf", "nan" or "-nan", as printf spells them.
        char text[8];
        const int n = std::snprintf(text, sizeof text, "%f", value);
        std::memcpy(out, text, static_cast<std::size_t>(n));
        return out + n;
    }
    const double a = std::fabs(value);
    // Between 10^-6 and 2^52 / 10^6 the scaled value y = a * 10^6 lies in
    // [1, 2^52): the exact product is y + e, where e comes exactly from
    // Dekker's product (10^6 has only 14 significant bits), and y minus
    // the integer nearest to it is exact too, so the rounding of the exact
    // product to an integer is decided without error.
    if (a >= 1e-6 && a < 4.5e9) {
        const double y = a * 1e6;
        constexpr double kSplit = 134217729.0;  // 2^27 + 1
        const double c = kSplit * a;
        const double high = c - (c - a);
        const double low = a - high;
        const double e = (high * 1e6 - y) + low * 1e6;
        double r = (y + kTwo52) - kTwo52;  // nearest integer, ties to even
        const double f = y - r;            // in [-0.5, 0.5]
        const double up = 0.5 - f;         // the exact product passes r + 0.5 when e > up
        const double down = -0.5 - f;
        auto n = static_cast<std::uint64_t>(r);
        if (e > up || (e == up && (n & 1)))
            ++n;
        else if (e < down || (e == down && (n & 1)))
            --n;
        *out = '-';
        return WriteScaled(n, out + (std::signbit(value) ? 1 : 0));
    }
    if (a == 0) {
        char* p = out;
        if (std::signbit(value)) *p++ = '-';
        std::memcpy(p, "0.000000", 8);
        return p + 8;
    }
    return LibraryFixed6(value, out);
}

char* FormatFixed6(float value, char* out) {
    // A float times 10^6 is exact in double (24 + 14 significant bits), so
    // rounding the product to an integer, ties to even, gives printf's
    // digits.  Large values, infinities and NaN go the general way.
    const double a = std::fabs(static_cast<double>(value));
    if (!(a < 4.5e9)) return FormatFixed6(static_cast<double>(value), out);
    const auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>((a * 1e6 + kTwo52) - kTwo52));
    *out = '-';
    return WriteScaled(n, out + (std::signbit(value) ? 1 : 0));
}

void AppendFixed6(std::string& out, double value) {
    char text[kFixed6Max];
    out.append(text, FormatFixed6(value, text));
}

void AppendDecimal(std::string& out, long long value) {
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void AppendHex(std::string& out, unsigned long long value) {
    char text[24];
    char* end = std::to_chars(text, text + sizeof text, value, 16).ptr;
    for (char* p = text; p != end; ++p)
        if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
    out.append(text, end);
}

namespace {

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float kFloatPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                       1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes the digits of t from k up to `stop` into `digits`, four a step
// where four digits follow one another, and returns where they end.
[[gnu::always_inline]] inline std::size_t TakeDigits(std::string_view t, std::size_t k, std::size_t stop,
                                                    std::uint64_t& digits) {
    while (stop - k >= 4) {
        std::uint32_t v;
        std::memcpy(&v, t.data() + k, sizeof v);
        if constexpr (std::endian::native == std::endian::big)
            v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
        // Every byte '0' to '9': high nibble 3, and still 3 after adding 6.
        if ((v & 0xF0F0F0F0u) != 0x30303030u || ((v + 0x06060606u) & 0xF0F0F0F0u) != 0x30303030u) break;
        v -= 0x30303030u;
        v = v * 10 + (v >> 8);  // pairs: bytes 0 and 2 hold d0 d1 and d2 d3
        digits = digits * 10000 + (v & 0xFF) * 100 + ((v >> 16) & 0xFF);
        k += 4;
    }
    while (k < stop && IsDigit(t[k])) digits = digits * 10 + static_cast<unsigned>(t[k++] - '0');
    return k;
}

// The parts of one decimal real: its extent, sign, up to 19 significant
// digits and the power of ten that scales them.
struct Decimal {
    std::size_t length = 0;  // 0: no number
    bool negative = false;
    bool exact = true;       // every nonzero digit is in `digits`
    std::uint64_t digits = 0;
    long exponent = 0;
};

[[gnu::always_inline]] inline Decimal Split(std::string_view t) {
    Decimal d;
    std::size_t i = 0;
    const std::size_t n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
    constexpr std::uint64_t kRoom = 1000000000000000000ull;  // 10^18: one more digit fits
    std::size_t count = 0;
    long dropped = 0;  // integer digits that did not fit
    long fraction = 0;
    // The usual number has at most 19 digits, which all fit: they are taken
    // in one pass without the room test, and a longer number starts again
    // the long way.
    bool fits = true;
    {
        std::size_t k = i;
        std::uint64_t digits = 0;
        const std::size_t integer_stop = std::min(n, k + 19);
        k = TakeDigits(t, k, integer_stop, digits);
        const std::size_t integer_digits = k - i;
        std::size_t fraction_digits = 0;
        if (k < n && IsDigit(t[k])) {
            fits = false;
        } else if (k < n && t[k] == '.') {
            const std::size_t fraction_start = ++k;
            const std::size_t fraction_stop = std::min(n, k + (19 - integer_digits));
            k = TakeDigits(t, k, fraction_stop, digits);
            fraction_digits = k - fraction_start;
            if (k < n && IsDigit(t[k])) fits = false;
        }
        if (fits) {
            count = integer_digits + fraction_digits;
            if (count == 0) return d;
            d.digits = digits;
            fraction = static_cast<long>(fraction_digits);
            i = k;
        }
    }
    if (!fits) {
        for (; i < n && IsDigit(t[i]); ++i, ++count) {
            if (d.digits < kRoom)
                d.digits = d.digits * 10 + static_cast<unsigned>(t[i] - '0');
            else {
                ++dropped;
                if (t[i] != '0') d.exact = false;
            }
        }
        if (i < n && t[i] == '.') {
            ++i;
            for (; i < n && IsDigit(t[i]); ++i, ++count) {
                if (d.digits < kRoom) {
                    d.digits = d.digits * 10 + static_cast<unsigned>(t[i] - '0');
                    ++fraction;
                } else if (t[i] != '0') {
                    d.exact = false;
                }
            }
        }
    }
    if (count == 0) return d;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t j = i + 1;
        bool negative = false;
        if (j < n && (t[j] == '+' || t[j] == '-')) negative = t[j++] == '-';
        if (j < n && IsDigit(t[j])) {
            long e = 0;
            for (; j < n && IsDigit(t[j]); ++j)
                if (e < 100000) e = e * 10 + (t[j] - '0');
            d.exponent = negative ? -e : e;
            i = j;
        }
    }
    d.exponent += dropped - fraction;
    d.length = i;
    return d;
}

template <typename T>
T LibraryReal(std::string_view number) {
    const char* first = number.data();
    const char* last = first + number.size();
    if (*first == '+') ++first;
    T value{};
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc() && result.ptr == last) return value;
    // Out of range: the C library picks infinity, the subnormal or zero.
    const std::string copy(number);
    if constexpr (std::is_same_v<T, float>)
        return std::strtof(copy.c_str(), nullptr);
    else
        return std::strtod(copy.c_str(), nullptr);
}

// The value of d in double precision when it is exact: digits and power of
// ten both exact doubles, one correctly rounded operation.
bool FastDouble(const Decimal& d, double& value) {
    if (!d.exact || d.digits > (std::uint64_t{1} << 53) || d.exponent < -22 || d.exponent > 22) return false;
    const auto m = static_cast<double>(d.digits);
    value = d.exponent < 0 ? m / kPowersOfTen[-d.exponent] : m * kPowersOfTen[d.exponent];
    return true;
}

}  // namespace

std::size_t ScanDecimalReal(std::string_view text, double& value) {
    if (const std::size_t n = ScanShortDecimal(text, value)) return n;
    const Decimal d = Split(text);
    if (d.length == 0) return 0;
    double v = 0.0;
    if ((d.digits == 0 && d.exact) || FastDouble(d, v))
        value = d.negative ? -v : v;
    else
        value = LibraryReal<double>(text.substr(0, d.length));
    return d.length;
}

std::size_t ScanDecimalReal(std::string_view text, float& value) {
    if (const std::size_t n = ScanShortDecimal(text, value)) return n;
    const Decimal d = Split(text);
    if (d.length == 0) return 0;
    float v = 0.0f;
    double wide = 0.0;
    bool fast = d.digits == 0 && d.exact;
    if (!fast && d.exact && d.digits <= (1u << 24) && d.exponent >= -10 && d.exponent <= 10) {
        // Digits and power of ten are exact floats: one rounding.
        const auto m = static_cast<float>(d.digits);
        v = d.exponent < 0 ? m / kFloatPowersOfTen[-d.exponent] : m * kFloatPowersOfTen[d.exponent];
        fast = true;
    } else if (!fast && FastDouble(d, wide) &&
               wide >= static_cast<double>(std::numeric_limits<float>::min()) &&
               wide <= static_cast<double>(std::numeric_limits<float>::max())) {
        // Rounding the correctly rounded double again gives the float
        // nearest to the decimal unless the double lies exactly halfway
        // between two floats (its 29 low mantissa bits 1000...0).
        std::uint64_t bits;
        std::memcpy(&bits, &wide, sizeof bits);
        if ((bits & 0x1FFFFFFFu) != 0x10000000u) {
            v = static_cast<float>(wide);
            fast = true;
        }
    }
    if (fast)
        value = d.negative ? -v : v;
    else
        value = LibraryReal<float>(text.substr(0, d.length));
    return d.length;
}

}  // namespace common
