#include "scene/value_reader.h"

#include <cmath>

#include "common/ascii.h"

namespace scene {

u32 ParseUnsigned(std::string_view word) {
    std::size_t start = 0;
    while (start < word.size() && common::IsAsciiSpace(static_cast<unsigned char>(word[start])))
        ++start;
    std::size_t used = 0;
    return common::ParseBasedUnsigned(word.substr(start), used);
}

f32 WideReal(std::string_view word) {
    double d = 0;
    return ParseDecimal(word, d) ? common::DoubleToFloat(d) : 0.0f;
}

i16 TruncatedLow16(f32 f) {
    if (!std::isfinite(f)) return 0;
    constexpr double kWrap = 1 << 16;
    double m = std::fmod(std::trunc(double(f)), kWrap);
    if (m < 0) m += kWrap;
    return static_cast<i16>(static_cast<std::uint16_t>(m));
}

}  // namespace scene
