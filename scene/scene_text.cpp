/*
 * Turns scene text into its escaped, quoted or bare file form. The Write functions put bytes at a
 * caller's pointer and return the new end, adding no NUL; the Append functions and EscapedText run
 * them through AppendWritten, which makes the room and trims it. WriteDateWord falls back to
 * WriteQuotedText when a word cannot stand bare.
 */
#include "scene/scene_text.h"

#include <cstring>

namespace scene {

namespace {

constexpr char kCtrlZ = 0x1A;

// True when every byte is printable and none needs an escape inside a
// string: the common case, which is copied as it stands.
bool PlainInString(std::string_view text) {
    char previous = 0;
    for (char ch : text) {
        // Unsigned, so that bytes above 127 don't turn negative where char is signed and pass for
        // control characters.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c > 126 || c == '"' || c == '\\' || (c == '/' && previous == '/'))
            return false;
        previous = ch;
    }
    return true;
}

// Every byte becomes at most two.
char* WriteEscaped(std::string_view text, char* out) {
    if (PlainInString(text)) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }
    char previous = 0;
    for (char ch : text) {
        if (ch == '\0') break;
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': *out++ = '\\'; *out++ = '"'; break;
            case '\\': *out++ = '\\'; *out++ = '\\'; break;
            case '/':
                // `previous` is the last source character, not the last one written, so each
                // further slash of a run is escaped: `///` becomes `/\/\/`.
                if (previous == '/') *out++ = '\\';
                *out++ = '/';
                break;
            case '\n': *out++ = '\\'; *out++ = 'n'; break;
            case '\t': *out++ = '\\'; *out++ = 't'; break;
            case '\r': *out++ = '\\'; *out++ = 'r'; break;
            case '\b': *out++ = '\\'; *out++ = 'b'; break;
            case kCtrlZ: *out++ = '?'; break;
            default:
                if (c < 32 || c > 126) *out++ = '\\';
                *out++ = ch;
        }
        previous = ch;
    }
    return out;
}

// Appends what a Write function gives for `text`.
template <typename Write>
void AppendWritten(std::string& out, std::string_view text, Write&& write) {
    const std::size_t size = out.size();
    out.resize(size + QuotedRoom(text.size()));
    out.resize(static_cast<std::size_t>(write(text, out.data() + size) - out.data()));
}

// `upper` must already be in upper case; only `word` is folded.
bool EqualsIgnoringCase(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// True when the word, written bare, reads back as the same word.
bool PlainWord(std::string_view word) {
    if (word.empty() || EqualsIgnoringCase(word, "INCLUDE")) return false;
    char previous = 0;
    for (char ch : word) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Stricter than PlainInString: a space or a brace also forces quotes.
        if (c <= 32 || c > 126 || c == '"' || c == '\\' || c == '{' || c == '}' ||
            (c == '/' && previous == '/'))
            return false;
        previous = ch;
    }
    return true;
}

}  // namespace

char* WriteQuotedText(std::string_view text, char* out) {
    *out++ = '"';
    out = WriteEscaped(text, out);
    *out++ = '"';
    return out;
}

void AppendQuotedText(std::string& out, std::string_view text) { AppendWritten(out, text, WriteQuotedText); }

std::string EscapedText(std::string_view text) {
    std::string out;
    AppendWritten(out, text, WriteEscaped);
    return out;
}

char* WriteDateWord(std::string_view word, char* out) {
    if (!PlainWord(word)) return WriteQuotedText(word, out);
    std::memcpy(out, word.data(), word.size());  // never empty: an empty word is quoted
    return out + word.size();
}

void AppendDateWord(std::string& out, std::string_view word) { AppendWritten(out, word, WriteDateWord); }

}  // namespace scene
