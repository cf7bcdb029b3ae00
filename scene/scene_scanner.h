// The scene scanner: the stack of open input files (INCLUDE pushes one),
// characters with comments, escapes and line ends handled, tokens (braces,
// quoted strings and words, words turned into tag numbers), and the read's
// error path, which records the message with the line and file and throws
// ReadAbort back to the reader's entry.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "common/byte_chunk.h"
#include "common/real_text.h"
#include "common/text_input.h"
#include "scene/read_diagnostics.h"
#include "scene/scene_tags.h"
#include "scene/scene_text.h"

namespace scene {

// Token codes of ScanToken and ReadToken.  Words that are tags give their
// tag number (tag::kInclude and above, scene_tags.h); other words kNoTag.
inline constexpr int kEndOfInput = -1;
inline constexpr int kNoTag = 0;
inline constexpr int kWord = 1;  // ScanToken only; ReadToken turns it into a tag number
inline constexpr int kOpenBrace = 2;
inline constexpr int kCloseBrace = 3;
inline constexpr int kString = 4;

// Special codes of ScanChar besides the characters 0 to 255.
inline constexpr int kOpenQuote = -2;
inline constexpr int kCloseQuote = -3;

// Token limits: a limit of N stores at most N - 1 characters.
inline constexpr std::size_t kTagLimit = 1000;
inline constexpr std::size_t kValueLimit = kMaxTextLength + 1;
inline constexpr std::size_t kLongWordLimit = kMaxDateWordLength + 1;
inline constexpr std::size_t kMessageSize = 500;

// Beyond these depths a read would only exhaust memory (a file that
// includes itself, INCLUDE bodies nested inside INCLUDE bodies).
inline constexpr std::size_t kMaxOpenFiles = 500;
// Files opened in one read: files that include others several times over
// would otherwise multiply the work without bound.
inline constexpr std::size_t kMaxFilesPerRead = 10000;
inline constexpr int kMaxNestedIncludes = 200;

namespace scanner_detail {

// The tags as the writers spell them, in pieces as LoadChunk reads
// them, with masks for the bytes they fill.
struct SpeltTag {
    common::ByteChunk piece[kTagPieces] = {};
    common::ByteChunk mask[kTagPieces] = {};
    std::size_t size = 0;
};
inline constexpr std::size_t kTagCount = std::size(kTagSpellings);
static_assert(kTagCount <= 256, "a tag number fits a byte");
static_assert(kLongestTag + 3 <= 8 * kTagPieces, "a tag and \" { \" fit the pieces");
// Each tag's spelling with `after` behind it.
constexpr std::array<SpeltTag, kTagCount> SpellTags(std::string_view after) {
    std::array<SpeltTag, kTagCount> table{};
    for (std::size_t i = 0; i < kTagCount; ++i) {
        const std::string_view tag = kTagSpellings[i];
        table[i].size = tag.size() + after.size();
        for (std::size_t k = 0; k < table[i].size; ++k) {
            const char c = k < tag.size() ? tag[k] : after[k - tag.size()];
            table[i].piece[k / 8] |= common::ByteChunk{static_cast<unsigned char>(c)} << (8 * (k % 8));
            table[i].mask[k / 8] |= common::ByteChunk{0xFF} << (8 * (k % 8));
        }
    }
    return table;
}
inline constexpr std::array<SpeltTag, kTagCount> kSpeltTags = SpellTags("");
// "Tag { ", as the writers open a tag's body.
inline constexpr std::array<SpeltTag, kTagCount> kSpeltOpens = SpellTags(" { ");

}  // namespace scanner_detail

// Thrown by the error path; the reader's entry catches it.
struct ReadAbort {};

class SceneScanner {
public:
    SceneScanner();
    ~SceneScanner();
    SceneScanner(const SceneScanner&) = delete;
    SceneScanner& operator=(const SceneScanner&) = delete;

    // ---- Findings, only while a listener is set ----

