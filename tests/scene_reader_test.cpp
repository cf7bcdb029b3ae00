#include <sys/resource.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli_util.h"
#include "scene/identifier_map.h"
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

TEST_F(ReaderTest, TokensAcrossTheInputBuffer) {
    // One block moved a byte at a time over the edge of the reader's 64 KB
    // buffer, so that each of its tags (the longest among them), braces,
    // numbers, value bodies, quoted texts, comments, runs of blanks and line
    // ends lies across the edge once; the line of a fault after it still
    // counts every line end.
    const std::string block =
        "mAtErIaL\t{ Name { \"m\\tx\" } Albedo { 0.25 }\n// note\n  Hue { 0x0B }\n\t\t\t \t\n"
        "\t\t\t\t\t\t\t\tDiffuse_color {\t0.5 -0.125\n1.5 } tRaNsPaReNcY_fAlLoFf { 2.5 } }\n";
    for (std::size_t shift = 0; shift < block.size(); ++shift) {
        std::string text;
        long lines = 0;
        while (text.size() < 65536 - block.size() + shift) {
            text += text.size() % 97 == 0 ? '\n' : (text.size() % 5 == 0 ? '\t' : ' ');
            if (text.back() == '\n') ++lines;
        }
        text += block;
        lines += 6;
        Result r = Read(text);
        ASSERT_TRUE(r.scene) << shift << r.message;
        ASSERT_EQ(r.scene->materials.size(), 1u) << shift;
        const auto& m = *r.scene->materials[0];
        ASSERT_EQ(*m.name, "m\tx") << shift;
        ASSERT_EQ(m.albedo, 0.25f) << shift;
        ASSERT_EQ(m.hue, 11) << shift;
        ASSERT_EQ(m.diffuse_color, (Float3{0.5f, -0.125f, 1.5f})) << shift;
        ASSERT_EQ(m.transparency_falloff, 2.5f) << shift;
        ASSERT_EQ(Read(text + "Material { Hue \x01 }\n").message, At(lines, "non-printable character")) << shift;
    }
    // The same for a shape in the writers' layout, with bodies a hair away
    // from it beside the usual ones.
    const std::string shape =
        "Shape\n\t{\n\tVertex_list\n\t\t{\n\t\tCount { 2 }\n\t\tVertex\n\t\t\t{\n"
        "\t\t\tPoint3D { -53.515625 0.000000 7.750000 }\n\t\t\t}\n\t\tVertex\n\t\t\t{\n"
        "\t\t\tPoint3D { 1.5\n2.5 3e1 }\n\t\t\tNormal3D { 1.000000x 2 0.1234567891 }\n\t\t\t}\n\t\t}\n"
        "\tFacet_list\n\t\t{\n\t\tCount { 0x3 }\n\t\tFacet\n\t\t\t{\n\t\t\tIs_doublesided { TRUE }\n"
        "\t\t\tFront_material { 2 }\n\t\t\tNormal3D { 0.062500 -0.312500 1.000000 }\n\t\t\tVertex_data\n\t\t\t\t{\n"
        "\t\t\t\tCount { 2 }\n\t\t\t\tVertex_info { Index { 1 } }\n\t\t\t\tVertex_info { Index { 0 } }\n\t\t\t\t}\n"
        "\t\t\t}\n\t\tFacet\n\t\t\t{\n\t\t\tFront_material { 07 }\n"
        "\t\t\tVertex_data\n\t\t\t\t{\n\t\t\t\tCount { 3 }\n\t\t\t\tVertex_info { Index { 1 } }\n"
        "\t\t\t\tVertex_info { Index { 12 }}\n\t\t\t\tVertex_info { Index { 4294967295 } }\n\t\t\t\t}\n"
        "\t\t\t}\n\t\tFacet\n\t\t\t{\n\t\t\tIdentifier { 0xABCDEF12 }\n\t\t\t}\n\t\t}\n\t}\n";
    for (std::size_t shift = 0; shift < shape.size(); ++shift) {
        std::string text(65536 - shape.size() + shift, ' ');
        text += shape;
        Result r = Read(text);
        ASSERT_TRUE(r.scene) << shift << r.message;
        const scene::Shape& s = *r.scene->shapes.at(0);
        ASSERT_EQ(s.vertex_count, 2) << shift;
        ASSERT_EQ((*s.vertices)[0].point, (Float3{-53.515625f, 0, 7.75f})) << shift;
        ASSERT_EQ((*s.vertices)[1].point, (Float3{1.5f, 2.5f, 30})) << shift;
        ASSERT_EQ((*s.vertices)[1].normal, (Float3{1, 2, 0.1234567891f})) << shift;
        ASSERT_EQ(s.facet_count, 3) << shift;
        const scene::Facet& w = (*s.facets)[0];
        ASSERT_EQ(w.is_doublesided, 1) << shift;
        ASSERT_EQ(w.back_material, 2) << shift;
        ASSERT_EQ(w.normal, (Float3{0.0625f, -0.3125f, 1})) << shift;
        ASSERT_EQ(*w.vertex_indices, (std::vector<scene::i16>{1, 0})) << shift;
        const scene::Facet& f = (*s.facets)[1];
        ASSERT_EQ(f.front_material, 7) << shift;
        ASSERT_EQ(*f.vertex_indices, (std::vector<scene::i16>{1, 12, -1})) << shift;
        ASSERT_EQ((*s.facets)[2].identifier, 0xABCDEF12u) << shift;
        ASSERT_EQ(Read(text + "Material { Hue \x01 }\n").message, At(48, "non-printable character")) << shift;
    }
}

// Takes every finding and keeps none: with a listener set, the reader
// takes no short way, so a read with one is the general path's reading.
class IgnoreFindings : public common::Diagnostics {
public:
    void Report(const common::Diagnostic&) override {}
};

