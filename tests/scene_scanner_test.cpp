// The scene scanner on its own: tokens, tag numbers, INCLUDE, line counts
// in messages, and the integer helpers it shares with the world loaders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_util.h"
#include "common/number_text.h"
#include "scene/scene_scanner.h"
#include "scene/scene_tags.h"

namespace {

using scene::ReadAbort;
using scene::SceneScanner;
using testutil::TempDir;
using testutil::WriteFile;

struct Token {
    int code;
    std::string text;
    bool operator==(const Token&) const = default;
};

// Every token of `text` up to the end of the first file, with the text of
// strings and words.
std::vector<Token> Tokens(const std::string& text, const TempDir& dir, bool read = false) {
    WriteFile(dir / "in.scn", text);
    SceneScanner scanner;
    scanner.PushInputFile(dir / "in.scn");
    std::vector<Token> tokens;
    for (;;) {
        std::string out = "?";
        int code = read ? scanner.ReadToken(out, scene::kTagLimit)
                        : scanner.ScanToken(out, scene::kTagLimit);
        if (code == scene::kEndOfInput) {
            if (scanner.OpenFileCount() <= 1) break;
            scanner.PopInputFile();
            continue;
        }
        if (code == scene::kOpenBrace || code == scene::kCloseBrace) out = "";
        tokens.push_back({code, out});
    }
    return tokens;
}

TEST(SceneScanner, CutsBracesStringsAndWords) {
    TempDir dir;
    using scene::kCloseBrace, scene::kOpenBrace, scene::kString, scene::kWord;
    // Braces count only at the start of a token; an escaped tab is white space.
    EXPECT_EQ(Tokens("Name {\"a {b} c\"}x// comment }\ny\\tz{ \"q\\\"r\"", dir),
              (std::vector<Token>{{kWord, "Name"},
                                  {kOpenBrace, ""},
                                  {kString, "a {b} c"},
                                  {kCloseBrace, ""},
                                  {kWord, "x"},
                                  {kWord, "y"},
                                  {kWord, "z{"},
                                  {kString, "q\"r"}}));
    // A word is cut at the limit; the character after it is dropped.
    WriteFile(dir / "long.scn", "abcdefg h");
    SceneScanner scanner;
    scanner.PushInputFile(dir / "long.scn");
    std::string out;
    EXPECT_EQ(scanner.ScanToken(out, 4), kWord);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(scanner.ScanToken(out, 4), kWord);
    EXPECT_EQ(out, "efg");
}

TEST(SceneScanner, TurnsWordsIntoTagsAndCarriesOutIncludes) {
    TempDir dir;
    WriteFile(dir / "part.scn", "Shape\n");
    std::vector<Token> tokens =
        Tokens("count Include { \"" + (dir / "part.scn") + "\" } COUNTS\n", dir, true);
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].code, scene::tag::kCount);
    EXPECT_EQ(tokens[1].code, scene::kNoTag);  // the finished INCLUDE
    EXPECT_EQ(tokens[2], (Token{scene::tag::kShape, "Shape"}));
    EXPECT_EQ(tokens[3], (Token{scene::kNoTag, "COUNTS"}));
    EXPECT_EQ(scene::LookupTag("world_information"), scene::tag::kWorldInformation);
    EXPECT_EQ(scene::LookupTag("WORLD-INFORMATION"), scene::kNoTag);
    EXPECT_EQ(scene::LookupTag(std::string(scene::kLongestTag + 1, 'A')), scene::kNoTag);
}

TEST(SceneScanner, FailuresCarryTheLineAndFile) {
    TempDir dir;
    WriteFile(dir / "in.scn", "a\n// b\n\"c\\\nd\" \x01");
    SceneScanner scanner;
    scanner.PushInputFile(dir / "in.scn");
    std::string out;
    EXPECT_EQ(scanner.ScanToken(out, scene::kTagLimit), scene::kWord);
    EXPECT_EQ(scanner.ScanToken(out, scene::kTagLimit), scene::kString);
    EXPECT_EQ(out, "c\nd");
    EXPECT_THROW(scanner.ScanToken(out, scene::kTagLimit), ReadAbort);
    EXPECT_EQ(scanner.message(), "Error encountered on line 3 of file '" + (dir / "in.scn") +
                                     "':\n\tnon-printable character\n");
    EXPECT_THROW(scanner.PushInputFile(dir / "missing.scn"), ReadAbort);
    EXPECT_EQ(scanner.message(), "could not open '" + (dir / "missing.scn") + "'");
}

TEST(NumberText, ReadsBasedIntegersAsCScanningDoes) {
    struct Case {
        const char* text;
        std::uint32_t value;
        std::size_t length;
    };
    for (const Case& c : std::vector<Case>{{"12", 12, 2},
                                           {"-1x", 4294967295u, 2},
                                           {"+7", 7, 2},
                                           {"010", 8, 3},
                                           {"08", 0, 1},
                                           {"0x1F", 31, 4},
                                           {"0xG", 0, 1},
                                           {"99999999999", 4294967295u, 11},
                                           {"-", 0, 0},
                                           {"x", 0, 0}}) {
        std::size_t used = 99;
        EXPECT_EQ(common::ParseBasedUnsigned(c.text, used), c.value) << c.text;
        EXPECT_EQ(used, c.length) << c.text;
    }
    EXPECT_EQ(common::TruncateToInt32(-2.9), -2);
    EXPECT_EQ(common::TruncateToInt32(1e12), 2147483647);
    EXPECT_EQ(common::TruncateToInt32(-1e12), -2147483647 - 1);
}

}  // namespace