    // A token as the findings name it: where it begins, its code and text.
    struct Token {
        Place at;
        int code = kEndOfInput;
        std::string text;  // "{" and "}" for braces, "" at the end of input
    };
    void SetDiagnostics(ReadDiagnostics* diag) { diag_ = diag; }
    ReadDiagnostics* Diagnostics() const { return diag_; }
    // The last token read and the one before it.
    const Token& Current() const { return current_; }
    const Token& Previous() const { return previous_; }
    // True when the last kNoTag came from a carried-out INCLUDE.
    bool WasInclude() const { return was_include_; }
    // The blocks open now, outermost first, each with the token before its
    // "{" and a number of its own.
    struct OpenBlock {
        std::string name;
        Place at;
        long serial;
    };
    const std::vector<OpenBlock>& OpenBlocks() const { return blocks_; }
    // A close brace read by a caller ends the innermost block.
    [[gnu::cold]] void CloseBlock();
    // A failure with a message of its own at a place, for the listener; the
    // classic message is `text` at the current line, as ReaderFailAt.
    [[noreturn]] void FailAt(const char* text, const Place& at, const std::string& detail);

    // ---- Error path: each records the message and throws ReadAbort ----

    // A failure without a position.
    [[noreturn]] void ReaderFail(const std::string& text);
    // A failure at the current line of the current file.
    [[noreturn]] void ReaderFailAt(const char* text);
    // The last failure's text, "No read error" before any.
    const std::string& message() const { return message_; }
    // The message, moved out: taking it cannot run out of memory.
    std::string TakeMessage() { return std::move(message_); }

    // ---- Input files ----

    // Opens the named file (cut at a NUL) on top of the stack.
    void PushInputFile(const std::string& name);
    // Closes the current file; closing the last one is a failure.
    void PopInputFile();
    void PopAllInputFiles();
    std::size_t OpenFileCount() const { return files_.size(); }

    // ---- Characters and tokens ----

    // The next character with comments, escapes and line ends handled:
    // a character 0 to 255, kOpenQuote, kCloseQuote or kEndOfInput.
    int ScanChar() {
        int c;
        if (pushed_back_ != 0) {
            c = pushed_back_;
            pushed_back_ = 0;
        } else {
            c = NextByte();
        }
        if (c >= 0) {
            switch (kCharClass[c]) {
            case kPlain: return c;
            case kBlank: return ' ';
            case kLineEnd:
                ++top_->line;
                return ' ';
            default: break;
            }
        }
        return ScanSpecial(c);
    }

    // The next token code.  Strings and words go to `out` (at most
    // limit - 1 characters, cut at a NUL); braces and end of input leave it
    // as it was.
    int ScanToken(std::string& out, std::size_t limit) { return ScanToken(out, limit, true); }

    // ScanToken with words turned into tag numbers; INCLUDE is carried out
    // here and reads as a word that is no tag.
    int ReadToken(std::string& out, std::size_t limit) { return ReadToken(out, limit, true); }
    // ReadToken for a caller that reads the text only while a listener is
    // set (a block loop's tag, a skipped body): without one, a word taken
    // the short way is not copied to `out`.
    int ReadCode(std::string& out, std::size_t limit) { return ReadToken(out, limit, diag_ != nullptr); }
    // ReadCode for a block loop (limit kTagLimit), with the usual tokens
    // there, a tag other than INCLUDE or a close brace, taken straight
    // from the buffer when no listener is set.
    int ReadBlockCode(std::string& out) {
        const int code = ShortTag();
        return code != kNoShortToken ? code : ReadCode(out, kTagLimit);
    }

    // The short way of a value body of `n` words (at most kMaxShortWords),
    // "{ w1 ... wn }": when no listener is set and the whole body lies in
    // the buffer as braces and words of plain characters, each ended by a
    // blank or a line feed and none longer than limit - 1 (nor INCLUDE),
    // calls take(i, word) for each word, takes the body and returns true.
    // Else it takes nothing and returns false, and the caller reads the body
    // token by token.  The words are views into the buffer, valid until the
    // next read.
    static constexpr int kMaxShortWords = 3;
    template <typename Take>
    bool ShortBody(int n, std::size_t limit, Take&& take);