// The fields that number bodies fill, compared bit for bit.
std::string NumberFields(const SceneData& s) {
    std::string out;
    auto add = [&](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
    for (const auto& m : s.materials) {
        add(&m->identifier, sizeof m->identifier);
        add(&m->hue, sizeof m->hue);
        add(&m->albedo, sizeof m->albedo);
        add(&m->diffuse_color, sizeof m->diffuse_color);
    }
    for (const auto& shape : s.shapes) {
        add(&shape->vertex_count, sizeof shape->vertex_count);
        if (shape->vertices)
            for (const scene::Vertex& v : *shape->vertices) {
                add(&v.point, sizeof v.point);
                add(&v.normal, sizeof v.normal);
                add(&v.color, sizeof v.color);
                add(&v.application_handle, sizeof v.application_handle);
            }
        add(&shape->facet_count, sizeof shape->facet_count);
        if (shape->facets)
            for (const scene::Facet& f : *shape->facets) {
                add(&f.identifier, sizeof f.identifier);
                add(&f.is_doublesided, sizeof f.is_doublesided);
                add(&f.is_interior, sizeof f.is_interior);
                add(&f.application_handle, sizeof f.application_handle);
                add(&f.front_material, sizeof f.front_material);
                add(&f.back_material, sizeof f.back_material);
                add(&f.normal, sizeof f.normal);
                add(&f.vertex_index_count, sizeof f.vertex_index_count);
                if (f.vertex_indices) add(f.vertex_indices->data(), f.vertex_indices->size() * sizeof(scene::i16));
            }
    }
    return out;
}

TEST_F(ReaderTest, ShortWaysReadAsTheGeneralPath) {
    // Random shapes and materials whose number bodies are in the writers'
    // form or a hair away from it: other numbers (octal, hex, too many
    // digits, exponents, a word that only begins with a number), other
    // spellings and blanks, comments and line ends inside bodies.  Read
    // from several starts, so that the input buffer's edge cuts each kind
    // of body; a fault at the end checks the line count.  Each reading
    // must be the general path's, the one a listener gets.
    std::mt19937 random(1414);
    auto pick = [&](std::initializer_list<const char*> options) {
        return std::string(options.begin()[random() % options.size()]);
    };
    auto blank = [&] { return random() % 8 ? std::string(" ") : pick({"  ", "\t", "\n", " \n\t", " // note\n", "\r\n"}); };
    auto real = [&] {
        if (random() % 3) {
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", static_cast<double>(static_cast<int>(random() % 200001) - 100000) / 64.0);
            return std::string(text);
        }
        return pick({"0.000000", "-0.000000", "1.5x", "1e3", ".5", "+2.5", "-7", "16777217.000000",
                     "123456789.123456789", "1234567890.5", "0.1234567891", "1.000000e-2", "x", "1..5",
                     "33554434.5", "9.999999999", "00000001.500000", "\"2.5\"", "1/2"});
    };
    auto integer = [&] {
        if (random() % 3) return std::to_string(random() % 2000);
        return pick({"0", "07", "08", "0x1F", "0X1f", "0xg", "0xFFFFFFFF", "0x100000000", "4294967296", "999999999",
                     "1234567890", "-5", "+5", "5x", "x", "00", "65535", "65536", "\"3\""});
    };
    auto body = [&](int n, auto&& word) {
        std::string t = "{" + blank();
        for (int i = 0; i < n; ++i) t += word() + blank();
        return t + "}";
    };
    std::string text;
    for (int shape = 0; shape < 60; ++shape) {
        text += "Material { Identifier " + body(1, integer) + " Hue " + body(1, integer) + " Albedo " +
                body(1, real) + " Diffuse_color " + body(3, real) + " }\n";
        text += "Shape\n\t{\n\tVertex_list\n\t\t{\n\t\tCount " + body(1, integer) + "\n";
        // A body's lines: most in the writers' order, some shuffled.
        auto lines = [&](std::vector<std::string> fields, const std::string& indent) {
            if (random() % 4 == 0) std::shuffle(fields.begin(), fields.end(), random);
            std::string t;
            for (const auto& f : fields) t += indent + f + "\n";
            return t;
        };
        auto flag = [&] { return pick({"TRUE", "FALSE", "true", "False"}); };
        for (int v = 0; v < 12; ++v) {
            std::vector<std::string> fields;
            for (const char* tag : {"Point3D", "Normal3D", "Color"})
                if (random() % 3) fields.push_back((random() % 16 ? tag : pick({"POINT3D", "Normal3d"})) + (" " + body(3, real)));
            if (random() % 4 == 0) fields.push_back("Application_handle " + body(1, integer));
            text += "\t\tVertex\n\t\t\t{\n" + lines(fields, "\t\t\t") + "\t\t\t}\n";
        }
        text += "\t\t}\n\tFacet_list\n\t\t{\n\t\tCount " + body(1, integer) + "\n";
        for (int f = 0; f < 8; ++f) {
            std::vector<std::string> fields;
            if (random() % 4 == 0) fields.push_back("Identifier " + body(1, integer));
            if (random() % 3 == 0) fields.push_back(pick({"Is_doublesided", "Is_interior", "IS_INTERIOR"}) + " " + body(1, flag));
            fields.push_back("Front_material " + body(1, integer));
            if (random() % 2) fields.push_back("Back_material " + body(1, integer));
            if (random() % 4 == 0) fields.push_back("Application_handle " + body(1, integer));
            fields.push_back("Normal3D " + body(3, real));
            text += "\t\tFacet\n\t\t\t{\n" + lines(fields, "\t\t\t") + "\t\t\tVertex_data\n\t\t\t\t{\n";
            // The count most often in the writers' place; entries up to
            // two more than it, so that full lists drop some.
            const int entries = static_cast<int>(random() % 6);
            const bool counted = random() % 6 != 0;
            if (counted && random() % 8)
                text += "\t\t\t\tCount " + body(1, [&] {
                            return random() % 4 ? std::to_string(std::max(0, entries - 2 + static_cast<int>(random() % 5)))
                                                : pick({"0", "-1", "0x3", "07", "32768"});
                        }) + "\n";
            for (int i = 0; i < entries; ++i) {
                text += "\t\t\t\t";
                if (random() % 3)
                    text += "Vertex_info { Index { " + integer() + " } }";
                else
                    text += "Vertex_info" + blank() + "{" + blank() + pick({"Index", "INDEX", "index", "Count"}) +
                            blank() + body(1, integer) + blank() + "}";
                text += "\n";
            }
            if (counted && random() % 8 == 0) text += "\t\t\t\tCount " + body(1, integer) + "\n";
            text += "\t\t\t\t}\n\t\t\t}\n";
        }
        text += "\t\t}\n\t}\n";
    }
    const std::string fault = "Material { Hue \x01 }\n";
    IgnoreFindings ignore;
    for (std::size_t before = 0; before < 4000; before += 97) {
        SCOPED_TRACE(before);
        WriteFile(dir_ / "main.scn", std::string(before, ' ') + text + fault);
        scene::SceneReader fast, general;
        fast.SetWarningStream(nullptr);
        general.SetWarningStream(nullptr);
        general.SetDiagnostics(&ignore);
        // Without the fault at the end, to compare the scenes.
        WriteFile(dir_ / "whole.scn", std::string(before, ' ') + text);
        auto a = fast.ReadSceneFile(dir_ / "whole.scn");
        auto b = general.ReadSceneFile(dir_ / "whole.scn");
        ASSERT_TRUE(a && b) << fast.ReaderMessage() << general.ReaderMessage();
        ASSERT_EQ(a->shapes.size(), 60u);
        ASSERT_TRUE(NumberFields(*a) == NumberFields(*b));
        EXPECT_FALSE(fast.ReadSceneFile(dir_ / "main.scn"));
        EXPECT_FALSE(general.ReadSceneFile(dir_ / "main.scn"));
        ASSERT_EQ(fast.ReaderMessage(), general.ReaderMessage());
        ASSERT_NE(fast.ReaderMessage().find("non-printable"), std::string::npos) << fast.ReaderMessage();
    }
}

TEST_F(ReaderTest, WholeEntriesReadAsTheGeneralPath) {
    // Vertex and facet runs in the writers' layout, each case changed in
    // one place: where the reading is the same as before, where a full list
    // drops entries, and where the general path fails.  Each is read with
    // and without a listener, and must give the same fields, or the same
    // message with the same line.
    const std::string shape =
        "Shape\n\t{\n\tVertex_list\n\t\t{\n\t\tCount { 3 }\n"
        "\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { 48.625000 0.000000 -53.515625 }\n"
        "\t\t\tNormal3D { -0.625000 0.000000 -0.171875 }\n\t\t\tColor { 0.859375 0.640625 0.500000 }\n\t\t\t}\n"
        "\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { 60.937500 1.000000 55.109375 }\n\t\t\t}\n"
        "\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { -7.000000 2.500000 3.250000 }\n"
        "\t\t\tApplication_handle { 0x1F }\n\t\t\t}\n\t\t}\n"
        "\tFacet_list\n\t\t{\n\t\tCount { 3 }\n"
        "\t\tFacet\n\t\t\t{\n\t\t\tIs_doublesided { TRUE }\n\t\t\tFront_material { 1 }\n"
        "\t\t\tBack_material { 2 }\n\t\t\tNormal3D { 0.890625 0.250000 0.000000 }\n"
        "\t\t\tVertex_data\n\t\t\t\t{\n\t\t\t\tCount { 3 }\n\t\t\t\tVertex_info { Index { 0 } }\n"
        "\t\t\t\tVertex_info { Index { 1 } }\n\t\t\t\tVertex_info { Index { 2 } }\n\t\t\t\t}\n\t\t\t}\n"
        "\t\tFacet\n\t\t\t{\n\t\t\tIs_interior { FALSE }\n\t\t\tFront_material { 5 }\n"
        "\t\t\tNormal3D { 0.062500 0.312500 0.000000 }\n"
        "\t\t\tVertex_data\n\t\t\t\t{\n\t\t\t\tCount { 4 }\n\t\t\t\tVertex_info { Index { 2 } }\n"
        "\t\t\t\tVertex_info { Index { 1 } }\n\t\t\t\t}\n\t\t\t}\n"
        "\t\tFacet\n\t\t\t{\n\t\t\tApplication_handle { 77 }\n\t\t\tFront_material { 3 }\n"
        "\t\t\tBack_material { 3 }\n\t\t\t}\n\t\t}\n\t}\n";
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {
        {"", ""},
        {"Point3D { 48", "Point3DX { 48"},
        {"Point3D { 48", "Point3D{ 48"},
        {"Point3D { 48", "POINT3D { 48"},
        {"\t\tVertex\n\t\t\t{\n\t\t\tPoint3D { 60", "\t\tVertexes\n\t\t\t{\n\t\t\tPoint3D { 60"},
        {"Count { 3 }\n\t\tVertex", "Count { 2 }\n\t\tVertex"},
        {"Count { 3 }\n\t\tVertex", "Count { 0 }\n\t\tVertex"},
        {"Count { 3 }\n\t\tFacet", "Count { 1 }\n\t\tFacet"},
        {"Count { 3 }\n\t\tFacet", "Count { 07 }\n\t\tFacet"},
        {"Count { 3 }\n\t\t\t\tVertex_info", "Count { 2 }\n\t\t\t\tVertex_info"},
        {"Count { 3 }\n\t\t\t\tVertex_info", "Count { 0 }\n\t\t\t\tVertex_info"},
        {"Count { 3 }\n\t\t\t\tVertex_info", "Count { -3 }\n\t\t\t\tVertex_info"},
        {"Count { 3 }\n\t\t\t\tVertex_info", "Vertex_info"},
        {"Count { 4 }", "Count { 4 } Count { 1 }"},
        {"Index { 1 } }\n\t\t\t\t}\n\t\t\t}\n\t\tFacet", "Index { 1 } Index { 9 } }\n\t\t\t\t}\n\t\t\t}\n\t\tFacet"},
        {"Vertex_info { Index { 0 } }", "Vertex_info { }"},
        {"Vertex_info { Index { 0 } }", "Vertex_info\n{\tIndex\n{\n0\n}\n}"},
        {"{ TRUE }", "{ True }"},
        {"{ TRUE }", "{ TRUEX }"},
        {"{ TRUE }", "{ TRUE}"},
        {"{ FALSE }", "{ FALSE\n}"},
        {"Front_material { 1 }", "Front_material { 1 2 }"},
        {"Front_material { 1 }", "Front_material { 1 } Identifier { 8 }"},
        {"Front_material { 1 }", "Front_material { 1 } // note"},
        {"Front_material { 1 }", "Front_material { 1 } Front_material { 4 }"},
        {"Back_material { 2 }", ""},
        {"Normal3D { 0.890625 0.250000 0.000000 }", "Normal3D { 0.890625 0.250000 }"},
        {"Normal3D { 0.890625 0.250000 0.000000 }", "Normal3D { 1e2 -7 .5 }"},
        {"Normal3D { 0.890625 0.250000 0.000000 }", "Vertex_data { Count { 1 } }"},
        {"Normal3D { 0.062500", "Color { 0.062500"},
        {"\n", "\r\n"},
        {"\t\t\t}\n\t\t}\n\t}\n", "\t\t\t}\n\t\t}\n"},
        {"Application_handle { 77 }", "Application_handle { 77x }"},
    };
    IgnoreFindings ignore;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        std::string text = shape;
        if (*c.from) {
            const std::string from = c.from;
            for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += std::strlen(c.to))
                text.replace(at, from.size(), c.to);
        }
        for (const std::string& tail : {std::string(), std::string("Material { Hue \x01 }\n")}) {
            WriteFile(dir_ / "main.scn", text + tail);
            scene::SceneReader fast, general;
            fast.SetWarningStream(nullptr);
            general.SetWarningStream(nullptr);
            general.SetDiagnostics(&ignore);
            auto a = fast.ReadSceneFile(dir_ / "main.scn");
            auto b = general.ReadSceneFile(dir_ / "main.scn");
            ASSERT_EQ(!a, !b) << fast.ReaderMessage() << general.ReaderMessage();
            ASSERT_EQ(fast.ReaderMessage(), general.ReaderMessage());
            if (a) {
                ASSERT_TRUE(NumberFields(*a) == NumberFields(*b));
            }
        }
    }
    // The unchanged shape, field by field.
    WriteFile(dir_ / "main.scn", shape);
    scene::SceneReader reader;
    auto scene = reader.ReadSceneFile(dir_ / "main.scn");
    ASSERT_TRUE(scene) << reader.ReaderMessage();
    const scene::Shape& s = *scene->shapes.at(0);
    ASSERT_EQ(s.vertex_count, 3);
    EXPECT_EQ((*s.vertices)[0].color, (Float3{0.859375f, 0.640625f, 0.5f}));
    EXPECT_EQ((*s.vertices)[2].application_handle, 0x1Fu);
    ASSERT_EQ(s.facet_count, 3);
    const scene::Facet& f0 = (*s.facets)[0];
    EXPECT_EQ(f0.is_doublesided, 1);
    EXPECT_EQ(f0.back_material, 2);
    EXPECT_EQ(*f0.vertex_indices, (std::vector<scene::i16>{0, 1, 2}));
    const scene::Facet& f1 = (*s.facets)[1];
    EXPECT_EQ(f1.back_material, 5);
    EXPECT_EQ(f1.vertex_index_count, 4);
    EXPECT_EQ(*f1.vertex_indices, (std::vector<scene::i16>{2, 1, 0, 0}));
    EXPECT_EQ((*s.facets)[2].application_handle, 77u);
    EXPECT_FALSE((*s.facets)[2].vertex_indices);
}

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

