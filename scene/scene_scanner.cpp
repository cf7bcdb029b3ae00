#include "scene/scene_scanner.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/ascii.h"
#include "common/byte_chunk.h"
#include "scene/scene_tags.h"

namespace scene {

using common::IsAsciiSpace;
using common::UpperAscii;

const std::array<SceneScanner::CharClass, 256> SceneScanner::kCharClass = [] {
    std::array<CharClass, 256> table{};
    for (std::size_t c = 33; c <= 126; ++c) table[c] = kPlain;
    table['"'] = table['/'] = table['\\'] = kSpecial;
    table[' '] = table['\t'] = kBlank;
    table['\n'] = kLineEnd;
    return table;
}();

const std::array<unsigned char, 256> SceneScanner::kPlainByte = [] {
    std::array<unsigned char, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) table[c] = kCharClass[c] == kPlain ? 1 : 0;
    return table;
}();

SceneScanner::SceneScanner() = default;
SceneScanner::~SceneScanner() = default;

// ---- Error path ----

void SceneScanner::ReaderFail(const std::string& text) {
    message_ = text.substr(0, kMessageSize - 1);
    if (diag_ && !reported_) {
        // A failure without a message of its own: the reader's text.
        std::string detail = text;
        while (!detail.empty() && detail.back() == '\n') detail.pop_back();
        diag_->Report(common::Severity::kError, top_ ? current_.at : Place{}, "read-failed", detail);
        reported_ = true;
    }
    throw ReadAbort{};
}

Place SceneScanner::Here() const {
    if (!top_) return {};
    return {top_->index, top_->line + 1,
            static_cast<long>(top_->text.Offset() - top_->text.LineStart())};
}

void SceneScanner::Record(int code, const std::string& text) {
    was_include_ = false;
    std::swap(previous_, current_);  // keeps both texts' storage
    current_.at = token_at_;
    current_.code = code;
    if (code == kOpenBrace) current_.text = "{";
    else if (code == kCloseBrace) current_.text = "}";
    else if (code == kEndOfInput) current_.text.clear();
    else current_.text = text;
}

void SceneScanner::MarkToken() { token_at_ = Here(); }

void SceneScanner::CloseBlock() {
    if (!blocks_.empty()) blocks_.pop_back();
}

void SceneScanner::OpenedBlock() {
    blocks_.push_back({previous_.text, previous_.at, ++blocks_opened_});
}

void SceneScanner::FailAt(const char* text, const Place& at, const std::string& detail) {
    if (diag_ && !reported_) diag_->Report(common::Severity::kError, at, "syntax", detail);
    reported_ = true;
    ReaderFailAt(text);
}

void SceneScanner::ReaderFailAt(const char* text) {
    if (diag_ && !reported_) {
        diag_->Report(common::Severity::kError, current_.at, "syntax", text);
        reported_ = true;
    }
    if (!top_) ReaderFail("Early EOF detected!\n");
    char buffer[kMessageSize];
    std::snprintf(buffer, sizeof buffer, "Error encountered on line %ld of file '%s':\n\t%s\n",
                  top_->line, top_->name.c_str(), text);
    message_ = buffer;
    throw ReadAbort{};
}

void SceneScanner::CouldNotOpen(const std::string& name, const char* why) {
    if (diag_ && !files_.empty()) {
        // An INCLUDE's file: at the word that names it.
        diag_->Report(common::Severity::kError, previous_.at, "cannot-open",
                      "cannot open the included file '" + name + "'" + (why ? std::string(": ") + why : ""));
        reported_ = true;
    }
    char buffer[kMessageSize];
    if (why)
        std::snprintf(buffer, sizeof buffer, "could not open '%s': %s", name.c_str(), why);
    else
        std::snprintf(buffer, sizeof buffer, "could not open '%s'", name.c_str());
    ReaderFail(buffer);
}

void SceneScanner::CouldNotRead(const std::string& name, int error) {
    char buffer[kMessageSize];
    std::snprintf(buffer, sizeof buffer, "could not read '%s': %s", name.c_str(),
                  std::strerror(error));
    ReaderFail(buffer);
}