    // The short ways of value bodies of numbers, "{ r1 ... rn }" (n at most
    // kMaxShortWords) and "{ N }": each number is read straight from the
    // buffer where it makes a whole word as ShortBody would take it, with
    // the value ParseDecimal or ParseBasedUnsigned gives for that word.  N
    // is decimal without a leading zero, a lone 0, or 0x and one to eight
    // hex digits.  Else nothing is taken, `out` is untouched and the caller
    // reads the body through ShortBody or token by token.
    template <int N>
    bool ShortReals(float (&out)[N]);
    bool ShortUnsigned(std::uint32_t& out);
    // The short way of a block that holds one tag with one such number,
    // "{ Tag { N } }", as Vertex_info's "{ Index { 3 } }".  False, with
    // nothing taken, for any other text.
    bool ShortTagged(int tag, std::uint32_t& out);
    // ShortTagged with the tag of the entry in front: "Entry { Tag { N } }",
    // as a block loop reads the entry with ReadBlockCode and its body with
    // ShortTagged.
    bool ShortEntry(int tag, int inner, std::uint32_t& out);

    // The buffered bytes, for the short ways that take a whole body or a
    // run of entries without a call into the scanner per token.  Each step
    // takes, from a position `p` in the bytes, one token or value body
    // (after blanks) as the short ways above take it and returns the
    // position after it; at anything else, the end of the buffered bytes
    // included, it returns null and leaves its output untouched.
    // TakeCursor() takes the bytes up to a position, with the line feeds
    // among them.  Nothing else may read while the caller holds positions.
    class Cursor {
    public:
        using Byte = unsigned char;
        const Byte* begin() const { return start_; }
        // Past the blanks and line feeds at p.
        [[gnu::always_inline]] const Byte* Skip(const Byte* p) const {
            if (p < end_ && kCharClass[*p] == kPlain) return p;
            if (end_ - p >= 2 && p[0] == ' ' && kCharClass[p[1]] == kPlain) return p + 1;
            // Tabs of an indent, after a line feed or not.
            if (end_ - p >= 10 && (p[0] == '\n' || p[0] == '\t')) {
                const Byte* const t = p + (p[0] == '\n');
                const common::ByteChunk other = ~common::BytesEqual(common::LoadChunk(t), '\t') & common::kChunkHigh;
                const Byte* const q = t + (other != 0 ? common::FirstByte(other) : 8);
                if (kCharClass[*q] == kPlain) return q;
            }
            return SkipRun(p, end_);
        }
        // The first byte of the next token after blanks, at `p` on return;
        // 0 when fewer than kRoom bytes are buffered from it.
        [[gnu::always_inline]] Byte Peek(const Byte*& p) const {
            // Tokens Peek looks at begin lines: a line feed and tabs first.
            if (end_ - p >= 10 && p[0] == '\n') {
                const common::ByteChunk other = ~common::BytesEqual(common::LoadChunk(p + 1), '\t') & common::kChunkHigh;
                const Byte* const q = p + 1 + (other != 0 ? common::FirstByte(other) : 8);
                if (kCharClass[*q] == kPlain) {
                    p = q;
                    return end_ - p >= kRoom ? *p : 0;
                }
            }
            p = Skip(p);
            return end_ - p >= kRoom ? *p : 0;
        }
        // The writers' brace straight at p or after one space first.
        [[gnu::always_inline]] const Byte* Brace(const Byte* p, Byte brace) const {
            if (p < end_ && *p == brace) return p + 1;
            if (end_ - p >= 2 && p[0] == ' ' && p[1] == brace) return p + 2;
            p = Skip(p);
            return p < end_ && *p == brace ? p + 1 : nullptr;
        }
        // The writers' spelling of `tag`, ended by a blank.
        [[gnu::always_inline]] const Byte* Tag(const Byte* p, int tag) const {
            p = Skip(p);
            return end_ - p >= kRoom ? TagAt(p, tag) : nullptr;
        }
        // Tag at a token that Peek found.
        [[gnu::always_inline]] static const Byte* TagAt(const Byte* p, int tag) {
            if (!SpeltAt(p, tag)) return nullptr;
            const std::size_t n = kTagSpellings[static_cast<std::size_t>(tag)].size();
            return IsBlank(p[n]) ? p + n + 1 : nullptr;
        }
        // Tag and the open brace of its body, at a token that Peek found:
        // the position after the brace.  The writers' "Tag { " is one test.
        [[gnu::always_inline]] const Byte* OpenAt(const Byte* p, int tag) const {
            const scanner_detail::SpeltTag& open = scanner_detail::kSpeltOpens[static_cast<std::size_t>(tag)];
            if (Matches(p, open)) return p + open.size;
            return (p = TagAt(p, tag)) ? Brace(p, '{') : nullptr;
        }
        // OpenAt after blanks.
        [[gnu::always_inline]] const Byte* Open(const Byte* p, int tag) const {
            p = Skip(p);
            return end_ - p >= kRoom ? OpenAt(p, tag) : nullptr;
        }
        // "{ r1 ... rN }" and "{ N }", as ShortReals and ShortUnsigned, and
        // their ...In forms after the open brace.
        template <int N>
        [[gnu::always_inline]] const Byte* Reals(const Byte* p, float (&out)[N]) const {
            return (p = Brace(p, '{')) ? RealsIn(p, out) : nullptr;
        }
        template <int N>
        const Byte* RealsIn(const Byte* p, float (&out)[N]) const;
        [[gnu::always_inline]] const Byte* Unsigned(const Byte* p, std::uint32_t& out) const {
            return (p = Brace(p, '{')) ? UnsignedIn(p, out) : nullptr;
        }
        const Byte* UnsignedIn(const Byte* p, std::uint32_t& out) const;
        // "TRUE }" or "FALSE }" after an open brace, in capitals: 1 or 0.
        const Byte* FlagIn(const Byte* p, std::int16_t& out) const;
        // "{ Tag { N } }", as ShortTagged, and its form after the first brace.
        [[gnu::always_inline]] const Byte* Tagged(const Byte* p, int tag, std::uint32_t& out) const {
            return (p = Brace(p, '{')) ? TaggedIn(p, tag, out) : nullptr;
        }
        [[gnu::always_inline]] const Byte* TaggedIn(const Byte* p, int tag, std::uint32_t& out) const {
            if (!(p = Open(p, tag)) || !(p = UnsignedIn(p, out))) return nullptr;
            return Brace(p, '}');
        }