TEST_F(ReaderTest, ReadErrorIsNoEndOfFile) {
    // A file that opens but cannot be read is not an empty scene: reading
    // this one fails at once with an I/O error.
    const std::string mem = "/proc/self/mem";
    if (!std::filesystem::exists(mem)) GTEST_SKIP() << mem << " is needed for a read error";
    const std::string eio = std::strerror(EIO);
    EXPECT_EQ(Failure("Include { " + mem + " }"), "could not read '" + mem + "': " + eio);
    Result r = ReadPath(mem);
    EXPECT_FALSE(r.scene);
    EXPECT_EQ(r.message, "could not read '" + mem + "': " + eio);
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
    EXPECT_EQ(Failure("Include { \"" + self + "\" }", "self.scn"),
              "could not open '" + self + "': too many included files");
    // INCLUDE bodies nested without end exhaust the reader, not the stack.
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "Include ";
    EXPECT_EQ(Failure(nested), "out of memory");
    // Each file includes the next twice: the read ends once 10000 files
    // have been opened, instead of after 2^30 of them.
    for (int i = 0; i < 30; ++i) {
        const std::string next = dir_ / std::string("m").append(std::to_string(i + 1)).append(".scn");
        WriteFile(dir_ / std::string("m").append(std::to_string(i)).append(".scn"),
                  "Include { \"" + next + "\" } Include { \"" + next + "\" }\n");
    }
    WriteFile(dir_ / "m30.scn", "Map { }\n");
    const std::string message = ReadPath(dir_ / "m0.scn").message;
    EXPECT_EQ(message.rfind("could not open '" + (dir_ / "m"), 0), 0u) << message;
    EXPECT_NE(message.find(".scn': too many included files"), std::string::npos) << message;
}

