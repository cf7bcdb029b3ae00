// The scene scanner on its own: tokens, tag numbers, INCLUDE, line counts
// in messages, and the integer helpers it shares with the world loaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "cli_util.h"
#include "common/ascii.h"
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

// The tag number of a word as the tag table defines it: the first entry
// equal to it with a to z folded, searched in order.
int TableTag(const std::string& word) {
    for (int i = scene::tag::kInclude; i < int(std::size(scene::kTagTable)); ++i) {
        const std::string_view t = scene::kTagTable[i];
        if (t.size() != word.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < t.size() && same; ++k) same = common::UpperAscii(word[k]) == t[k];
        if (same) return i;
    }
    return scene::kNoTag;
}

// The tokens of words (no blanks, quotes, slashes or backslashes in them)
// under the token rules: a brace at the start of a token stands alone, and
// a word longer than limit - 1 is cut there, its next character lost.
std::vector<Token> ModelTokens(const std::vector<std::string>& words, std::size_t limit) {
    std::vector<Token> tokens;
    for (const std::string& word : words) {
        std::size_t i = 0;
        while (i < word.size()) {
            if (word[i] == '{' || word[i] == '}') {
                tokens.push_back({word[i] == '{' ? scene::kOpenBrace : scene::kCloseBrace, ""});
                ++i;
                continue;
            }
            const std::size_t n = std::min(word.size() - i, limit - 1);
            tokens.push_back({scene::kWord, word.substr(i, n)});
            i += n + 1;  // the character after a full token is lost (the blank, for a whole word)
        }
    }
    return tokens;
}

TEST(SceneScanner, ShortWaysKeepTheTokenRules) {
    // Words of every length around the 8-byte steps and the longest tag,
    // tags in mixed case, numbers, braces inside and in front of words,
    // between runs of spaces, tabs and line feeds of every length up to 19;
    // read where the text begins and across the edge of the input buffer.
    // A block loop's reading (ReadBlockCode) guesses each tag from the one
    // before it: a few tags spelt as the writers spell them come in runs,
    // with near misses (a character more, another case).
    std::mt19937 random(14);
    std::vector<std::string> words;
    std::string body;
    long lines = 0;
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789.-+{}@[`~";
    const int runs[] = {scene::tag::kVertex, scene::tag::kPoint3d, scene::tag::kVertexInfo, scene::tag::kFrontMaterial,
                        scene::tag::kCount};
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        switch (random() % 5) {
        case 4:
            word = scene::kTagSpellings[runs[random() % std::size(runs)]];
            if (random() % 4 == 0) word.push_back(letters[random() % letters.size()]);
            if (char& c = word[random() % word.size()]; random() % 4 == 0 && std::isalpha(static_cast<unsigned char>(c)))
                c ^= 0x20;
            break;
        case 0: {
            word = scene::kTagSpellings[scene::tag::kInclude + 1 + random() % (scene::tag::kTitle - scene::tag::kInclude)];
            for (char& c : word)
                if (random() % 3 == 0) c = c >= 'a' ? common::UpperAscii(c) : common::LowerAscii(c);
            break;
        }
        case 1: word = std::to_string(static_cast<int>(random() % 20001) - 10000) + ".625000"; break;
        default:
            for (std::size_t n = 1 + random() % 30; word.size() < n;) word.push_back(letters[random() % letters.size()]);
        }
        words.push_back(word);
        body += word;
        const std::size_t blanks = 1 + random() % 19;
        for (std::size_t k = 0; k < blanks; ++k) {
            const char c = " \t\n"[random() % 3];
            body.push_back(c);
            if (c == '\n') ++lines;
        }
    }
    TempDir dir;
    for (const std::size_t before : {std::size_t{0}, std::size_t{65536 - 700}}) {
        const std::string text = std::string(before, ' ') + body + "\x01";
        WriteFile(dir / "in.scn", text);
        // Limit 0: block codes, whose text a short way leaves unread.
        for (const std::size_t limit : {scene::kTagLimit, std::size_t{10}, std::size_t{0}}) {
            SCOPED_TRACE(std::to_string(before) + " " + std::to_string(limit));
            const bool block = limit == 0;
            const std::vector<Token> expected = ModelTokens(words, block ? scene::kTagLimit : limit);
            SceneScanner scanner;
            scanner.PushInputFile(dir / "in.scn");
            std::size_t k = 0;
            try {
                for (; k < expected.size(); ++k) {
                    std::string out = "?";
                    int code = block ? scanner.ReadBlockCode(out) : scanner.ReadToken(out, limit);
                    if (code == scene::kOpenBrace || code == scene::kCloseBrace || block) out = "";
                    Token want = expected[k];
                    if (want.code == scene::kWord) want.code = TableTag(want.text);
                    if (want.code == scene::tag::kInclude) want.code = scene::kNoTag;
                    if (block) want.text = "";
                    ASSERT_EQ((Token{code, out}), want) << k;
                }
                std::string out;
                if (block) scanner.ReadBlockCode(out);
                else scanner.ReadToken(out, limit);
                ADD_FAILURE() << "no failure at the end";
            } catch (const ReadAbort&) {
                EXPECT_EQ(k, expected.size());
                EXPECT_EQ(scanner.message(), "Error encountered on line " + std::to_string(lines) + " of file '" +
                                                 (dir / "in.scn") + "':\n\tnon-printable character\n");
            }
        }
    }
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