    private:
        friend class SceneScanner;
        // Room for a tag's pieces and the blank after it, or a number.
        static constexpr long kRoom = 8 * static_cast<long>(kTagPieces) + 8;
        static bool IsBlank(Byte b) { return b == ' ' || b == '\t' || b == '\n'; }
        [[gnu::noinline]] static const Byte* SkipRun(const Byte* p, const Byte* end);
        const Byte* start_ = nullptr;
        const Byte* end_ = nullptr;  // start_ < end_
    };
    // Opens `c` on the buffered bytes; false when the short ways are
    // closed (a character pushed back, no file open, or a listener that
    // wants every token) or nothing is buffered.
    [[gnu::always_inline]] bool OpenCursor(Cursor& c) {
        if (pushed_back_ != 0 || !top_ || diag_) return false;
        std::size_t size;
        c.start_ = top_->text.Buffered(size);
        c.end_ = c.start_ + size;
        return size != 0;
    }
    // Takes the bytes from the cursor's start to `p`.
    [[gnu::always_inline]] void TakeCursor(const Cursor& c, const unsigned char* p) {
        top_->line += common::CountLineFeeds(c.start_, static_cast<std::size_t>(p - c.start_));
        top_->text.Skip(static_cast<std::size_t>(p - c.start_));
    }
    // A short way of one step, step(cursor) giving the end of what it read
    // or null: true, and that taken, when it read.
    template <typename Step>
    [[gnu::always_inline]] bool TakeStep(Step&& step) {
        Cursor c;
        if (!OpenCursor(c)) return false;
        const unsigned char* const p = step(static_cast<const Cursor&>(c));
        if (!p) return false;
        TakeCursor(c, p);
        return true;
    }