TEST_F(ReaderTest, LargeCountsCostNoMemoryUntilEntriesCome) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator touches what it reserves";
#endif
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "Shape { Vertex_list { Count { 32767 } Vertex { } } Facet_list { Count { 32767 } } }\n";
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    std::unique_ptr<SceneData> scene = Scene(text);
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->shapes[0]->vertex_count, 1);
    EXPECT_EQ(scene->shapes[0]->facet_count, 0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 60 * 1024);  // kB; full arrays take 700 MB
}

// ---------------------------------------------------------------- value readers

TEST_F(ReaderTest, IntegerReaders) {
    struct Case {
        std::string word;
        scene::i16 hue;        // 16-bit field
        scene::u32 handle;     // 32-bit field
    } cases[] = {
        {"12", 12, 12},
        {"+5", 5, 5},
        {"010", 8, 8},                        // octal
        {"08", 0, 0},                         // octal stops at the 8
        {"0x10", 16, 16},
        {"0X1f", 31, 31},
        {"0x1g", 1, 1},
        {"0x", 0, 0},                         // no hexadecimal digit: the 0 alone
        {"12abc", 12, 12},
        {"abc", 0, 0},
        {"70000", 4464, 70000},               // low 16 bits
        {"65535", -1, 65535},
        {"-1", -1, 4294967295u},              // wraps modulo 2^32
        {"-4294967295", 1, 1},
        {"4294967295", -1, 4294967295u},
        {"4294967296", -1, 4294967295u},      // saturates
        {"-4294967296", -1, 4294967295u},
        {"0x1FFFFFFFF", -1, 4294967295u},
        {"99999999999999999999999999", -1, 4294967295u},
    };
    for (const auto& c : cases) {
        auto s = Scene("Material { Hue { " + c.word + " } }  Material_table { Application_handle { " +
                       c.word + " } }");
        EXPECT_EQ(s->materials.at(0)->hue, c.hue) << c.word;
        EXPECT_EQ(s->material_tables.at(0)->application_handle, c.handle) << c.word;
    }
}

TEST_F(ReaderTest, RealReaders) {
    const float one_up = 1.0f + FLT_EPSILON;         // 1 + 2^-23
    const float two_up = 1.0f + 2 * FLT_EPSILON;     // 1 + 2^-22
    struct Case {
        std::string word;
        float plain;  // ALBEDO: straight to single precision, else keeps 0.5
        float wide;   // BOUNDING_BOX: through double precision, else 0
    } cases[] = {
        {"0.25", 0.25f, 0.25f},
        {"1e3", 1000, 1000},
        {".5e1", 5, 5},
        {"5.", 5, 5},
        {"-2.5e-1", -0.25f, -0.25f},
        {"+3", 3, 3},
        {"1e", 1, 1},
        {"1e+", 1, 1},
        {"1.5abc", 1.5f, 1.5f},
        {"0x10", 0, 0},                      // no hexadecimal reals
        {"abc", 0.5f, 0},
        {"inf", 0.5f, 0},
        {"nan", 0.5f, 0},
        {"-", 0.5f, 0},
        {".", 0.5f, 0},
        {"1e39", INFINITY, INFINITY},
        {"-1e39", -INFINITY, -INFINITY},
        {"1e-50", 0, 0},
        {"3.4028235e38", FLT_MAX, FLT_MAX},
        {"3.4028236e38", INFINITY, INFINITY},
        // Just below a halfway point: nearest single is below, yet the
        // nearest double is the halfway point itself, which rounds up.
        {"1.0000001788139343261718749", one_up, two_up},
    };
    for (const auto& c : cases) {
        auto s = Scene("Material { Albedo { " + c.word + " } } Shape { Bounding_box { " + c.word +
                       " 1 2 3 4 5 } }");
        EXPECT_EQ(s->materials.at(0)->albedo, c.plain) << c.word;
        EXPECT_EQ(s->shapes.at(0)->bounding_box[0], c.wide) << c.word;
    }
    // A value word keeps 99 characters and drops the 100th; from the 101st
    // on, the rest is the next word.
    const std::string cut = "1." + std::string(94, '0') + "e-45";  // 1e-4 when cut
    auto s = Scene("Material { Albedo { " + cut + " } Diffuse_color { 1 2 " + cut + " } }");
    EXPECT_EQ(s->materials.at(0)->albedo, 1e-4f);
    EXPECT_EQ(s->materials.at(0)->diffuse_color.z, 1e-4f);
    EXPECT_EQ(Failure("Material { Albedo { " + cut + "5 } }"), At(0, "missing }"));
    EXPECT_EQ(Failure("Material { Diffuse_color { 1 2 " + cut + "5 } }"), At(0, "missing }"));
}

TEST_F(ReaderTest, MultiWordValues) {
    auto s = Scene(
        "Material { Diffuse_color { 0.5 0.25 1 } Ambient_color { 2 abc 2 } }\n"
        "Shape { Bounding_box { -1 -2 -3 1 2 3 } }\n"
        "Object { Scaled_by { 2 abc 2 } Rotation { 0 90 abc } }\n");
    EXPECT_EQ(s->materials[0]->diffuse_color, (Float3{0.5f, 0.25f, 1}));
    EXPECT_EQ(s->materials[0]->ambient_color, (Float3{2, 0, 2}));
    const float* box = s->shapes[0]->bounding_box;
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{-1, -2, -3, 1, 2, 3}));
    EXPECT_EQ(s->objects[0]->scale, (Float3{2, 1, 2}));  // the bad component keeps its default
    EXPECT_EQ(s->objects[0]->rotation, (Float3{0, 90, 0}));
    EXPECT_EQ(Failure("Shape { Bounding_box { 1 2 3 4 5 } Name { x } }"), At(0, "missing }"));
    EXPECT_EQ(Failure("Object { Rotation { 1 2 3 4 } }"), At(0, "missing }"));
    // Too few words: the brace is taken as the last one, which converts the
    // word before it again; an INCLUDE among the words is carried out.
    EXPECT_EQ(Scene("Material { Diffuse_color { 0.5 0.25 } } }")->materials[0]->diffuse_color,
              (Float3{0.5f, 0.25f, 0.25f}));
    EXPECT_EQ(Failure("Material { Diffuse_color { 1 include 2 } }"), At(0, "missing {"));
    EXPECT_EQ(Failure("Material { Albedo { INCLUDE } }"), At(0, "missing {"));
}

TEST_F(ReaderTest, FlagsEnumsAndTexts) {
    auto s = Scene(
        "Shape { Is_convex { true } } Shape { Is_convex { TRUE } Is_convex { False } }\n"
        "Material { Rendering_mode { gouraud } Name { \"two words\" } Name { second } }\n"
        "Material { Rendering_mode { WIREFRAME } } Material { Rendering_mode { Phong } }\n"
        "Light { Type { spot } } Camera { Projection_type { parallel } }\n");
    EXPECT_EQ(s->shapes[0]->is_convex, 1);
    EXPECT_EQ(s->shapes[1]->is_convex, 0);
    EXPECT_EQ(s->materials[0]->rendering_mode, scene::kGouraud);
    EXPECT_EQ(*s->materials[0]->name, "second");  // a later text replaces the first
    EXPECT_EQ(s->materials[1]->rendering_mode, scene::kWireframe);
    EXPECT_EQ(s->materials[2]->rendering_mode, scene::kPhong);
    EXPECT_EQ(s->lights[0]->type, scene::kSpot);
    EXPECT_EQ(s->cameras[0]->projection_type, scene::kParallel);
}

// ---------------------------------------------------------------- counted lists

