// Scene text in the layout of the writers: one context that keeps the
// indentation from the blocks it opens and closes, and value writers that
// take the value the reader would give a missing line and then leave the
// line out by themselves.
//
//   Material                    Open(tag::kMaterial)
//   	{
//   	Albedo { 0.250000 }      Real(tag::kAlbedo, 0.25f, 0.5f)
//   	}                        Close()
//
// A block's tag stands at the current indentation, its braces and lines one
// tab further in; a top-level block is followed by a blank line.  Numbers go
// out as "%f" (six decimals), "%ld" and "0x%lX" write them; how a text is
// quoted is left to the caller (PutQuoted).
//
// The text goes to a sink: SceneLines appends it to a string line by line,
// SceneFileLines formats it straight into an output file's buffer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/number_text.h"
#include "common/output_file.h"
#include "common/real_text.h"
#include "scene/scene_model.h"
#include "scene/scene_tags.h"
#include "scene/scene_text.h"

namespace scene {

// The sinks: Reserve(n) gives room for n bytes (n at most kMaxPiece),
// Commit(end) takes what was written there up to end, Append takes a text
// of any length, Finish hands everything on.

// Appends to a string, one piece at a time, so the string is whole after
// every call.
class StringLineSink {
public:
    static constexpr std::size_t kMaxPiece = 2560;
    explicit StringLineSink(std::string& out) : out_(out) {}
    char* Reserve(std::size_t) { return piece_; }
    void Commit(const char* end) { out_.append(piece_, static_cast<std::size_t>(end - piece_)); }
    void Append(std::string_view text) { out_.append(text); }
    void Finish() {}

private:
    std::string& out_;
    char piece_[kMaxPiece];
};

// Writes into the output file's own buffer, or, where it has none (an
// output into memory), into a block of its own handed on by Write.  What
// was written reaches the file at the latest with Finish.
class FileLineSink {
public:
    static constexpr std::size_t kMaxPiece = 2560;
    explicit FileLineSink(common::OutputFile& file) : file_(file) {}
    [[gnu::always_inline]] char* Reserve(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) Refill(n);
        return at_;
    }
    [[gnu::always_inline]] void Commit(char* end) { at_ = end; }
    void Append(std::string_view text) {
        if (text.empty()) return;
        if (text.size() <= static_cast<std::size_t>(end_ - at_)) {
            std::memcpy(at_, text.data(), text.size());
            at_ += text.size();
            return;
        }
        Finish();
        file_.Write(text.data(), text.size());
    }
    void Finish() {
        if (!at_) return;
        if (direct_)
            file_.Used(at_);
        else
            file_.Write(own_.get(), static_cast<std::size_t>(at_ - own_.get()));
        direct_ = false;
        at_ = end_ = nullptr;
    }

private:
    static constexpr std::size_t kOwnSize = 1 << 16;
    void Refill(std::size_t n) {
        Finish();
        if (char* room = file_.Room(n, end_)) {
            direct_ = true;
            at_ = room;
            return;
        }
        if (!own_) own_ = std::make_unique_for_overwrite<char[]>(kOwnSize);
        at_ = own_.get();
        end_ = at_ + kOwnSize;
    }

    common::OutputFile& file_;
    char* at_ = nullptr;
    char* end_ = nullptr;
    bool direct_ = false;  // at_ is in the file's buffer
    std::unique_ptr<char[]> own_;
};

