/*
 * Rebuilds a reader message with the file name, and the line number if given, in front, then folds
 * line feeds and tabs so that one line remains.
 */
#include "common/reader_message.h"

namespace common {

std::string ReaderMessageLine(const std::string& message, const std::string& path) {
    auto quoted = [&message](std::size_t from, std::string& name, std::size_t& after) {
        std::size_t close = message.find("':", from);
        if (close == std::string::npos) return false;
        name = message.substr(from, close - from);
        // Steps over the quote and colon just found, so `after` is at most the message's length
        // and substr(after) cannot throw.
        after = close + 2;
        return true;
    };
    static const char kAt[] = "Error encountered on line ";
    std::string text, name;
    std::size_t after = 0;
    if (message.rfind(kAt, 0) == 0) {
        std::size_t of = message.find(" of file '");
        if (of != std::string::npos && quoted(of + 10, name, after))
            text = name + ":" + message.substr(sizeof kAt - 1, of - (sizeof kAt - 1)) + ":" +
                   message.substr(after);
    } else {
        for (const char* lead : {"could not open '", "could not read '"}) {
            std::size_t length = std::string(lead).size();
            if (message.rfind(lead, 0) == 0 && quoted(length, name, after))
                text = name + ":" + message.substr(after);
        }
    }
    // Also reached when a known opening matched but no closing quote and colon followed.
    if (text.empty()) text = path + ": " + message;
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\t') {
            // "F:3:\n\tWHAT" becomes "F:3: WHAT": the line feed gives the space, and the tab after
            // it adds none.
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace common
