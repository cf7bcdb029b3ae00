// Texts as scene files hold them: quoted strings with backslash escapes,
// written so that the scene reader gives back exactly the bytes stored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scene {

// The most characters the reader keeps of a value word or string, and of
// a word of a Date line.
inline constexpr std::size_t kMaxTextLength = 99;
inline constexpr std::size_t kMaxDateWordLength = 999;

// Appends `text` between double quotes, escaped: `"` and `\` after a
// backslash, a `/` that follows a `/` as `\/` (two slashes would begin a
// comment), line feed, tab, carriage return and backspace as \n \t \r \b,
// and any other byte below 32 or above 126 after a backslash.  A NUL ends
// the text, as it ends a string on reading.  Ctrl-Z, which ends a text file
// on reading wherever it stands, is written as `?`.
void AppendQuotedText(std::string& out, std::string_view text);
// The same at `out`, which holds at least QuotedRoom(text.size()) bytes;
// returns the end.
char* WriteQuotedText(std::string_view text, char* out);
constexpr std::size_t QuotedRoom(std::size_t size) { return 2 * size + 2; }

// The escaped text without its quotes, for messages.
std::string EscapedText(std::string_view text);

// Appends one word of a Date line: bare when it reads back as the same
// word, else quoted as above (empty, white space, quotes, braces,
// backslashes, two slashes, control characters, bytes above 126, and the
// word INCLUDE, which the reader would carry out).
void AppendDateWord(std::string& out, std::string_view word);
// The same at `out`, which holds at least QuotedRoom(word.size()) bytes.
char* WriteDateWord(std::string_view word, char* out);

}  // namespace scene