    // Brace checks ("missing {", "missing }") and skipping a braced body.
    void ExpectOpen() {
        if (!ShortBrace('{')) ExpectBrace(kOpenBrace);
    }
    void ExpectClose() {
        if (!ShortBrace('}')) ExpectBrace(kCloseBrace);
    }
    void SkipBlock();

private:
    struct InputFile {
        std::string name;
        common::TextInput text;
        long line = 0;    // line ends read from this file so far
        int index = -1;   // the file's number for findings
    };
    // Where the character just taken stands (findings only).
    Place Here() const;
    // The bookkeeping of findings, out of line and cold.
    [[gnu::cold]] void MarkToken();
    [[gnu::cold]] void OpenedBlock();
    [[gnu::cold]] void Record(int code, const std::string& text);
    [[noreturn]] [[gnu::cold]] void MissingBrace(const char* text, char brace);

    // Character classes for the short way of ScanChar; everything else
    // (quote, slash, backslash, control characters, bytes above 126) takes
    // the long way through ScanSpecial.
    enum CharClass : unsigned char {
        kSpecial,  // handled by ScanSpecial
        kPlain,    // printable, returned as it is
        kBlank,    // space and tab: a space
        kLineEnd,  // line feed: a space, and one more line
    };
    static const std::array<CharClass, 256> kCharClass;
    // 1 for the plain bytes, 0 for the others.
    static const std::array<unsigned char, 256> kPlainByte;

    [[noreturn]] void CouldNotOpen(const std::string& name, const char* why = nullptr);
    [[noreturn]] void CouldNotRead(const std::string& name, int error);

    // The next byte of the current file, -1 at its end; a read error ends
    // the read.
    int NextByte() {
        if (!top_) return -1;
        int c = top_->text.Get();
        if (c < 0 && top_->text.Failed()) CouldNotRead(top_->name, top_->text.ReadError());
        return c;
    }

    int ScanSpecial(int c);
    // The short way of ScanToken; kNoShortToken when the long way must take
    // the token.
    static constexpr int kNoShortToken = -100;
    int ShortToken(std::string& out, std::size_t limit, bool store);
    int ScanToken(std::string& out, std::size_t limit, bool store);
    int ReadToken(std::string& out, std::size_t limit, bool store);

