#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_util.h"
#include "scene/scene_reader.h"

namespace {

using scene::Float3;
using scene::SceneData;
using testutil::TempDir;
using testutil::WriteFile;

// Reads scene text written to a scratch directory and captures the warnings.
class ReaderTest : public ::testing::Test {
protected:
    struct Result {
        std::unique_ptr<SceneData> scene;
        std::string message;
        std::string warnings;
    };

    Result Read(const std::string& text, const std::string& name = "main.scn") {
        WriteFile(dir_ / name, text);
        return ReadPath(dir_ / name);
    }

    Result ReadPath(const std::string& path) {
        std::FILE* warnings = std::tmpfile();
        scene::SceneReader reader;
        reader.SetWarningStream(warnings);
        Result r;
        r.scene = reader.ReadSceneFile(path);
        r.message = reader.ReaderMessage();
        std::rewind(warnings);
        for (int c = std::fgetc(warnings); c != EOF; c = std::fgetc(warnings))
            r.warnings.push_back(static_cast<char>(c));
        std::fclose(warnings);
        return r;
    }

    // The scene of text that must read without failure or warning.
    std::unique_ptr<SceneData> Scene(const std::string& text) {
        Result r = Read(text);
        EXPECT_TRUE(r.scene) << text << "\n" << r.message;
        EXPECT_EQ(r.message, "No read error");
        EXPECT_EQ(r.warnings, "");
        return std::move(r.scene);
    }

    // The message of a read that must fail.
    std::string Failure(const std::string& text, const std::string& name = "main.scn") {
        Result r = Read(text, name);
        EXPECT_FALSE(r.scene) << text;
        return r.message;
    }

    // A failure message in its line form.
    std::string At(long line, const std::string& text, const std::string& name = "main.scn") {
        return "Error encountered on line " + std::to_string(line) + " of file '" + (dir_ / name) +
               "':\n\t" + text + "\n";
    }

    // An INCLUDE of a file written to the scratch directory.
    std::string Include(const std::string& name, const std::string& text) {
        WriteFile(dir_ / name, text);
        return " Include { \"" + (dir_ / name) + "\" } ";
    }