namespace lines_detail {

// A piece of text copied whole in one fixed-size copy; the bytes past its
// size are overwritten by what follows.
template <std::size_t N>
struct Piece {
    char text[N] = {};
    std::size_t size = 0;
    void Set(const std::string& from) {
        size = from.size();
        std::memcpy(text, from.data(), size);
    }
    [[gnu::always_inline]] char* CopyTo(char* p) const {
        std::memcpy(p, text, N);
        return p + size;
    }
};

// The beginnings of block and value lines at the usual depths, made once,
// so that a line begins with one copy.
inline constexpr int kPrefixDepths = 6;
inline constexpr std::size_t kTags = std::size(kTagSpellings);
inline constexpr std::size_t kLongestTag = [] {
    std::size_t longest = 0;
    for (std::string_view t : kTagSpellings) longest = std::max(longest, t.size());
    return longest;
}();
inline constexpr std::size_t kOpenPiece = 48, kValuePiece = 32, kClosePiece = 16;
static_assert(2 * (kPrefixDepths - 1) + kLongestTag + 4 <= kOpenPiece);
static_assert(kPrefixDepths - 1 + kLongestTag + 3 <= kValuePiece);

struct Prefixes {
    Piece<kOpenPiece> open[kPrefixDepths][kTags];    // "<tabs>Tag\n<tabs>\t{\n"
    Piece<kValuePiece> value[kPrefixDepths][kTags];  // "<tabs>Tag { "
    Piece<kClosePiece> close[kPrefixDepths];         // "<tabs>}\n" at depth 1 to 6, a blank line after depth 1
    static const Prefixes& Get() {
        static const std::unique_ptr<const Prefixes> table = [] {
            auto p = std::make_unique<Prefixes>();
            for (int d = 0; d < kPrefixDepths; ++d) {
                const std::string tabs(static_cast<std::size_t>(d), '\t');
                p->close[d].Set(tabs + "\t}\n" + (d == 0 ? "\n" : ""));
                for (std::size_t t = 0; t < kTags; ++t) {
                    p->open[d][t].Set(tabs + std::string(kTagSpellings[t]) + "\n" + tabs + "\t{\n");
                    p->value[d][t].Set(tabs + std::string(kTagSpellings[t]) + " { ");
                }
            }
            return p;
        }();
        return *table;
    }
};

// v in decimal, as to_chars writes it; the usual one or two digits without
// a branch on their length.
[[gnu::always_inline]] inline char* Number(char* p, long v) {
    if (static_cast<unsigned long>(v) >= 100) return common::FormatDecimal(v, p);
    return common::SmallDecimal(static_cast<std::size_t>(v), p);
}

// "0x" and v in upper-case hexadecimal, as "0x%lX" writes it.
inline char* Hex(char* p, unsigned long v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const int count = v == 0 ? 1 : static_cast<int>((std::bit_width(v) + 3) / 4);
    *p++ = '0';
    *p++ = 'x';
    for (int i = count - 1; i >= 0; --i, v >>= 4) p[i] = kDigits[v & 15];
    return p + count;
}

}  // namespace lines_detail

template <typename Sink>
class BasicSceneLines {
public:
    template <typename Target>
    explicit BasicSceneLines(Target& target) : sink_(target), prefixes_(lines_detail::Prefixes::Get()) {}

    // ---- Blocks ----
    void Open(int tag) {
        if (depth_ >= 0 && depth_ < kPrefixDepths) {
            sink_.Commit(prefixes_.open[depth_][tag].CopyTo(sink_.Reserve(lines_detail::kOpenPiece)));
            ++depth_;
            return;
        }
        Indent();
        sink_.Append(kTagSpellings[tag]);
        sink_.Append("\n");
        ++depth_;
        Indent();
        sink_.Append("{\n");
    }
    void Close() {
        if (depth_ >= 1 && depth_ <= kPrefixDepths) {
            sink_.Commit(prefixes_.close[depth_ - 1].CopyTo(sink_.Reserve(lines_detail::kClosePiece)));
            --depth_;
            return;
        }
        Indent();
        sink_.Append("}\n");
        if (--depth_ == 0) sink_.Append("\n");
    }

    // ---- Value lines, "<indent>Tag { words }" ----
    // The line's beginning; the caller puts the words and calls End.
    [[gnu::always_inline]] BasicSceneLines& Begin(int tag) {
        sink_.Commit(LineStart(tag, 0));
        return *this;
    }
    [[gnu::always_inline]] void End() { Put(" }\n"); }

    // Lines of numbers are written whole at the room taken for the line.
    void Real(int tag, f32 v) {
        char* p = LineStart(tag, kRealRoom + 3);
        p = common::FormatFixed6(v, p);
        LineEnd(p);
    }
    void Real(int tag, f32 v, f32 omitted) {
        if (v != omitted) Real(tag, v);
    }
    void Reals(int tag, const Float3& v) {
        char* p = LineStart(tag, 3 * kRealRoom + 3);
        p = common::FormatFixed6(v.x, p);
        *p++ = ' ';
        p = common::FormatFixed6(v.y, p);
        *p++ = ' ';
        p = common::FormatFixed6(v.z, p);
        LineEnd(p);
    }
    void Reals(int tag, const Float3& v, const Float3& omitted) {
        if (v != omitted) Reals(tag, v);
    }
    void Hex(int tag, u32 v) { LineEnd(lines_detail::Hex(LineStart(tag, kNumberRoom + 3), v)); }
    void Hex(int tag, u32 v, u32 omitted) {
        if (v != omitted) Hex(tag, v);
    }
    void Decimal(int tag, long v) { LineEnd(lines_detail::Number(LineStart(tag, kNumberRoom + 3), v)); }
    void Decimal(int tag, long v, long omitted) {
        if (v != omitted) Decimal(tag, v);
    }
    // "<indent>Tag { Inner { v } }", as Vertex_info { Index { 3 } }.
    void NestedDecimal(int tag, int inner, long v) {
        char* p = LineStart(tag, lines_detail::kValuePiece + kNumberRoom + 8);
        p = prefixes_.value[0][inner].CopyTo(p);
        p = lines_detail::Number(p, v);
        std::memcpy(p, " } }\n\0\0\0", 8);
        sink_.Commit(p + 5);
    }
    void Flag(int tag, bool v) {
        char* p = LineStart(tag, 8);
        std::memcpy(p, v ? "TRUE }\n\0" : "FALSE }\n", 8);
        sink_.Commit(p + (v ? 7 : 8));
    }
    void Flag(int tag, bool v, bool omitted) {
        if (v != omitted) Flag(tag, v);
    }
    void Word(int tag, std::string_view word) { Begin(tag).Put(word).End(); }
    // Left out when the text is absent.
    void Quoted(int tag, const Text& text) {
        if (!text) return;
        const std::string_view kept = std::string_view(*text).substr(0, kMaxTextLength);
        LineEnd(WriteQuotedText(kept, LineStart(tag, QuotedRoom(kMaxTextLength) + 3)));
    }