    // The start of the short ways that take one token: the buffered bytes
    // `start` to `end`, `p` past the blanks before the next token and
    // `lines` the line feeds among them.  False when the short ways are
    // closed.
    [[gnu::always_inline]] bool OpenShort(const unsigned char*& start, const unsigned char*& end,
                                          const unsigned char*& p, long& lines) {
        Cursor c;
        if (!OpenCursor(c)) return false;
        start = c.start_;
        end = c.end_;
        lines = 0;
        p = SkipBlanks(start, end, lines);
        return true;
    }
    // The end of a short way: the bytes from `start` to `taken` are read,
    // with `lines` line feeds among them.
    [[gnu::always_inline]] void TakeShort(const unsigned char* start, const unsigned char* taken, long lines) {
        top_->line += lines;
        top_->text.Skip(static_cast<std::size_t>(taken - start));
    }
    // Skips blanks and line feeds from `p`, counting the line feeds; eight
    // bytes at a time while eight are buffered.
    [[gnu::always_inline]] static const unsigned char* SkipBlanks(const unsigned char* p,
                                                                  const unsigned char* end, long& lines) {
        // Most tokens follow nothing (the blank after a word is taken with
        // it), a single space, or tabs after a line feed or not.
        if (p < end && kCharClass[p[0]] == kPlain) return p;
        if (end - p >= 2 && p[0] == ' ' && kCharClass[p[1]] == kPlain) return p + 1;
        if (end - p >= 10 && (p[0] == '\n' || p[0] == '\t')) {
            const bool feed = p[0] == '\n';
            const common::ByteChunk other = ~common::BytesEqual(common::LoadChunk(p + feed), '\t') & common::kChunkHigh;
            const unsigned char* const q = p + feed + (other != 0 ? common::FirstByte(other) : 8);
            if (kCharClass[*q] == kPlain) {
                lines += feed;
                return q;
            }
        }
        const BlankRun run = SkipBlankRun(p, end);
        lines += run.lines;
        return run.p;
    }
    // The rest of SkipBlanks, out of line: where the run of blanks and line
    // feeds from `p` ends and the line feeds in it.
    struct BlankRun {
        const unsigned char* p;
        long lines;
    };
    [[gnu::noinline]] static BlankRun SkipBlankRun(const unsigned char* p, const unsigned char* end);
    // The word of `n` plain characters (at most kLongestTag) at `p`, folded
    // for the tag index; whole pieces are loaded where the buffer holds them.
    static FoldedWord FoldWord(const unsigned char* p, std::size_t n, const unsigned char* end) {
        if (static_cast<std::size_t>(end - p) < 8 * kTagPieces)
            return FoldedWord::Of(std::string_view(reinterpret_cast<const char*>(p), n));
        FoldedWord f;
        f.size = n;
        for (std::size_t i = 0; i < kTagPieces && 8 * i < n; ++i)
            f.piece[i] = common::UpperChunk(common::LoadChunk(p + 8 * i) &
                                            common::BytesBelow(static_cast<unsigned>(n - 8 * i)));
        return f;
    }
    // The short way of ExpectOpen and ExpectClose: blanks, then the brace,
    // taken straight from the buffer.  False (the blanks taken) when the
    // next character is anything else or a listener wants the token.
    bool ShortBrace(unsigned char brace) {
        const unsigned char *start, *end, *p;
        long lines;
        if (!OpenShort(start, end, p, lines)) return false;
        const bool found = p < end && *p == brace;
        TakeShort(start, found ? p + 1 : p, lines);
        return found;
    }
    void ExpectBrace(int code);
    int ShortTag() {
        const unsigned char *start, *end, *p;
        long lines;
        if (!OpenShort(start, end, p, lines)) return kNoShortToken;
        if (p == end) return kNoShortToken;
        const unsigned char* taken;
        int code;
        if (*p == '}') {
            code = kCloseBrace;
            taken = p + 1;
            if (tag_state_ < scanner_detail::kTagCount) tag_state_ += scanner_detail::kTagCount;
        } else {
            if (end - p < static_cast<long>(8 * kTagPieces)) return kNoShortToken;
            // The tag that came after the same tag last time, in the
            // writers' spelling and ended by a blank, is the word the
            // general way below would find, and its tag.
            if (const int guess = next_tag_[tag_state_]; guess != 0 && SpeltAt(p, guess)) {
                const std::size_t n = kTagSpellings[static_cast<std::size_t>(guess)].size();
                const unsigned char after = p[n];
                if (after == ' ' || after == '\t' || after == '\n') {
                    tag_state_ = static_cast<std::size_t>(guess);
                    TakeShort(start, p + n + 1, lines + (after == '\n'));
                    return guess;
                }
            }
            const char first = common::UpperAscii(static_cast<char>(*p));
            if (first < 'A' || first > 'Z') return kNoShortToken;
            // The word ends at the first byte below 33 or above 127; a
            // quote, slash or backslash before it would match no tag, and
            // then the long way takes the word.
            FoldedWord f;
            std::size_t n = 0;
            for (std::size_t i = 0;; ++i) {
                if (i == kTagPieces) return kNoShortToken;
                const common::ByteChunk x = common::LoadChunk(p + 8 * i);
                const common::ByteChunk stop = ~common::BytesAtLeast(x, 33) & common::kChunkHigh;
                if (stop != 0) {
                    const unsigned k = common::FirstByte(stop);
                    f.piece[i] = common::UpperChunk(x & common::BytesBelow(k));
                    n = 8 * i + k;
                    break;
                }
                f.piece[i] = common::UpperChunk(x);
            }
            const unsigned char* const w = p + n;
            if (n > kLongestTag || (*w != ' ' && *w != '\t' && *w != '\n')) return kNoShortToken;
            f.size = n;
            code = LookupFoldedTag(f);
            if (code == kNoTag || code == tag::kInclude) return kNoShortToken;
            next_tag_[tag_state_] = static_cast<unsigned char>(code);
            tag_state_ = static_cast<std::size_t>(code);
            if (*w == '\n') ++lines;
            taken = w + 1;
        }
        TakeShort(start, taken, lines);
        return code;
    }
    // The end of the run of plain characters from `p`, at most `stop`:
    // four bytes a step, one table look-up each, then the rest one by one.
    [[gnu::always_inline]] static const unsigned char* PlainEnd(const unsigned char* p,
                                                                const unsigned char* stop) {
        while (stop - p >= 4 && (kPlainByte[p[0]] & kPlainByte[p[1]] & kPlainByte[p[2]] & kPlainByte[p[3]])) p += 4;
        while (p < stop && kCharClass[*p] == kPlain) ++p;
        return p;
    }
    // A number word as ShortUnsigned takes it, at `p` with at least
    // kShortNumberRoom bytes buffered: its end (the blank after it), and
    // null for any other word.
    static constexpr long kShortNumberRoom = 11;
    static const unsigned char* ShortNumber(const unsigned char* p, std::uint32_t& value);
    // Whether the writers' spelling of `tag` stands at p, with 8 *
    // kTagPieces bytes buffered (it may be followed by anything).
    [[gnu::always_inline]] static bool SpeltAt(const unsigned char* p, int tag);
    // Whether `t` stands at p, with 8 * kTagPieces bytes buffered.
    [[gnu::always_inline]] static bool Matches(const unsigned char* p, const scanner_detail::SpeltTag& t) {
        return (((common::LoadChunk(p) & t.mask[0]) ^ t.piece[0]) |
                ((common::LoadChunk(p + 8) & t.mask[1]) ^ t.piece[1]) |
                ((common::LoadChunk(p + 16) & t.mask[2]) ^ t.piece[2])) == 0;
    }
    bool TakePlainRun(std::string& t, std::size_t max, bool in_string);