    TempDir dir_;
};

// ---------------------------------------------------------------- scanner

// The name a MAP block gets from the body of its NAME, or the failure.
class ScannerTest : public ReaderTest {
protected:
    std::string NameFrom(const std::string& body) {
        Result r = Read("Map { Name { " + body + " } }\n");
        if (!r.scene) return "FAIL: " + r.message;
        const auto& name = r.scene->maps.at(0)->name;
        return name ? *name : "NULL";
    }
};

TEST_F(ScannerTest, CommentsEscapesAndStrings) {
    struct Case {
        std::string body, name;
    } cases[] = {
        {"a// comment\n", "a"},             // a comment ends the word as a space
        {"a/b", "a/b"},                     // a single slash is a character
        {"a/", "a/"},
        {"\"ab//cd\n ef\"", "ab  ef"},      // a comment inside a string too
        {"\"a\tb\nc\"", "a b c"},           // tab and line end in a string are spaces
        {"\"a\\nb\\tc\\rd\\be\"", "a\nb\tc\rd\be"},
        {"\"a\\\nb\"", "a\nb"},             // backslash before a line end
        {"\"say \\\"hi\\\"\"", "say \"hi\""},  // escaped quotes do not end the string
        {"\\q\\/", "q/"},                   // any other byte stands for itself
        {std::string("\"x\\\0y\"", 6), "x"},  // an escaped NUL ends the text
        {"a\\\x80", "a\x80"},               // unchecked after a backslash
        {"\"{ } x\"", "{ } x"},             // braces are characters in strings
        {"a{b}", "a{b}"},                   // and after a word's first character
        {"ab\"cd", "ab\"cd"},               // a quote inside a word is kept
        {"a\r\n", "a"},                     // CR LF is one line end
        {"a // \x80\x01\r\n", "a"},         // comments are not checked
    };
    for (const auto& c : cases) EXPECT_EQ(NameFrom(c.body), c.name) << c.body;
}

TEST_F(ScannerTest, NonPrintableBytesFail) {
    const std::vector<std::string> bytes = {"a\rb", "a\vb", "a\fb", "\x7f", "\x80", "\xff", "a\x01",
                                            std::string("a\0b", 3)};
    for (const std::string& bad : bytes)
        EXPECT_EQ(NameFrom(bad), "FAIL: " + At(0, "non-printable character")) << bad;
}

TEST_F(ScannerTest, TokenLimits) {
    const std::string w99(99, 'w');
    EXPECT_EQ(NameFrom(w99), w99);
    EXPECT_EQ(NameFrom(w99 + "x"), w99);  // the hundredth character is dropped
    EXPECT_EQ(NameFrom(w99 + "xy"), "FAIL: " + At(0, "missing }"));  // the rest is a new token
    EXPECT_EQ(NameFrom("\"" + w99 + "\""), w99);
    EXPECT_EQ(NameFrom("\"" + w99 + "x\""), "FAIL: " + At(0, "missing }"));
    // A tag buffer holds 999 characters, so a long word that is no tag is dropped whole.
    auto s = Scene("Map { " + std::string(1500, 'z') + " Name { m } }");
    EXPECT_EQ(*s->maps.at(0)->name, "m");
}

TEST_F(ScannerTest, EndOfTextAndLostWords) {
    EXPECT_EQ(Scene("Map { } Map")->maps.size(), 1u);  // a word without white space after it is lost
    EXPECT_EQ(Failure("Map { } Map "), At(0, "missing {"));
    EXPECT_EQ(Scene("Map { } // comment without line end")->maps.size(), 1u);
    // Ctrl-Z ends the text: what follows is never read.
    EXPECT_EQ(Scene("Map { }\r\n\x1A" "Map { \x01")->maps.size(), 1u);
    EXPECT_EQ(Failure("Map { Name { a\x1A } } }"), At(0, "missing }"));
}

TEST_F(ScannerTest, LineNumbersInMessages) {
    struct Case {
        std::string text;
        long line;
    } cases[] = {
        {"Map { Name { a b } }", 0},
        {"\n\nMap { Name { a b } }", 2},
        {"Map { Name { a b\n} }", 1},            // the line end after the word is counted
        {"// c\nMap { Name { a b } }", 1},
        {"Map { Name { \"a\nb\" c } }", 1},
        {"Map { Name { \"a\\\nb\" c } }", 1},
        {"\r\n\r\nMap { Name { a b } }", 2},
        {std::string(40000, '\n') + "Map { Name { a b } }", 40000},
    };
    for (const auto& c : cases) EXPECT_EQ(Failure(c.text), At(c.line, "missing }")) << c.line;
}

// ---------------------------------------------------------------- tags, blocks, top level

TEST_F(ReaderTest, TagsIgnoreCaseOnly) {
    for (std::string tag : {"name", "Name", "NAME", "nAmE"})
        EXPECT_EQ(*Scene("Map { " + tag + " { m } }")->maps.at(0)->name, "m");
    for (std::string word : {"NAME_", "Na-me", "N\\\xC1ME", "NAMES"})
        EXPECT_EQ(Failure("Map { " + word + " { m } }"), At(0, "missing {")) << word;
}

TEST_F(ReaderTest, BlockLoopSkipsWhatItDoesNotAccept) {
    struct Case {
        std::string body;
    } cases[] = {
        {"Volume { 1 } Name { m }"},                        // a known tag of another block
        {"junk Name { m }"},                                // a word that is no tag alone
        {"Volume { { a } \"}\" { \"{\" } } Name { m }"},    // nested braces, braces in strings
        {"\"str\" { x } Name { m }"},                       // a string and its body
    };
    for (const auto& c : cases) EXPECT_EQ(*Scene("Material { " + c.body + " }")->materials.at(0)->name, "m");
    // A word that is no tag leaves its body, whose brace then needs another brace.
    EXPECT_EQ(Failure("Material { Colour { 1 } }"), At(0, "missing {"));
    EXPECT_EQ(Failure("Material { { x } }"), At(0, "missing {"));
}

TEST_F(ReaderTest, TopLevelWarnsAndGoesOn) {
    auto words = Scene("foo bar baz \n");
    EXPECT_TRUE(words->maps.empty());

    Result r = Read("Count { 5 } Map { } \"hello\" { { } } Vertex { Point3d { 1 2 3 } }\n"
                    "foo } { } Map { }");
    ASSERT_TRUE(r.scene) << r.message;
    EXPECT_EQ(r.warnings, "Unknown tag 'Count'\nUnknown tag 'hello'\nUnknown tag 'Vertex'\nUnknown tag 'foo'\n");
    EXPECT_EQ(r.scene->maps.size(), 2u);

    r = Read("} x");
    EXPECT_EQ(r.warnings, "Unknown tag ''\n");
    EXPECT_EQ(r.message, At(0, "missing {"));
}

TEST_F(ReaderTest, EveryFailureMessage) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {"Map x ", At(0, "missing {")},
        {"Map { Name { a b } }", At(0, "missing }")},
        {"Map { Name { a", At(0, "missing }")},  // the lost word leaves the body open
        {"Material { Diffuse_color { 1 2 } Name { m } }", At(0, "missing }")},
        {"Material { Diffuse_color { 1 2 } }", "Early EOF detected!\n"},  // took the block's brace
        {"Shape { Is_convex { yes } }", At(0, "value must be TRUE or FALSE")},
        {"Shape { Is_convex { TRUE FALSE } }", At(0, "missing }")},
        {"Shape { Is_convex { yes x } }", At(0, "missing }")},  // the brace is checked first
        {"Material { Rendering_mode { SMOOTH } }", At(0, "unrecognized enumerated value")},
        {"Light { Type { AREA } }", At(0, "unrecognized enumerated value")},
        {"Camera { Projection_type { ORTHOGONAL } }", At(0, "unrecognized enumerated value")},
        {"Map {", "Early EOF detected!\n"},
        {"Map { Name { a } ", "Early EOF detected!\n"},
        {"Material { Volume { 1 ", "Early EOF detected!\n"},
        {"Map { Name { a\x01 } }", At(0, "non-printable character")},
        {"Map { } Include { nosuch.scn }", "could not open 'nosuch.scn'"},
    };
    for (const auto& c : cases) EXPECT_EQ(Failure(c.text), c.message) << c.text;

    EXPECT_EQ(ReadPath(dir_ / "missing.scn").message, "could not open '" + (dir_ / "missing.scn") + "'");
    EXPECT_EQ(ReadPath(dir_.path().string()).message, "could not open '" + dir_.path().string() + "'");
}