// ---- Input files ----

void SceneScanner::PushInputFile(const std::string& name) {
    // The name is a C string in the file's text: a NUL ends it.
    std::string path(name.c_str());
    struct stat st;
    if (files_.size() >= kMaxOpenFiles || files_opened_ >= kMaxFilesPerRead)
        CouldNotOpen(path, "too many included files");
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) CouldNotOpen(path);
    auto file = std::make_unique<InputFile>();
    if (!file->text.Open(path)) CouldNotOpen(path);
    ++files_opened_;
    if (diag_) file->index = diag_->Enter(path, files_.empty() ? Place{} : previous_.at);
    file->name = std::move(path);
    files_.push_back(std::move(file));
    top_ = files_.back().get();
}

void SceneScanner::PopAllInputFiles() {
    if (diag_)
        for (std::size_t i = 0; i < files_.size(); ++i) diag_->Leave();
    files_.clear();
    top_ = nullptr;
}

void SceneScanner::PopInputFile() {
    if (files_.empty()) return;
    if (diag_ && files_.size() == 1 && !reported_) {
        // The end of the last file inside a block.
        std::string detail = "unexpected end of file";
        if (!blocks_.empty()) {
            const OpenBlock& outer = blocks_.front();
            detail += ": " + std::to_string(blocks_.size()) +
                      (blocks_.size() == 1 ? " block" : " blocks") + " still open, the outer one '" +
                      outer.name + "' opened at " + std::to_string(outer.at.line) + ":" +
                      std::to_string(outer.at.column);
        }
        Place end = Here();  // just after the last character
        ++end.column;
        diag_->Report(common::Severity::kError, end, "unexpected-end", detail);
        reported_ = true;
    }
    if (diag_) diag_->Leave();
    files_.pop_back();
    top_ = files_.empty() ? nullptr : files_.back().get();
    if (!top_) ReaderFailAt("encountered unexpected EOF");
}

// ---- Characters ----

// Kept out of line so that the short way of ScanChar inlines into ScanToken.
[[gnu::noinline]] int SceneScanner::ScanSpecial(int c) {
    switch (c) {
    case -1:
        return kEndOfInput;
    case '\t':
    case ' ':
        return ' ';
    case '\n':
        ++top_->line;
        return ' ';
    case '"':
        in_string_ = !in_string_;
        return in_string_ ? kOpenQuote : kCloseQuote;
    case '/': {
        int next = NextByte();
        if (next != '/') {
            pushed_back_ = next;
            return '/';
        }
        // A comment runs to the line end, unchecked, and counts as one space.
        for (;;) {
            next = NextByte();
            if (next == -1) return kEndOfInput;
            if (next == '\n') {
                ++top_->line;
                return ' ';
            }
        }
    }
    case '\\': {
        int next = NextByte();
        switch (next) {
        case 'b': return 8;
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case '\n':
            ++top_->line;
            return '\n';
        case -1: return kEndOfInput;
        case 0:
            escaped_nul_ = true;
            return 0;
        default: return next;
        }
    }
    default:
        if (c >= 32 && c <= 126) return c;
        if (diag_) {
            char detail[48];
            std::snprintf(detail, sizeof detail, "non-printable character 0x%02X", static_cast<unsigned>(c));
            FailAt("non-printable character", Here(), detail);
        }
        ReaderFailAt("non-printable character");
    }
}

// ---- Tokens ----

const unsigned char* SceneScanner::Cursor::SkipRun(const Byte* p, const Byte* end) {
    while (end - p >= 8) {
        const common::ByteChunk x = common::LoadChunk(p);
        const common::ByteChunk other =
            ~(common::BytesEqual(x, ' ') | common::BytesEqual(x, '\t') | common::BytesEqual(x, '\n')) &
            common::kChunkHigh;
        if (other != 0) return p + common::FirstByte(other);
        p += 8;
    }
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
    return p;
}