    // ShortTag tries first the tag that followed the last one the time
    // before: files keep one order of tags.  The state is the last tag
    // taken, plus kTagCount once a close brace followed it.
    std::array<unsigned char, 2 * scanner_detail::kTagCount> next_tag_{};
    std::size_t tag_state_ = 0;
    void Include();

    std::string message_ = "No read error";
    std::vector<std::unique_ptr<InputFile>> files_;
    std::size_t files_opened_ = 0;  // in this read, for kMaxFilesPerRead
    InputFile* top_ = nullptr;
    int pushed_back_ = 0;  // 0: nothing pushed back
    bool in_string_ = false;
    bool escaped_nul_ = false;  // a NUL may stand in the token being scanned
    bool short_word_ = false;   // the last word came the short way, its tag in short_tag_
    int short_tag_ = 0;
    int include_depth_ = 0;

    std::string token_;    // ScanToken's working buffer
    std::string scratch_;  // brace checks and skipped bodies

    ReadDiagnostics* diag_ = nullptr;
    Place token_at_;  // where the token being scanned begins
    Token current_, previous_;
    bool was_include_ = false;
    bool reported_ = false;  // the failure's finding went out already
    std::vector<OpenBlock> blocks_;
    long blocks_opened_ = 0;
};

template <int N>
const unsigned char* SceneScanner::Cursor::RealsIn(const Byte* p, float (&out)[N]) const {
    static_assert(N <= kMaxShortWords);
    float values[N];
    for (int i = 0; i < N; ++i) {
        // The writers' number straight at p first; blanks before it are
        // no number.
        std::string_view rest(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end_ - p));
        std::size_t used = common::ScanShortDecimal(rest, values[i]);
        if (used == 0) {
            p = Skip(p);
            rest = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end_ - p));
            used = common::ScanDecimalReal(rest, values[i]);
        }
        // A number's characters are all plain; the word must end with it.
        if (used == 0 || used > kValueLimit - 1) return nullptr;
        p += used;
        if (p == end_ || !IsBlank(*p)) return nullptr;
        ++p;
    }
    if (!(p = Brace(p, '}'))) return nullptr;
    for (int i = 0; i < N; ++i) out[i] = values[i];
    return p;
}

template <int N>
bool SceneScanner::ShortReals(float (&out)[N]) {
    return TakeStep([&](const Cursor& c) { return c.Reals(c.begin(), out); });
}