TEST_F(ReaderTest, CountedListRules) {
    struct Case {
        std::string body;
        scene::i16 count;
        std::vector<float> colors;  // red of each element the array holds
    } cases[] = {
        {"Count { 3 } E{1} E{2} E{3} E{4} E{5}", 3, {1, 2, 3}},  // extra entries skipped
        {"E{1} E{2}", 1, {1}},                                   // no COUNT: one entry
        {"Count { 0 } E{1} E{2}", 1, {1}},                       // COUNT 0: as if none
        {"Count { 2 } E{1}", 2, {1, 0}},
        {"Count { -2 } E{1} E{2}", -2, {}},                      // no entry is stored
        {"E{1} E{2} Count { 2 } E{3}", 2, {3, 0}},               // a late COUNT starts afresh
        {"Count { 010 } ", 8, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (auto c : cases) {
        std::string body = c.body;
        for (std::size_t at; (at = body.find("E{")) != std::string::npos;) {
            std::size_t end = body.find('}', at);
            std::string n = body.substr(at + 2, end - at - 2);
            body.replace(at, end - at + 1, "Color_entry { " + n + " 0 0 }");
        }
        auto s = Scene("Palette { Color_table { " + body + " } }");
        const scene::Palette& p = *s->palette;
        EXPECT_EQ(p.color_count, c.count) << c.body;
        ASSERT_TRUE(p.colors) << c.body;
        std::vector<float> reds;
        for (const Float3& color : *p.colors) reds.push_back(color.x);
        EXPECT_EQ(reds, c.colors) << c.body;
    }
}

TEST_F(ReaderTest, PaletteTables) {
    std::string text = "Palette { Color_table { Count { 256 }\n";
    for (int i = 0; i < 256; ++i)
        text += "Color_entry { " + std::to_string(i) + " 0.5 1 }\n";
    text += "} Hue_table { Count { 16 }\n";
    for (int i = 0; i < 16; ++i)
        text += "Hue_entry { " + std::to_string(16 * i) + " " + std::to_string(16 * i + 15) + " }\n";
    text += "} }";
    auto s = Scene(text);
    const scene::Palette& p = *s->palette;
    EXPECT_EQ(p.color_count, 256);
    EXPECT_EQ((*p.colors)[255], (Float3{255, 0.5f, 1}));
    EXPECT_EQ(p.hue_count, 16);
    EXPECT_EQ((*p.hues)[2].first_index, 32);
    EXPECT_EQ((*p.hues)[2].last_index, 47);
    EXPECT_EQ((*p.hues)[15].last_index, 255);

    s = Scene("Palette { Hue_table { Count { 4 } Hue_entry { 2.9 -1.5 }\n"
              "Hue_entry { 70000.7 abc } Hue_entry { -70000 65535.9 } } }");
    const auto& hues = *s->palette->hues;
    EXPECT_EQ(s->palette->hue_count, 4);
    EXPECT_EQ(hues.size(), 4u);
    EXPECT_EQ(hues[0].first_index, 2);  // truncated toward zero
    EXPECT_EQ(hues[0].last_index, -1);
    EXPECT_EQ(hues[1].first_index, 4464);  // low 16 bits
    EXPECT_EQ(hues[1].last_index, 0);
    EXPECT_EQ(hues[2].first_index, -4464);
    EXPECT_EQ(hues[2].last_index, -1);  // 65535.9 is 65535.898 in single precision

    // A second palette replaces the first.
    s = Scene("Palette { Color_table { Color_entry { 1 1 1 } } } Palette { }");
    EXPECT_EQ(s->palette->color_count, 0);
    EXPECT_FALSE(s->palette->colors);
}

// Builds VERTEX entries whose point x is each number in `xs`.
std::string Vertices(std::initializer_list<int> xs) {
    std::string text;
    for (int x : xs) text += " Vertex { Point3d { " + std::to_string(x) + " 0 0 } }";
    return text;
}

TEST_F(ReaderTest, VertexListCounts) {
    struct Case {
        std::string body;
        scene::i16 count;
        std::vector<float> xs;  // the first `count` vertices
    } cases[] = {
        {"Count { 4 }" + Vertices({1, 2, 3}), 3, {1, 2, 3}},
        {"Count { 4 }" + Vertices({1, 2, 3, 4, 5, 6}), 4, {1, 2, 3, 4}},
        {Vertices({1, 2, 3}), 1, {1}},
        {"Count { -3 }" + Vertices({1}), 0, {}},
        // A late COUNT keeps the entry index; the elements before it are empty vertices.
        {"Count { 2 }" + Vertices({1, 2}) + " Count { 5 }" + Vertices({3}), 3, {0, 0, 3}},
        // The count never exceeds the array it describes.
        {"Count { 2 }" + Vertices({1, 2}) + " Count { 1 }" + Vertices({3}), 1, {0}},
        {"Count { 2 }" + Vertices({1, 2}) + " Count { -1 }", 0, {}},
    };
    for (const auto& c : cases) {
        auto s = Scene("Shape { Vertex_list { " + c.body + " } }");
        const scene::Shape& shape = *s->shapes.at(0);
        ASSERT_EQ(shape.vertex_count, c.count) << c.body;
        std::vector<float> xs;
        for (int i = 0; i < shape.vertex_count; ++i) xs.push_back((*shape.vertices)[i].point.x);
        EXPECT_EQ(xs, c.xs) << c.body;
    }

    // A second list overwrites from the start and sets the count it read.
    auto s = Scene("Shape { Vertex_list { Count { 5 }" + Vertices({1, 2, 3, 4, 5}) +
                   " } Vertex_list {" + Vertices({7, 8}) + " } }");
    const scene::Shape& shape = *s->shapes[0];
    EXPECT_EQ(shape.vertex_count, 2);
    EXPECT_EQ((*shape.vertices)[0].point.x, 7);
    EXPECT_EQ((*shape.vertices)[1].point.x, 8);
}

TEST_F(ReaderTest, FacetListKeepsReferencedFacets) {
    auto s = Scene(
        "Shape { Facet_list { Count { 1 } Facet { Identifier { 9 } Front_material { 4 } }\n"
        "  Count { 2 } Facet { Back_material { 3 } } } }\n"
        "Object { Facet_behind { 9 } }");
    const scene::Shape& shape = *s->shapes[0];
    ASSERT_EQ(shape.facet_count, 2);
    // The facet the late COUNT left without an entry reads as an empty FACET body.
    EXPECT_EQ((*shape.facets)[0].front_material, 0);
    EXPECT_EQ((*shape.facets)[0].back_material, 0);
    EXPECT_EQ((*shape.facets)[1].back_material, 3);
    // The registered facet lives on in the replaced array.
    const scene::Facet* behind = s->objects[0]->facet_behind;
    ASSERT_TRUE(behind);
    EXPECT_NE(behind, &(*shape.facets)[0]);
    EXPECT_EQ(behind->front_material, 4);
    EXPECT_EQ(behind->reference_count, 1);
}

// Facets held on to after a later COUNT replaced their array.
std::size_t RetainedFacets(const SceneData& s) {
    std::size_t n = 0;
    for (const auto& array : s.RetiredFacets()) n += array.size();
    return n;
}

TEST_F(ReaderTest, ReplacedFacetArraysKeepOnlyWhatCanBeReferred) {
    // Repeated COUNTs must not pile up whole arrays nobody can refer to.
    std::string counts;
    for (int i = 0; i < 50; ++i) counts += "Count { 1000 } ";
    auto s = Scene("Shape { Facet_list { " + counts + "} }");
    EXPECT_EQ(RetainedFacets(*s), 0u);
    EXPECT_EQ(s->shapes[0]->facet_count, 0);

    std::string registered;
    for (int i = 0; i < 50; ++i) registered += "Facet { Identifier { 1 } } Count { 1000 } ";
    s = Scene("Shape { Facet_list { " + registered + "} }");
    EXPECT_LE(RetainedFacets(*s), 50u);

    // A facet reached only through a kept facet's BASE_FACET is kept too,
    // although its identifier was taken over by a later facet.
    s = Scene(
        "Shape { Facet_list { Count { 3 } Facet { Identifier { 1 } Front_material { 7 } }\n"
        "  Facet { Base_facet { 1 } Identifier { 2 } } Facet { Identifier { 1 } Front_material { 8 } }\n"
        "  Count { 5 } } }\n"
        "Object { Facet_behind { 2 } } Object { Facet_behind { 1 } }\n");
    const scene::Facet* second = s->objects[0]->facet_behind;
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->base_facet);
    EXPECT_EQ(second->base_facet->front_material, 7);
    EXPECT_EQ(second->base_facet->reference_count, 1);
    EXPECT_EQ(second->reference_count, 1);
    ASSERT_TRUE(s->objects[1]->facet_behind);
    EXPECT_EQ(s->objects[1]->facet_behind->front_material, 8);
    EXPECT_EQ(RetainedFacets(*s), 3u);
}

TEST_F(ReaderTest, FacetBodies) {
    struct Case {
        std::string body;
        scene::i16 front, back;
    } cases[] = {
        {"", 0, 0},
        {"Front_material { 2 }", 2, 2},
        {"Back_material { 2 }", 0, 2},
        {"Back_material { -1 } Front_material { 5 }", 5, 5},
        {"Front_material { 3 } Back_material { 7 }", 3, 7},
    };
    for (const auto& c : cases) {
        auto s = Scene("Shape { Facet_list { Facet { " + c.body + " } } }");
        const scene::Facet& f = (*s->shapes[0]->facets)[0];
        EXPECT_EQ(f.front_material, c.front) << c.body;
        EXPECT_EQ(f.back_material, c.back) << c.body;
    }

    auto s = Scene(
        "Shape { Facet_list { Count { 2 }\n"
        "  Facet { Identifier { 0x10 } Application_handle { 5 } Normal3d { 0 0 1 }\n"
        "    Is_doublesided { TRUE } Is_interior { TRUE }\n"
        "    Vertex_data { Count { 4 } Vertex_info { Index { 1 } } Vertex_info { Index { 2 } }\n"
        "      Vertex_info { } } }\n"
        "  Facet { Base_facet { 16 } Vertex_data { Vertex_info { Index { 5 } } Vertex_info { Index { 6 } } } }\n"
        "} }");
    const auto& facets = *s->shapes[0]->facets;
    const scene::Facet& f = facets[0];
    EXPECT_EQ(f.identifier, 16u);
    EXPECT_EQ(f.application_handle, 5u);
    EXPECT_EQ(f.normal, (Float3{0, 0, 1}));
    EXPECT_EQ(f.is_doublesided, 1);
    EXPECT_EQ(f.is_interior, 1);
    EXPECT_EQ(f.vertex_index_count, 4);  // the count read, not the entries
    EXPECT_EQ(*f.vertex_indices, (std::vector<scene::i16>{1, 2, 0, 0}));  // no INDEX gives 0
    EXPECT_EQ(f.reference_count, 1);
    EXPECT_EQ(facets[1].base_facet, &f);
    EXPECT_EQ(facets[1].vertex_index_count, 1);
    EXPECT_EQ(*facets[1].vertex_indices, (std::vector<scene::i16>{5}));
}

TEST_F(ReaderTest, MaterialTableEntries) {
    auto s = Scene(
        "Material { Identifier { 1 } } Material { Identifier { 2 } }\n"
        "Material_table { Count { 3 } Material_reference { 2 } Material_reference { 1 } }\n"
        "Material_table { Material_reference { 1 } Material_reference { 2 } }\n"
        "Material_table { Count { 3 } Material_reference { 7 } Material_reference { 3 } }\n"
        "Material { Identifier { 3 } }\n"
        "Material_table { Count { 2 } Material_reference { 1 } Material_reference { 1 }\n"
        "  Count { -1 } Material_reference { 2 } }\n");
    const auto& m = s->materials;
    const auto& t = s->material_tables;
    EXPECT_EQ(t[0]->count, 3);
    EXPECT_EQ(*t[0]->materials, (std::vector<scene::Material*>{m[1].get(), m[0].get(), nullptr}));
    EXPECT_EQ(t[1]->count, 1);
    EXPECT_EQ(*t[1]->materials, (std::vector<scene::Material*>{m[0].get()}));
    // Unknown and later identifiers give null entries.
    EXPECT_EQ(*t[2]->materials, (std::vector<scene::Material*>{nullptr, nullptr, nullptr}));
    // A count that is not above 0 keeps the array and the index.
    EXPECT_EQ(t[3]->count, -1);
    EXPECT_EQ(*t[3]->materials, (std::vector<scene::Material*>{m[0].get(), m[0].get()}));
}

// ---------------------------------------------------------------- block parsers

TEST_F(ReaderTest, MapAndMaterialBlocks) {
    auto s = Scene(
        "Map { Name { wood } Filename { \"wood.bmp\" } }\n"
        "Material { Name { m } }\n"
        "Material { Identifier { 4 } Rendering_mode { UNLIT } Hue { 3 } Albedo { 0.75 }\n"
        "  Diffuse_color { 1 2 3 } Ambient_color { 4 5 6 } Transparency_color { 7 8 9 }\n"
        "  Specular_color { 10 11 12 } Specular_exponent { 13 } Refractive_index { 14 }\n"
        "  Texture_map { Name { wood } Filename { x.bmp } } Bump_map { junk { x } Name { b } }\n"
        "  Opacity_map { Name { o } } Reflection_map { Name { r } }\n"
        "  Reflection_blur { 15 } Transparency_falloff { 16 } }\n");
    EXPECT_EQ(*s->maps[0]->name, "wood");
    EXPECT_EQ(*s->maps[0]->filename, "wood.bmp");

    const scene::Material& d = *s->materials[0];
    EXPECT_EQ(d.rendering_mode, scene::kFlat);
    EXPECT_EQ(d.hue, -1);
    EXPECT_EQ(d.albedo, 0.5f);
    EXPECT_EQ(d.diffuse_color, Float3{});
    EXPECT_EQ(d.identifier, 0u);
    EXPECT_FALSE(d.texture_map);

    const scene::Material& m = *s->materials[1];
    EXPECT_EQ(m.identifier, 4u);
    EXPECT_EQ(m.rendering_mode, scene::kUnlit);
    EXPECT_EQ(m.hue, 3);
    EXPECT_EQ(m.albedo, 0.75f);
    EXPECT_EQ(m.diffuse_color, (Float3{1, 2, 3}));
    EXPECT_EQ(m.ambient_color, (Float3{4, 5, 6}));
    EXPECT_EQ(m.transparency_color, (Float3{7, 8, 9}));
    EXPECT_EQ(m.specular_color, (Float3{10, 11, 12}));
    EXPECT_EQ(m.specular_exponent, 13);
    EXPECT_EQ(m.refractive_index, 14);
    EXPECT_EQ(*m.texture_map, "wood");
    EXPECT_EQ(*m.bump_map, "b");  // in a map body even a word that is no tag has a body
    EXPECT_EQ(*m.opacity_map, "o");
    EXPECT_EQ(*m.reflection_map, "r");
    EXPECT_EQ(m.reflection_blur, 15);
    EXPECT_EQ(m.transparency_falloff, 16);

    EXPECT_EQ(Failure("Material { Opacity_map { junk Name { o } } }"), At(0, "missing {"));
}

TEST_F(ReaderTest, ShapeBlock) {
    auto s = Scene(
        "Material_table { Identifier { 3 } }\n"
        "Shape { Identifier { 1 } }\n"
        "Shape { Lod_replaces { 2 } Identifier { 2 } Name { s } Application_handle { 0xAB }\n"
        "  Lod_size { 2.5 } Lod_replaces { 1 } Is_convex { TRUE } Uses_material_table { 3 }\n"
        "  Vertex_list { Vertex { Point3d { 1 2 3 } Normal3d { 0 1 0 } Color { 1 0 1 }\n"
        "    Application_handle { 6 } } } }\n"
        "Shape { Identifier { 3 } Lod_replaces { 3 } Uses_material_table { 4 } }\n"
        "Material_table { Identifier { 4 } }\n");
    const scene::Shape& s2 = *s->shapes[1];
    EXPECT_EQ(*s2.name, "s");
    EXPECT_EQ(s2.identifier, 2u);
    EXPECT_EQ(s2.application_handle, 0xABu);
    EXPECT_EQ(s2.lod_size, 2.5f);
    EXPECT_EQ(s2.lod_replaces, s->shapes[0].get());  // the second LOD_REPLACES holds
    EXPECT_EQ(s->shapes[0]->reference_count, 0);       // and does not count
    EXPECT_EQ(s2.is_convex, 1);
    EXPECT_EQ(s2.material_table, s->material_tables[0].get());
    EXPECT_EQ(s->material_tables[0]->reference_count, 1);
    const scene::Vertex& v = (*s2.vertices)[0];
    EXPECT_EQ(v.point, (Float3{1, 2, 3}));
    EXPECT_EQ(v.normal, (Float3{0, 1, 0}));
    EXPECT_EQ(v.color, (Float3{1, 0, 1}));
    EXPECT_EQ(v.application_handle, 6u);
    // Given after its own IDENTIFIER, LOD_REPLACES names the shape itself.
    EXPECT_EQ(s->shapes[2]->lod_replaces, s->shapes[2].get());
    // A table defined later does not resolve.
    EXPECT_EQ(s->shapes[2]->material_table, nullptr);
    EXPECT_EQ(s->material_tables[1]->reference_count, 0);
}

TEST_F(ReaderTest, ObjectBlock) {
    auto s = Scene(
        "Material_table { Identifier { 5 } } Shape { Identifier { 6 } Facet_list { Facet { Identifier { 7 } } } }\n"
        "Object { }\n"
        "Object { Identifier { 1 } Attached_to { 1 } Name { o } Application_handle { 9 }\n"
        "  Instance_of_shape { 6 } Uses_material_table { 5 } Scaled_by { 2 2 2 } Location { 1 2 3 }\n"
        "  Rotation { 10 20 30 } Contained_within { 1 } Is_invisible { TRUE } Layer { 4 }\n"
        "  Text { \"hello there\" } Facet_behind { 7 } }\n");
    const scene::SceneObject& d = *s->objects[0];
    EXPECT_EQ(d.scale, (Float3{1, 1, 1}));
    EXPECT_EQ(d.location, Float3{});
    EXPECT_EQ(d.shape, nullptr);
    EXPECT_EQ(scene::ObjectMaterial(d, 0), nullptr);

    const scene::SceneObject& o = *s->objects[1];
    EXPECT_EQ(*o.name, "o");
    EXPECT_EQ(o.identifier, 1u);
    EXPECT_EQ(o.application_handle, 9u);
    EXPECT_EQ(o.shape, s->shapes[0].get());
    EXPECT_EQ(o.material_table, s->material_tables[0].get());
    EXPECT_EQ(o.scale, (Float3{2, 2, 2}));
    EXPECT_EQ(o.location, (Float3{1, 2, 3}));
    EXPECT_EQ(o.rotation, (Float3{10, 20, 30}));
    EXPECT_EQ(o.attached_to, &o);  // after its own IDENTIFIER it names itself
    EXPECT_EQ(o.contained_within, &o);
    EXPECT_EQ(o.reference_count, 2);
    EXPECT_EQ(o.is_invisible, 1);
    EXPECT_EQ(o.layer, 4);
    EXPECT_EQ(*o.text, "hello there");
    EXPECT_EQ(o.facet_behind, &(*s->shapes[0]->facets)[0]);
    EXPECT_EQ(o.facet_behind->reference_count, 1);
    EXPECT_EQ(s->shapes[0]->reference_count, 1);
    EXPECT_EQ(s->material_tables[0]->reference_count, 1);
}

TEST_F(ReaderTest, LightCameraAndSoundBlocks) {
    auto s = Scene(
        "Object { Identifier { 1 } }\n"
        "Light { } Camera { } Sound { }\n"
        "Light { Identifier { 1 } Name { l } Application_handle { 2 } Type { POINT }\n"
        "  Associated_with { 1 } Color { 1 1 0 } Hotspot { 10 } Falloff { 20 } Is_on { FALSE }\n"
        "  Casts_shadows { TRUE } }\n"
        "Camera { Name { c } Application_handle { 3 } Field_of_view { 60 } Aspect_ratio { 1.5 }\n"
        "  Projection_type { PARALLEL } Associated_with { 1 } }\n"
        "Sound { Name { s } Application_handle { 4 } Associated_with { 1 } Is_on { FALSE }\n"
        "  Volume { 0.25 } Sample_name { \"bell.wav\" } }\n");
    const scene::Light& dl = *s->lights[0];
    EXPECT_EQ(dl.type, scene::kDirectional);
    EXPECT_EQ(dl.is_on, 1);
    EXPECT_EQ(dl.casts_shadows, 0);
    const scene::Camera& dc = *s->cameras[0];
    EXPECT_EQ(dc.field_of_view, 45.0f);
    EXPECT_EQ(dc.aspect_ratio, 1.33f);
    EXPECT_EQ(dc.projection_type, scene::kPerspective);
    EXPECT_EQ(s->sounds[0]->is_on, 1);
    EXPECT_EQ(s->sounds[0]->volume, 1.0f);

    const scene::SceneObject* object = s->objects[0].get();
    const scene::Light& l = *s->lights[1];
    EXPECT_EQ(*l.name, "l");
    EXPECT_EQ(l.application_handle, 2u);
    EXPECT_EQ(l.type, scene::kPoint);
    EXPECT_EQ(l.associated_with, object);
    EXPECT_EQ(l.color, (Float3{1, 1, 0}));
    EXPECT_EQ(l.hotspot, 10);
    EXPECT_EQ(l.falloff, 20);
    EXPECT_EQ(l.is_on, 0);
    EXPECT_EQ(l.casts_shadows, 1);
    const scene::Camera& c = *s->cameras[1];
    EXPECT_EQ(*c.name, "c");
    EXPECT_EQ(c.application_handle, 3u);
    EXPECT_EQ(c.field_of_view, 60);
    EXPECT_EQ(c.aspect_ratio, 1.5f);
    EXPECT_EQ(c.projection_type, scene::kParallel);
    EXPECT_EQ(c.associated_with, object);
    const scene::Sound& so = *s->sounds[1];
    EXPECT_EQ(*so.name, "s");
    EXPECT_EQ(so.application_handle, 4u);
    EXPECT_EQ(so.associated_with, object);
    EXPECT_EQ(so.is_on, 0);
    EXPECT_EQ(so.volume, 0.25f);
    EXPECT_EQ(*so.sample_name, "bell.wav");
    EXPECT_EQ(object->reference_count, 3);
}

TEST_F(ReaderTest, WorldBlocks) {
    EXPECT_FALSE(Scene("Map { }")->world_attributes);
    auto s = Scene("World_attributes { }");
    ASSERT_TRUE(s->world_attributes);
    EXPECT_EQ(s->world_attributes->has_horizon, 1);
    EXPECT_EQ(s->world_attributes->scale, 1.0f);

    s = Scene(
        "World_attributes { Scale { 2 } Fog_color { 1 1 1 } Gravity_vector { 0 -1 0 }\n"
        "  Ambient_light { 1 2 3 } Sky_color { 4 5 6 } Ground_color { 7 8 9 } }\n"
        "World_attributes { Fog_color { 0.5 0.5 0.5 } Has_horizon { FALSE } }\n"
        "World_information { Title { first } Created_by { Person { ann } Date { 1994-01-02 10:11:12 }\n"
        "  Comment { \"a comment\" } } Comment { skipped } Copyright_message { \"(c) us\" } }\n"
        "World_information { Modified_by { Person { bob } } Created_by { Person { cy } }\n"
        "  Usage_restrictions { none } Title { second } }\n");
    const scene::WorldAttributes& w = *s->world_attributes;
    EXPECT_EQ(w.scale, 2);
    EXPECT_EQ(w.fog_color, (Float3{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(w.gravity_vector, (Float3{0, -1, 0}));
    EXPECT_EQ(w.ambient_light, (Float3{1, 2, 3}));
    EXPECT_EQ(w.sky_color, (Float3{4, 5, 6}));
    EXPECT_EQ(w.ground_color, (Float3{7, 8, 9}));
    EXPECT_EQ(w.has_horizon, 0);
    EXPECT_EQ(*s->title, "second");
    EXPECT_EQ(*s->copyright_message, "(c) us");
    EXPECT_EQ(*s->usage_restrictions, "none");
    ASSERT_EQ(s->created_by.size(), 2u);
    EXPECT_EQ(*s->created_by[0]->person, "ann");
    EXPECT_EQ(*s->created_by[0]->date, "1994-01-02");
    EXPECT_EQ(*s->created_by[0]->time, "10:11:12");
    EXPECT_EQ(*s->created_by[0]->comment, "a comment");
    EXPECT_EQ(*s->created_by[1]->person, "cy");
    ASSERT_EQ(s->modified_by.size(), 1u);
    EXPECT_EQ(*s->modified_by[0]->person, "bob");
    EXPECT_FALSE(s->modified_by[0]->date);

    // DATE words may hold up to 999 characters.
    const std::string long_word(999, 'd');
    s = Scene("World_information { Created_by { Date { " + long_word + " \"\" } } }");
    EXPECT_EQ(*s->created_by[0]->date, long_word);
    EXPECT_EQ(*s->created_by[0]->time, "");

    EXPECT_EQ(Failure("World_information { Created_by { Date { a b c } } }"), At(0, "missing }"));
    EXPECT_EQ(Failure("World_information { Usage_restriction { x } }"), At(0, "missing {"));
    EXPECT_EQ(Failure("World_attributes { Has_horizon { 1 } }"), At(0, "value must be TRUE or FALSE"));
}

// ---------------------------------------------------------------- identifiers

TEST_F(ReaderTest, IdentifiersResolveBackwardsLatestWins) {
    auto s = Scene(
        "Object { Attached_to { 2 } }\n"                             // 0: names a later object
        "Object { Identifier { 2 } }\n"                              // 1
        "Object { Attached_to { 3 } Identifier { 3 } }\n"            // 2: its own, too early
        "Object { Attached_to { 2 } Contained_within { 2 } }\n"      // 3
        "Object { Identifier { 2 } Identifier { 4 } }\n"             // 4: registered under both
        "Object { Attached_to { 2 } Contained_within { 4 } }\n"      // 5
        "Object { Attached_to { 0 } Instance_of_shape { 0 } }\n"     // 6: 0 is not registered
        "Object { Attached_to { 1 } Attached_to { 4 } }\n"           // 7: both count, the second holds
        "Light { Identifier { 8 } } Object { Attached_to { 8 } }\n"  // 8: lights are not registered
        "Shape { Facet_list { Facet { Base_facet { 5 } } Facet { Identifier { 5 } } } }\n");
    const auto& o = s->objects;
    EXPECT_EQ(o[0]->attached_to, nullptr);
    EXPECT_EQ(o[2]->attached_to, nullptr);
    EXPECT_EQ(o[3]->attached_to, o[1].get());
    EXPECT_EQ(o[3]->contained_within, o[1].get());
    EXPECT_EQ(o[4]->identifier, 4u);
    EXPECT_EQ(o[5]->attached_to, o[4].get());
    EXPECT_EQ(o[5]->contained_within, o[4].get());
    EXPECT_EQ(o[6]->attached_to, nullptr);
    EXPECT_EQ(o[6]->shape, nullptr);
    EXPECT_EQ(o[7]->attached_to, o[4].get());
    EXPECT_EQ(o[8]->attached_to, nullptr);
    EXPECT_EQ(o[1]->reference_count, 2);
    EXPECT_EQ(o[4]->reference_count, 3);
    EXPECT_EQ((*s->shapes[0]->facets)[0].base_facet, nullptr);  // a later facet of the same list
}

TEST_F(ReaderTest, ReferenceCountStaysAboveZero) {
    std::string text = "Shape { Identifier { 1 } }\n";
    for (int i = 0; i < 65536; ++i) text += "Object { Instance_of_shape { 1 } }\n";
    auto s = Scene(text);
    EXPECT_EQ(s->shapes[0]->reference_count, 32767);
}

TEST_F(ReaderTest, IdentifiersChosenToCollideDoNotSlowTheRead) {
    // Multiples of the bucket count that a plain hash table of this many
    // entries has would all share one bucket, and every lookup would walk them.
    constexpr std::uint32_t kObjects = 15000;
    std::unordered_map<std::uint32_t, int> plain;
    for (std::uint32_t i = 0; i < kObjects; ++i) plain[i] = 0;
    const std::uint64_t buckets = plain.bucket_count();
    auto scene_of = [&](auto id_of) {
        std::string text;
        for (std::uint32_t i = 0; i < kObjects; ++i)
            text += "Object { Identifier { " + std::to_string(id_of(i)) + " } }\n";
        for (std::uint32_t i = 0; i < 10000; ++i)
            text += "Object { Attached_to { " + std::to_string(id_of(kObjects - 1)) + " } }\n";
        return text;
    };
    auto seconds = [&](const std::string& text) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(Read(text).scene);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    ASSERT_LT((kObjects + 1) * buckets, 1ull << 32);
    const double colliding = seconds(scene_of([&](std::uint32_t i) { return (i + 1) * buckets; }));
    const double spread = seconds(scene_of([](std::uint32_t i) { return i + 1; }));
    EXPECT_LT(colliding, 4 * spread + 1.0) << colliding << " s against " << spread << " s";
}

TEST(IdentifierMap, MatchesAStandardMapThroughGrowth) {
    // Registrations (new and repeated identifiers, the extremes among them)
    // and lookups of present and absent ones, checked against a standard
    // map while the table grows from empty through many sizes.
    scene::IdentifierMap<int> map(0, scene::IdentifierHash{12345});
    std::unordered_map<std::uint32_t, int*> model;
    std::vector<int> records(4096);
    std::mt19937 random(7);
    EXPECT_EQ(map.find(0), map.end());
    const std::uint32_t extremes[] = {0, 1, 0xFFFFFFFFu, 0x80000000u};
    for (int step = 0; step < 200000; ++step) {
        std::uint32_t id = random() % 4 == 0 ? extremes[random() % 4]
                           : random() % 2    ? std::uint32_t(random() % 60000)
                                             : std::uint32_t(random());
        if (random() % 3 == 0) {
            int* record = &records[random() % records.size()];
            map[id] = record;
            model[id] = record;
        }
        auto found = map.find(id);
        auto expected = model.find(id);
        ASSERT_EQ(found == map.end(), expected == model.end()) << id;
        if (found != map.end()) {
            ASSERT_EQ(found->first, id);
            ASSERT_EQ(found->second, expected->second);
        }
    }
    for (const auto& [id, record] : model) ASSERT_EQ(map.find(id)->second, record);
}

}  // namespace
