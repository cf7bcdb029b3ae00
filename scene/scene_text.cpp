#include "scene/scene_text.h"

namespace scene {

namespace {

constexpr char kCtrlZ = 0x1A;

// True when every byte is printable and none needs an escape inside a
// string: the common case, which is copied as it stands.
bool PlainInString(std::string_view text) {
    char previous = 0;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c > 126 || c == '"' || c == '\\' || (c == '/' && previous == '/'))
            return false;
        previous = ch;
    }
    return true;
}

void AppendEscaped(std::string& out, std::string_view text) {
    if (PlainInString(text)) {
        out.append(text);
        return;
    }
    char previous = 0;
    for (char ch : text) {
        if (ch == '\0') break;
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '/': out.append(previous == '/' ? "\\/" : "/"); break;
            case '\n': out.append("\\n"); break;
            case '\t': out.append("\\t"); break;
            case '\r': out.append("\\r"); break;
            case '\b': out.append("\\b"); break;
            case kCtrlZ: out.push_back('?'); break;
            default:
                if (c < 32 || c > 126) out.push_back('\\');
                out.push_back(ch);
        }
        previous = ch;
    }
}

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
        if (c <= 32 || c > 126 || c == '"' || c == '\\' || c == '{' || c == '}' ||
            (c == '/' && previous == '/'))
            return false;
        previous = ch;
    }
    return true;
}

}  // namespace

void AppendQuotedText(std::string& out, std::string_view text) {
    out.push_back('"');
    AppendEscaped(out, text);
    out.push_back('"');
}

std::string EscapedText(std::string_view text) {
    std::string out;
    AppendEscaped(out, text);
    return out;
}

void AppendDateWord(std::string& out, std::string_view word) {
    if (PlainWord(word))
        out.append(word);
    else
        AppendQuotedText(out, word);
}

}  // namespace scene
