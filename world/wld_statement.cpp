/*
 * Splits a WLD line into fields, finds its keyword and tells what kinds of fields that keyword
 * takes. FindKeyword turns a word into an index and FormOf looks up the form at that index, so the
 * Keyword enum and both tables must keep one order. The fields and split names are views into the
 * caller's text, which has to outlive them.
 */
#include "world/wld_statement.h"

#include <array>

#include "world/world.h"

namespace world::statement {

namespace {

constexpr std::array<std::string_view, kKeywordCount> kKeywords = {
    "object",     "polyobj",    "polyobj2",   "camera",      "hither",    "yon",
    "light",      "mlight",     "ambient",    "include",     "loadpath",  "anglestep",
    "spacestep",  "stepsize",   "flymode",    "screencolor", "screenclear", "skycolor",
    "groundcolor", "palette",   "surfacedef", "surfacemap",  "surface",   "usemap",
    "attach",     "detach",     "attachview", "position",    "rotate",    "segment",
    "figure",     "options",    "title",      "worldscale",  "version"};

// A missing entry still compiles: the forms after it move up one keyword and the last becomes
// empty.
constexpr std::array<StatementForm, kKeywordCount> kForms = {{
    {1, "frrrrrrrrr-nn"}, {2, "wsr*"}, {3, "wssr*"}, {1, "nrrrrrrrrr"}, {1, "r"}, {1, "r"},
    {1, "rrrtrn"}, {1, "rrrtrn"}, {1, "r"}, {1, "f"}, {1, "n"}, {1, "r"}, {1, "r"},
    {1, "r"}, {1, "c"}, {1, "c"}, {1, "c"}, {1, "c"}, {1, "c"}, {1, "f"}, {2, "nc"},
    {1, "nw"}, {2, "wn"}, {1, "n"}, {2, "nn"}, {1, "n"}, {1, "n"}, {1, "nrrr"},
    {1, "nrrr"}, {1, "nrrrrrr"}, {1, "frrrrrrrrrn"}, {1, "n"}, {1, ""}, {1, "r"}, {0, ""},
}};

// Space, tab and comma, by byte.
constexpr std::array<bool, 256> kSeparator = [] {
    std::array<bool, 256> table{};
    table[' '] = table['\t'] = table[','] = true;
    return table;
}();
// Where char is signed, a byte above 127 would index before the table without the cast.
bool IsSeparator(char c) { return kSeparator[static_cast<unsigned char>(c)]; }

// The most fields any statement reads: a polyobj2 of 32767 vertices.
constexpr std::size_t kMaxFields = 4 + 3 * 32767;

}  // namespace

int FindKeyword(std::string_view word) {
    for (int i = 0; i < kKeywordCount; ++i)
        if (SameName(word, kKeywords[static_cast<std::size_t>(i)])) return i;
    return -1;
}

void SplitFields(std::string_view text, std::vector<std::string_view>& fields) {
    fields.clear();
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && fields.size() < kMaxFields) {
        while (p != end && IsSeparator(*p)) ++p;
        const char* start = p;
        while (p != end && !IsSeparator(*p)) ++p;
        // A separator at the end of the text leaves an empty run here, which is dropped: "a,, b,"
        // gives "a" and "b".
        if (p != start) fields.emplace_back(start, static_cast<std::size_t>(p - start));
    }
}

NamePair SplitAtEquals(std::string_view field) {
    std::size_t equals = field.find('=');
    // No "=" gives no rest, while "a=" gives an empty one; "a=b=c" gives "a" and "b=c".
    if (equals == std::string_view::npos) return {field, std::nullopt};
    return {field.substr(0, equals), field.substr(equals + 1)};
}

NamedFile SplitNamedFile(std::string_view field) {
    NamePair parts = SplitAtEquals(field);
    if (parts.rest) return {parts.name, *parts.rest};
    return {std::nullopt, parts.name};
}

// The index is not checked, so the -1 of FindKeyword must be ruled out first.
const StatementForm& FormOf(int keyword) { return kForms[static_cast<std::size_t>(keyword)]; }

}  // namespace world::statement