TEST_F(ReaderTest, LongMessageIsCut) {
    std::string name = dir_.path().string() + "/" + std::string(200, 'd') + "/" +
                       std::string(200, 'e') + "/" + std::string(200, 'f');
    std::string message = ReadPath(name).message;
    EXPECT_EQ(message.size(), 499u);
    EXPECT_EQ(message, ("could not open '" + name).substr(0, 499));
}

TEST_F(ReaderTest, SuccessAfterFailureResetsMessage) {
    scene::SceneReader reader;
    WriteFile(dir_ / "bad.scn", "Map {");
    WriteFile(dir_ / "good.scn", "Map { }");
    EXPECT_FALSE(reader.ReadSceneFile(dir_ / "bad.scn"));
    EXPECT_TRUE(reader.ReadSceneFile(dir_ / "good.scn"));
    EXPECT_EQ(reader.ReaderMessage(), "No read error");
}

// ---------------------------------------------------------------- include

TEST_F(ReaderTest, IncludeAtTopLevelAndInsideBlocks) {
    auto s = Scene("Map { Name { first } }" + Include("maps.inc", "Map { Name { inc } }") +
                   "Map { Name { last } }");
    ASSERT_EQ(s->maps.size(), 3u);
    EXPECT_EQ(*s->maps[0]->name, "first");
    EXPECT_EQ(*s->maps[1]->name, "inc");
    EXPECT_EQ(*s->maps[2]->name, "last");

    // The included text stands in the shape's body; the body goes on after it.
    s = Scene("Shape {" +
              Include("body.inc", "Name { s } Vertex_list { Count { 2 } Vertex { } Vertex { } }") +
              "Is_convex { TRUE } }");
    EXPECT_EQ(*s->shapes.at(0)->name, "s");
    EXPECT_EQ(s->shapes[0]->vertex_count, 2);
    EXPECT_EQ(s->shapes[0]->is_convex, 1);

    // A block begun in an included file ends in the including one.
    s = Scene(Include("open.inc", "Map { Name { a } ") + "Filename { f } }");
    EXPECT_EQ(*s->maps.at(0)->name, "a");
    EXPECT_EQ(*s->maps[0]->filename, "f");

    // INCLUDE is carried out wherever a token is read, also in a skipped body.
    s = Scene("Material { Volume {" + Include("skip.inc", "{ Name { x } }") + "} Name { m } }");
    EXPECT_EQ(*s->materials.at(0)->name, "m");
}

TEST_F(ReaderTest, IncludeFailures) {
    // A failure in an included file names that file and its line.
    EXPECT_EQ(Failure("Map { }" + Include("bad.inc", "\nMap { Name { a b } }")),
              At(1, "missing }", "bad.inc"));
    EXPECT_EQ(Failure("Shape {" + Include("nosuch/x.inc", "") + "}"),
              "could not open '" + (dir_ / "nosuch/x.inc") + "'");
    const std::string dir = dir_.path().string();
    EXPECT_EQ(Failure("Map { Include { \"" + dir + "\" } }"), "could not open '" + dir + "'");
    // A file that includes itself ends when no further file can be opened.
    const std::string self = dir_ / "self.scn";
    EXPECT_EQ(Failure("Include { \"" + self + "\" }", "self.scn"), "could not open '" + self + "'");
    // INCLUDE bodies nested without end exhaust the reader, not the stack.
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "Include ";
    EXPECT_EQ(Failure(nested), "out of memory");
}

}  // namespace
