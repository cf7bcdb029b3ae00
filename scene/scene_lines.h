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
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "common/real_text.h"
#include "scene/scene_model.h"
#include "scene/scene_tags.h"
#include "scene/scene_text.h"

namespace scene {

class SceneLines {
public:
    explicit SceneLines(std::string& out) : out_(out), prefixes_(Prefixes::Get()) {}

    // ---- Blocks ----
    void Open(int tag) {
        if (depth_ < kPrefixDepths) {
            out_.append(prefixes_.open[depth_][tag]);
            ++depth_;
            return;
        }
        Indent();
        out_.append(kTagSpellings[tag]).push_back('\n');
        ++depth_;
        Indent();
        out_.append("{\n");
    }
    void Close() {
        if (depth_ >= 1 && depth_ <= kPrefixDepths) {
            out_.append(prefixes_.close[depth_ - 1]);
            --depth_;
            return;
        }
        Indent();
        out_.append("}\n");
        if (--depth_ == 0) out_.push_back('\n');
    }

    // ---- Value lines, "<indent>Tag { words }" ----
    // The line's beginning; the caller puts the words and calls End.
    [[gnu::always_inline]] SceneLines& Begin(int tag) {
        if (depth_ < kPrefixDepths) return Put(prefixes_.value[depth_][tag]);
        Indent();
        return PutTag(tag);
    }
    [[gnu::always_inline]] void End() { out_.append(" }\n"); }

    // The lines of numbers are built whole on the stack and appended at
    // once: one append a line instead of one a piece.
    void Real(int tag, f32 v) {
        LineText line(*this, tag);
        line.p = common::FormatFixed6(static_cast<double>(v), line.p);
        line.End();
    }
    void Real(int tag, f32 v, f32 omitted) {
        if (v != omitted) Real(tag, v);
    }
    void Reals(int tag, const Float3& v) {
        LineText line(*this, tag);
        line.p = common::FormatFixed6(static_cast<double>(v.x), line.p);
        *line.p++ = ' ';
        line.p = common::FormatFixed6(static_cast<double>(v.y), line.p);
        *line.p++ = ' ';
        line.p = common::FormatFixed6(static_cast<double>(v.z), line.p);
        line.End();
    }
    void Reals(int tag, const Float3& v, const Float3& omitted) {
        if (v != omitted) Reals(tag, v);
    }
    void Hex(int tag, u32 v) {
        LineText line(*this, tag);
        line.Hex(v);
        line.End();
    }
    void Hex(int tag, u32 v, u32 omitted) {
        if (v != omitted) Hex(tag, v);
    }
    void Decimal(int tag, long v) {
        LineText line(*this, tag);
        line.p = std::to_chars(line.p, line.p + 24, v).ptr;
        line.End();
    }
    void Decimal(int tag, long v, long omitted) {
        if (v != omitted) Decimal(tag, v);
    }
    // "<indent>Tag { Inner { v } }", as Vertex_info { Index { 3 } }.
    void NestedDecimal(int tag, int inner, long v) {
        LineText line(*this, tag);
        line.Put(kTagSpellings[inner]);
        line.Put(" { ");
        line.p = std::to_chars(line.p, line.p + 24, v).ptr;
        line.Put(" }");
        line.End();
    }
    void Flag(int tag, bool v) { Begin(tag).Put(v ? "TRUE" : "FALSE").End(); }
    void Flag(int tag, bool v, bool omitted) {
        if (v != omitted) Flag(tag, v);
    }
    void Word(int tag, std::string_view word) { Begin(tag).Put(word).End(); }
    // Left out when the text is absent.
    void Quoted(int tag, const Text& text) {
        if (text) Begin(tag).PutQuoted(*text).End();
    }

    // ---- Pieces of a line ----
    [[gnu::always_inline]] SceneLines& Put(std::string_view text) {
        out_.append(text);
        return *this;
    }
    // "Tag { ", for a value nested on one line.
    SceneLines& PutTag(int tag) {
        out_.append(kTagSpellings[tag]).append(" { ");
        return *this;
    }
    SceneLines& PutReal(f32 value) {
        common::AppendFixed6(out_, static_cast<double>(value));
        return *this;
    }
    SceneLines& PutReals(const Float3& v) { return PutReal(v.x).Put(" ").PutReal(v.y).Put(" ").PutReal(v.z); }
    SceneLines& PutDecimal(long value) {
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, value);
        out_.append(digits, r.ptr);
        return *this;
    }
    SceneLines& PutHex(unsigned long value) {
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, value, 16);
        for (char* p = digits; p != r.ptr; ++p)
            if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
        out_.append("0x").append(digits, r.ptr);
        return *this;
    }
    // A text longer than the reader keeps would not read back at all (the
    // rest of the string would run on into the file): it is cut.  Texts
    // that came from the reader always fit.
    SceneLines& PutQuoted(std::string_view text) {
        AppendQuotedText(out_, text.substr(0, kMaxTextLength));
        return *this;
    }

    int depth() const { return depth_; }

private:
    // The beginnings of block and value lines at the usual depths, made
    // once, so that a line begins with one append.
    static constexpr int kPrefixDepths = 6;
    static constexpr std::size_t kTags = std::size(kTagSpellings);
    struct Prefixes {
        std::string open[kPrefixDepths][kTags];   // "<tabs>Tag\n<tabs>\t{\n"
        std::string value[kPrefixDepths][kTags];  // "<tabs>Tag { "
        std::string close[kPrefixDepths];         // "<tabs>}\n" at depth 1 to 6, a blank line after depth 1
        static const Prefixes& Get() {
            static const Prefixes table = [] {
                Prefixes p;
                for (int d = 0; d < kPrefixDepths; ++d) {
                    const std::string tabs(static_cast<std::size_t>(d), '\t');
                    p.close[d] = tabs + "\t}\n" + (d == 0 ? "\n" : "");
                    for (std::size_t t = 0; t < kTags; ++t) {
                        p.open[d][t] = tabs + std::string(kTagSpellings[t]) + "\n" + tabs + "\t{\n";
                        p.value[d][t] = tabs + std::string(kTagSpellings[t]) + " { ";
                    }
                }
                return p;
            }();
            return table;
        }
    };

    void Indent() { out_.append(static_cast<std::size_t>(depth_), '\t'); }

    // One value line of numbers: "<indent>Tag { " then what the caller
    // writes at p, then " }\n" at End.  Room for the longest: the indent
    // and tag, three reals of kFixed6Max and the separators; deeper lines
    // go the usual way.
    struct LineText {
        static constexpr std::size_t kRoom = 128 + 3 * (common::kFixed6Max + 1) + 64;
        LineText(SceneLines& lines, int tag) : lines_(lines) {
            if (lines.depth_ < kPrefixDepths) {
                Put(lines.prefixes_.value[lines.depth_][tag]);
            } else {
                lines.Indent();
                lines.PutTag(tag);
            }
        }
        void Put(std::string_view t) {
            std::memcpy(p, t.data(), t.size());
            p += t.size();
        }
        void Hex(unsigned long v) {
            Put("0x");
            char* const first = p;
            p = std::to_chars(p, p + 24, v, 16).ptr;
            for (char* c = first; c != p; ++c)
                if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
        }
        void End() {
            std::memcpy(p, " }\n", 3);
            p += 3;
            lines_.out_.append(text, static_cast<std::size_t>(p - text));
        }
        SceneLines& lines_;
        char text[kRoom];
        char* p = text;
    };

    std::string& out_;
    const Prefixes& prefixes_;
    int depth_ = 0;
};

}  // namespace scene