SceneScanner::BlankRun SceneScanner::SkipBlankRun(const unsigned char* p, const unsigned char* end) {
    long lines = 0;
    while (end - p >= 8) {
        const common::ByteChunk x = common::LoadChunk(p);
        const common::ByteChunk feeds = common::BytesEqual(x, '\n');
        const common::ByteChunk other =
            ~(common::BytesEqual(x, ' ') | common::BytesEqual(x, '\t') | feeds) & common::kChunkHigh;
        if (other != 0) {
            const unsigned n = common::FirstByte(other);
            lines += common::CountBytes(feeds & common::BytesBelow(n));
            return {p + n, lines};
        }
        lines += common::CountBytes(feeds);
        p += 8;
    }
    for (; p < end; ++p) {
        const CharClass k = kCharClass[*p];
        if (k == kLineEnd)
            ++lines;
        else if (k != kBlank)
            break;
    }
    return {p, lines};
}

// The short way for the bulk of a token: characters that ScanChar would
// return unchanged (and, inside a string, plain spaces) are taken straight
// from the buffered input.  False when none was taken.
[[gnu::always_inline]] inline bool SceneScanner::TakePlainRun(std::string& t, std::size_t max,
                                                             bool in_string) {
    if (pushed_back_ != 0 || !top_) return false;
    const std::size_t before = t.size();
    if (in_string)
        top_->text.TakeRun([](unsigned char b) { return kCharClass[b] == kPlain || b == ' '; }, t, max);
    else
        top_->text.TakeRun([](unsigned char b) { return kCharClass[b] == kPlain; }, t, max);
    return t.size() != before;
}

namespace {
char StoredChar(int c) { return (c == kOpenQuote || c == kCloseQuote) ? '"' : char(c); }
}  // namespace



// Straight from the buffered bytes: blanks and line feeds, then a brace, or
// a word of plain characters ended by a blank or a line feed within the
// buffer, a word that may be a tag folded as it is taken.  Anything else
// (a quote, a slash, a backslash, a control character, a word that does
// not fit or runs past the buffer) is left to the long way; the blanks
// taken are what ScanChar would have taken.
int SceneScanner::ShortToken(std::string& out, std::size_t limit, bool store) {
    if (pushed_back_ != 0 || !top_) return kNoShortToken;
    std::size_t size;
    const unsigned char* const start = top_->text.Buffered(size);
    const unsigned char* const end = start + size;
    long lines = 0;
    const unsigned char* const p = SkipBlanks(start, end, lines);
    int kind = kNoShortToken;
    const unsigned char* taken = p;  // the end of what is taken
    bool ended_line = false;         // a line feed ended the word
    if (p < end && kCharClass[*p] == kPlain) {
        if (*p == '{' || *p == '}') {
            kind = *p == '{' ? kOpenBrace : kCloseBrace;
            taken = p + 1;
        } else {
            const std::size_t room = static_cast<std::size_t>(end - p);
            const unsigned char* const w = PlainEnd(p, room > limit - 1 ? p + (limit - 1) : end);
            if (w < end && (*w == ' ' || *w == '\t' || *w == '\n')) {
                const auto n = static_cast<std::size_t>(w - p);
                const char first = UpperAscii(static_cast<char>(*p));
                short_tag_ = first >= 'A' && first <= 'Z' && n <= kLongestTag
                                 ? LookupFoldedTag(FoldWord(p, n, end))
                                 : kNoTag;
                if (store) out.assign(reinterpret_cast<const char*>(p), n);
                ended_line = *w == '\n';
                kind = kWord;
                short_word_ = true;
                taken = w + 1;
            }
        }
    }
    top_->line += lines;
    if (kind == kNoShortToken) {
        top_->text.Skip(static_cast<std::size_t>(p - start));
        return kind;
    }
    // The token's first character is taken on its own, so that findings
    // place the token where the long way would.
    top_->text.Skip(static_cast<std::size_t>(p + 1 - start));
    if (diag_) [[unlikely]] MarkToken();
    top_->text.Skip(static_cast<std::size_t>(taken - (p + 1)));
    if (ended_line) ++top_->line;
    return kind;
}

