/*
 * Converts value words to numbers and words the findings about doubtful input. The conversions are
 * free functions that never fail: a word without a number gives 0. The ValueReader members run
 * only when a listener is set, after the header's readers have stored a value or met an odd tag.
 * They re-scan the word to see how much of it was used and report through diag_, leaving the
 * stored value alone.
 */
#include "scene/value_reader.h"

#include <cmath>
#include <cstdio>

#include "common/ascii.h"
#include "common/real_text.h"

namespace scene {

u32 ParseUnsigned(std::string_view word) {
    std::size_t start = 0;
    while (start < word.size() && common::IsAsciiSpace(static_cast<unsigned char>(word[start])))
        ++start;
    std::size_t used = 0;
    return common::ParseBasedUnsigned(word.substr(start), used);
}

// Unlike ParseDecimal, which leaves its target untouched when there is no number, this gives 0, so
// a bad word overwrites the field.
f32 WideReal(std::string_view word) {
    double d = 0;
    return ParseDecimal(word, d) ? common::DoubleToFloat(d) : 0.0f;
}

// Wraps modulo 65536 while still in double, because converting an out-of-range real straight to an
// integer is undefined. 70000.9 truncates to 70000 and gives 4464; -1.5 truncates to -1, becomes
// 65535 and ends as -1. Infinities and NaN give 0.
i16 TruncatedLow16(f32 f) {
    if (!std::isfinite(f)) return 0;
    constexpr double kWrap = 1 << 16;
    double m = std::fmod(std::trunc(double(f)), kWrap);
    if (m < 0) m += kWrap;
    return static_cast<i16>(static_cast<std::uint16_t>(m));
}

// ---- Findings ----

namespace {

// How many characters of `word` a real reading takes.
std::size_t RealLength(const std::string& word) {
    double value = 0;
    return common::ScanDecimalReal(word, value);
}

}  // namespace

// `used` is the count of characters the conversion took: 2 of "12abc" reports 'abc' as ignored. An
// empty word has nothing left over, so it passes silently.
void ValueReader::CheckNumber(const SceneScanner::Token& word, std::size_t used, const std::string& kept) {
    if (used == word.text.size()) return;
    if (used == 0)
        diag_->Warn(word.at, "not-a-number", "'" + word.text + "' is not a number; " + kept);
    else
        diag_->Warn(word.at, "partial-number",
                    "'" + word.text + "' is read as '" + word.text.substr(0, used) + "'; the rest '" +
                        word.text.substr(used) + "' is ignored");
}

void ValueReader::CheckReal(const SceneScanner::Token& word, f32 kept) {
    char value[32];
    std::snprintf(value, sizeof value, "%g", static_cast<double>(kept));
    CheckNumber(word, RealLength(word.text), "'" + tag_text_ + "' keeps " + value);
}

void ValueReader::CheckWideReal(const SceneScanner::Token& word) {
    CheckNumber(word, RealLength(word.text), "it is read as 0");
}

void ValueReader::CheckInteger(const SceneScanner::Token& word) {
    std::size_t used = 0;
    common::ParseBasedUnsigned(word.text, used);
    CheckNumber(word, used, "it is read as 0");
}

// Call before SkipBlock(), while the scanner's current token is still the offending one.
void ValueReader::Misplaced(int code) {
    const SceneScanner::Token& t = scanner_.Current();
    const auto& blocks = scanner_.OpenBlocks();
    const std::string where = blocks.empty() ? "at the top level" : "in '" + blocks.back().name + "'";
    if (code == kOpenBrace || code == kCloseBrace)
        diag_->Warn(t.at, "unexpected-brace", "a '" + t.text + "' " + where + " where a tag belongs");
    else if (code == kString)
        diag_->Warn(t.at, "unexpected-string",
                    "the string \"" + t.text + "\" " + where + " where a tag belongs; it is skipped with its body");
    else
        diag_->Warn(t.at, "misplaced-tag",
                    "'" + t.text + "' is not allowed " + where + "; it is skipped with its body");
}

void ValueReader::NoTag() {
    if (scanner_.WasInclude()) return;
    const SceneScanner::Token& t = scanner_.Current();
    diag_->Warn(t.at, "unknown-word", "'" + t.text + "' is no tag; it is ignored");
}

void ValueReader::NoteTag(int code) {
    tag_text_ = block_buffer_;
    tag_at_ = scanner_.Current().at;
    if (code == kNoTag) NoTag();
}

// Each open list body is known by its serial, so only its first dropped entry is reported; 0
// stands for the top level, and dropped_list_ starts at -1 to match neither.
void ValueReader::Dropped(i16 count) {
    const auto& blocks = scanner_.OpenBlocks();
    const long list = blocks.empty() ? 0 : blocks.back().serial;
    if (list == dropped_list_) return;
    dropped_list_ = list;
    diag_->Warn(tag_at_, "dropped-entries",
                "more entries than the list's Count of " + std::to_string(count) +
                    ": this one and those after it are dropped");
}

void ValueReader::BadValueFinding(const char* text, const std::string& what) {
    // The body has been read through its closing brace, so the value word is the previous token.
    const SceneScanner::Token& w = scanner_.Previous();
    scanner_.FailAt(text, w.at, "'" + w.text + "' is " + what);
}

}  // namespace scene