[[gnu::always_inline]] inline const unsigned char* SceneScanner::ShortNumber(const unsigned char* p,
                                                                          std::uint32_t& value) {
    value = 0;
    const unsigned char* w = p;
    if (*p == '0' && (p[1] == 'x' || p[1] == 'X') && common::HexDigitValue(p[2]) < 16) {
        for (w = p + 2; w < p + 10; ++w) {
            const unsigned d = common::HexDigitValue(*w);
            if (d >= 16) break;
            value = value * 16 + d;
        }
    } else if (*p == '0') {
        w = p + 1;
    } else {
        for (; w < p + 9; ++w) {
            const unsigned d = static_cast<unsigned>(*w) - unsigned{'0'};
            if (d > 9) break;
            value = value * 10 + d;
        }
        if (w == p) return nullptr;
    }
    return *w == ' ' || *w == '\t' || *w == '\n' ? w : nullptr;
}

inline const unsigned char* SceneScanner::Cursor::UnsignedIn(const Byte* p, std::uint32_t& out) const {
    // The writers' "N }" straight at p first.
    if (end_ - p >= kShortNumberRoom + 2) {
        if (const unsigned char* const w = ShortNumber(p, out); w && w[0] == ' ' && w[1] == '}') return w + 2;
    }
    p = Skip(p);
    if (end_ - p < kShortNumberRoom + 2) return nullptr;
    std::uint32_t value;
    const unsigned char* const w = ShortNumber(p, value);
    if (!w) return nullptr;
    // The writers' " }" first.
    if (w[0] == ' ' && w[1] == '}') {
        p = w + 2;
    } else if (!(p = Brace(w + 1, '}'))) {
        return nullptr;
    }
    out = value;
    return p;
}

inline const unsigned char* SceneScanner::Cursor::FlagIn(const Byte* p, std::int16_t& out) const {
    p = Skip(p);
    if (end_ - p < 6) return nullptr;
    std::int16_t value;
    if (std::memcmp(p, "TRUE", 4) == 0) {
        value = 1;
        p += 4;
    } else if (std::memcmp(p, "FALSE", 5) == 0) {
        value = 0;
        p += 5;
    } else {
        return nullptr;
    }
    if (!IsBlank(*p) || !(p = Brace(p + 1, '}'))) return nullptr;
    out = value;
    return p;
}

inline bool SceneScanner::ShortUnsigned(std::uint32_t& out) {
    return TakeStep([&](const Cursor& c) { return c.Unsigned(c.begin(), out); });
}

inline bool SceneScanner::SpeltAt(const unsigned char* p, int tag) {
    return Matches(p, scanner_detail::kSpeltTags[static_cast<std::size_t>(tag)]);
}

inline bool SceneScanner::ShortTagged(int tag, std::uint32_t& out) {
    return TakeStep([&](const Cursor& c) { return c.Tagged(c.begin(), tag, out); });
}

inline bool SceneScanner::ShortEntry(int tag, int inner, std::uint32_t& out) {
    return TakeStep([&](const Cursor& c) {
        const unsigned char* const p = c.Tag(c.begin(), tag);
        return p ? c.Tagged(p, inner, out) : nullptr;
    });
}

template <typename Take>
bool SceneScanner::ShortBody(int n, std::size_t limit, Take&& take) {
    const unsigned char *start, *end, *p;
    long lines;
    if (!OpenShort(start, end, p, lines)) return false;
    if (p == end || *p != '{') return false;
    ++p;
    std::string_view words[kMaxShortWords];
    for (int i = 0; i < n; ++i) {
        p = SkipBlanks(p, end, lines);
        if (p == end || kCharClass[*p] != kPlain || *p == '{' || *p == '}') return false;
        const std::size_t room = static_cast<std::size_t>(end - p);
        const unsigned char* const w = PlainEnd(p, room > limit - 1 ? p + (limit - 1) : end);
        if (w == end || (*w != ' ' && *w != '\t' && *w != '\n')) return false;
        words[i] = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(w - p));
        if (words[i].size() == 7 && LookupTag(words[i]) == tag::kInclude) return false;
        if (*w == '\n') ++lines;
        p = w + 1;
    }
    p = SkipBlanks(p, end, lines);
    if (p == end || *p != '}') return false;
    for (int i = 0; i < n; ++i) take(i, words[i]);
    TakeShort(start, p + 1, lines);
    return true;
}

}  // namespace scene