    // ---- Pieces of a line ----
    [[gnu::always_inline]] BasicSceneLines& Put(std::string_view text) {
        if (text.empty()) return *this;
        if (text.size() <= kShortPut) {
            char* p = sink_.Reserve(kShortPut);
            std::memcpy(p, text.data(), text.size());
            sink_.Commit(p + text.size());
        } else {
            sink_.Append(text);
        }
        return *this;
    }
    // "Tag { ", for a value nested on one line.
    BasicSceneLines& PutTag(int tag) {
        sink_.Commit(prefixes_.value[0][tag].CopyTo(sink_.Reserve(lines_detail::kValuePiece)));
        return *this;
    }
    BasicSceneLines& PutReal(f32 value) {
        sink_.Commit(common::FormatFixed6(value, sink_.Reserve(kRealRoom)));
        return *this;
    }
    BasicSceneLines& PutReals(const Float3& v) { return PutReal(v.x).Put(" ").PutReal(v.y).Put(" ").PutReal(v.z); }
    BasicSceneLines& PutDecimal(long value) {
        sink_.Commit(lines_detail::Number(sink_.Reserve(kNumberRoom), value));
        return *this;
    }
    BasicSceneLines& PutHex(unsigned long value) {
        sink_.Commit(lines_detail::Hex(sink_.Reserve(kNumberRoom), value));
        return *this;
    }
    // A text longer than the reader keeps would not read back at all (the
    // rest of the string would run on into the file): it is cut.  Texts
    // that came from the reader always fit.
    BasicSceneLines& PutQuoted(std::string_view text) {
        const std::string_view kept = text.substr(0, kMaxTextLength);
        sink_.Commit(WriteQuotedText(kept, sink_.Reserve(QuotedRoom(kMaxTextLength))));
        return *this;
    }
    // One word of a Date line (AppendDateWord), cut as the reader cuts it.
    BasicSceneLines& PutDateWord(std::string_view word) {
        const std::string_view kept = word.substr(0, kMaxDateWordLength);
        sink_.Commit(WriteDateWord(kept, sink_.Reserve(QuotedRoom(kMaxDateWordLength))));
        return *this;
    }

    // Hands everything written on to the target.
    void Finish() { sink_.Finish(); }

    int depth() const { return depth_; }

private:
    static constexpr int kPrefixDepths = lines_detail::kPrefixDepths;
    // The most one real (a float: 39 integer digits), one integer (with
    // "0x") and one short piece take.
    static constexpr std::size_t kRealRoom = 48, kNumberRoom = 24, kShortPut = 64;
    static_assert(QuotedRoom(kMaxDateWordLength) <= Sink::kMaxPiece);
    static_assert(lines_detail::kLongestTag + 3 + lines_detail::kValuePiece + 3 * kRealRoom + 8 <=
                  Sink::kMaxPiece);

    // Tabs for a line deeper than the prefixes reach, any number of them.
    void Indent() {
        static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
        for (int left = depth_; left > 0; left -= 16)
            sink_.Append(std::string_view(kTabs, static_cast<std::size_t>(std::min(left, 16))));
    }

    // "<indent>Tag { " with room for `room` bytes after it.
    [[gnu::always_inline]] char* LineStart(int tag, std::size_t room) {
        if (depth_ >= 0 && depth_ < kPrefixDepths)
            return prefixes_.value[depth_][tag].CopyTo(sink_.Reserve(lines_detail::kValuePiece + room));
        Indent();
        char* p = sink_.Reserve(lines_detail::kValuePiece + room);
        return prefixes_.value[0][tag].CopyTo(p);
    }
    // " }\n" after a line's words.
    [[gnu::always_inline]] void LineEnd(char* p) {
        std::memcpy(p, " }\n", 3);
        sink_.Commit(p + 3);
    }

    Sink sink_;
    const lines_detail::Prefixes& prefixes_;
    int depth_ = 0;
};

using SceneLines = BasicSceneLines<StringLineSink>;
using SceneFileLines = BasicSceneLines<FileLineSink>;

}  // namespace scene