int SceneScanner::ScanToken(std::string& out, std::size_t limit, bool store) {
    short_word_ = false;
    if (const int kind = ShortToken(out, limit, store); kind != kNoShortToken) return kind;
    int c;
    for (;;) {
        c = ScanChar();
        if (c == '{' || c == '}') {
            if (diag_) [[unlikely]] MarkToken();
            return c == '{' ? kOpenBrace : kCloseBrace;
        }
        if (!IsAsciiSpace(c)) break;
    }
    if (diag_) [[unlikely]] MarkToken();
    if (c == kEndOfInput) return kEndOfInput;
    const std::size_t max = limit - 1;
    std::string& t = token_;
    t.clear();
    // A string runs to its closing quote, a word to the next space; the
    // word's first character is already read.
    const bool in_string = c == kOpenQuote;
    const int kind = in_string ? kString : kWord;
    if (!in_string) t.push_back(StoredChar(c));
    for (;;) {
        if (t.size() == max) {
            // Full: one more character is taken (inside a string, only a
            // closing quote ends it).
            if (ScanChar() == kEndOfInput) return kEndOfInput;
            break;
        }
        if (TakePlainRun(t, max, in_string)) continue;
        c = ScanChar();
        if (c == kEndOfInput) return kEndOfInput;
        if (in_string ? c == kCloseQuote : IsAsciiSpace(c)) break;
        t.push_back(StoredChar(c));
    }
    if (escaped_nul_) {
        escaped_nul_ = false;
        std::size_t nul = t.find('\0');
        if (nul != std::string::npos) t.resize(nul);
    }
    out.swap(t);
    return kind;
}

int SceneScanner::ReadToken(std::string& out, std::size_t limit, bool store) {
    int kind = ScanToken(out, limit, store);
    if (diag_) [[unlikely]] Record(kind, out);
    if (kind != kWord) return kind;
    int t = short_word_ ? short_tag_ : LookupTag(out);
    if (t == tag::kInclude) {
        Include();
        if (diag_) was_include_ = true;
        return kNoTag;
    }
    return t;
}

void SceneScanner::Include() {
    if (include_depth_ >= kMaxNestedIncludes) ReaderFail("out of memory");
    ++include_depth_;
    ExpectOpen();
    std::string name;
    ReadToken(name, kValueLimit);
    ExpectClose();
    --include_depth_;
    PushInputFile(name);
}

namespace {

// "found 'x'" for a finding about the token `t`.
std::string Found(const SceneScanner::Token& t) {
    if (t.code == kEndOfInput) return "found the end of the file";
    if (t.code == kString) return "found the string \"" + t.text + "\"";
    return "found '" + t.text + "'";
}

}  // namespace

void SceneScanner::MissingBrace(const char* text, char brace) {
    if (diag_)
        FailAt(text, current_.at,
               std::string("missing '") + brace + "' after '" + previous_.text + "'; " + Found(current_));
    ReaderFailAt(text);
}

void SceneScanner::ExpectBrace(int code) {
    if (ReadCode(scratch_, kTagLimit) != code) {
        if (code == kOpenBrace) MissingBrace("missing {", '{');
        MissingBrace("missing }", '}');
    }
    if (diag_) [[unlikely]] {
        if (code == kOpenBrace) OpenedBlock();
        else CloseBlock();
    }
}

void SceneScanner::SkipBlock() {
    ExpectOpen();
    for (int depth = 1; depth > 0;) {
        switch (ReadCode(scratch_, kTagLimit)) {
        case kOpenBrace:
            ++depth;
            if (diag_) OpenedBlock();
            break;
        case kCloseBrace:
            --depth;
            if (diag_) CloseBlock();
            break;
        case kEndOfInput: PopInputFile(); break;
        default: break;
        }
    }
}

}  // namespace scene
