// Texts that hold any byte, through all three programs: scene texts must
// read back as stored, world files must keep their statements, and a
// world whose names hold any byte must make it through the whole chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli_util.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"

namespace {

using namespace scene;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

std::string Bytes(int first, int last) {
    std::string s;
    for (int c = first; c <= last; ++c) s.push_back(static_cast<char>(c));
    return s;
}

struct Hostile {
    const char* label;
    std::string text;
};

const std::vector<Hostile>& HostileTexts() {
    static const std::vector<Hostile> texts = {
        {"quotes", "say \"hi\" \"\""},
        {"backslashes", "C:\\dir\\ \\n \\\\"},
        {"slashes", "http://host//a///b/"},
        {"block comment", "/* not a comment */ */"},
        {"structure", "x\" } } Object { Name { \"y"},
        {"braces", "{}{ }"},
        {"line ends", "one\ntwo\r\nthree\rfour\n"},
        {"tabs and backspace", "\tcol\tumn\b"},
        {"bytes 1 to 31", Bytes(1, 31)},
        {"bytes 127 to 255", Bytes(127, 255)},
        {"latin and utf-8", "caf\xE9 caf\xC3\xA9"},
        {"empty", ""},
        {"99 characters", std::string(49, '"') + std::string(50, '/')},
        {"100 characters", std::string(100, '\\')},
    };
    return texts;
}

// What a text reads back as: the reader keeps at most `limit` characters,
// and Ctrl-Z, which ends a text file wherever it stands, is written `?`.
std::string Kept(std::string text, std::size_t limit = 99) {
    for (char& c : text)
        if (c == 0x1A) c = '?';
    return text.substr(0, limit);
}

template <typename T>
T& Add(List<T>& list) {
    list.push_back(std::make_unique<T>());
    return *list.back();
}

// Every kind of text field there is, in one fixed order, with the most
// characters the reader keeps of each.
void EachText(SceneData& s, const std::function<void(Text&, std::size_t)>& visit) {
    const std::size_t value = 99, word = 999;
    for (Text* t : {&s.title, &s.copyright_message, &s.usage_restrictions}) visit(*t, value);
    for (auto* list : {&s.created_by, &s.modified_by})
        for (auto& p : *list) {
            visit(p->person, value);
            visit(p->date, word);
            visit(p->time, word);
        }
    for (auto& m : s.maps) {
        visit(m->name, value);
        visit(m->filename, value);
    }
    for (auto& m : s.materials)
        for (Text* t : {&m->name, &m->texture_map, &m->bump_map, &m->opacity_map,
                        &m->reflection_map})
            visit(*t, value);
    for (auto& x : s.shapes) visit(x->name, value);
    for (auto& o : s.objects) {
        visit(o->name, value);
        visit(o->text, value);
    }
    for (auto& l : s.lights) visit(l->name, value);
    for (auto& c : s.cameras) visit(c->name, value);
    for (auto& x : s.sounds) {
        visit(x->name, value);
        visit(x->sample_name, value);
    }
}

// A scene with one record of every kind that holds a text.  The object is
// instanced and named by the light, camera and sound, so it is written.
std::unique_ptr<SceneData> SceneWithTexts(const std::string& text) {
    auto s = std::make_unique<SceneData>();
    Add(s->created_by);
    Add(s->modified_by);
    Add(s->maps);
    Add(s->materials);
    Shape& shape = Add(s->shapes);
    shape.identifier = 1;
    shape.reference_count = 1;
    SceneObject& object = Add(s->objects);
    object.identifier = 2;
    object.shape = &shape;
    object.reference_count = 3;
    object.location = {1, 2, 3};
    Add(s->lights).associated_with = &object;
    Add(s->cameras).associated_with = &object;
    Add(s->sounds).associated_with = &object;
    EachText(*s, [&](Text& t, std::size_t) { t = text; });
    return s;
}

std::vector<std::string> TextsOf(SceneData& s) {
    std::vector<std::string> texts;
    EachText(s, [&](Text& t, std::size_t) { texts.push_back(t ? *t : "(unset)"); });
    return texts;
}

std::vector<std::string> ExpectedTexts(const std::string& text) {
    auto s = SceneWithTexts(text);
    std::vector<std::string> texts;
    EachText(*s, [&](Text& t, std::size_t limit) { texts.push_back(Kept(*t, limit)); });
    return texts;
}

void WriteScene(const SceneData& s, const std::string& path) {
    SceneWriter writer;
    ASSERT_EQ(writer.WriteSceneFile(path, &s), 0) << writer.WriterMessage();
}

std::unique_ptr<SceneData> ReadScene(const std::string& path) {
    SceneReader reader;
    auto s = reader.ReadSceneFile(path);
    EXPECT_TRUE(s) << reader.ReaderMessage();
    return s;
}

TEST(HostileText, ScntestReadsEveryTextBackAsStored) {
    for (const Hostile& h : HostileTexts()) {
        SCOPED_TRACE(h.label);
        TempDir dir;
        WriteScene(*SceneWithTexts(h.text), dir / "a.scn");
        auto once = testutil::Run({SCNTEST_EXE, dir / "a.scn", dir / "b.scn"});
        EXPECT_EQ(once.status, 0) << once.out;
        EXPECT_EQ(once.out + once.err, "");
        auto twice = testutil::Run({SCNTEST_EXE, dir / "b.scn", dir / "c.scn"});
        EXPECT_EQ(twice.status, 0) << twice.out;
        EXPECT_EQ(ReadFile(dir / "c.scn"), ReadFile(dir / "b.scn"));
        EXPECT_EQ(ReadFile(dir / "b.scn"), ReadFile(dir / "a.scn"));
        auto back = ReadScene(dir / "b.scn");
        ASSERT_TRUE(back);
        EXPECT_EQ(TextsOf(*back), ExpectedTexts(h.text));
        EXPECT_EQ(back->objects.size(), 1u);
        EXPECT_EQ(back->cameras.size(), 1u);
    }
}

// The statements of a world file as the world reader sees them: each line
// cut at "#" and split at spaces, tabs and commas.  The texts themselves
// (the title, the camera name) are left out; the fields around them stay.
std::vector<std::vector<std::string>> Statements(const std::string& world) {
    std::vector<std::vector<std::string>> statements;
    std::size_t start = 0;
    while (start < world.size()) {
        std::size_t end = world.find('\n', start);
        if (end == std::string::npos) end = world.size();
        std::string line = world.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, line.find('#'));
        std::vector<std::string> fields;
        std::string field;
        for (char c : line + " ") {
            if (c == ' ' || c == '\t' || c == ',') {
                if (!field.empty()) fields.push_back(field);
                field.clear();
            } else {
                field.push_back(c);
            }
        }
        if (fields.empty()) continue;
        if (fields[0] == "title") fields.resize(1);
        if (fields[0] == "camera" && fields.size() > 1) fields[1] = "NAME";
        statements.push_back(fields);
    }
    return statements;
}

TEST(HostileText, Scn2wldKeepsEveryStatement) {
    TempDir plain;
    WriteScene(*SceneWithTexts("x"), plain / "in.scn");
    auto r = testutil::Run({SCN2WLD_EXE, "in.scn", "out.wld"}, plain.path().string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto expected = Statements(ReadFile(plain / "out.wld"));
    const std::string plg = ReadFile(plain / "1.plg");
    ASSERT_FALSE(plg.empty());

    for (const Hostile& h : HostileTexts()) {
        SCOPED_TRACE(h.label);
        TempDir dir;
        WriteScene(*SceneWithTexts(h.text), dir / "in.scn");
        r = testutil::Run({SCN2WLD_EXE, "in.scn", "out.wld"}, dir.path().string());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string world = ReadFile(dir / "out.wld");
        EXPECT_EQ(Statements(world), expected) << world;
        EXPECT_EQ(ReadFile(dir / "1.plg"), plg);
        // Nothing that ends a text file or a line is left inside one.
        EXPECT_EQ(world.find('\x1A'), std::string::npos);
        EXPECT_EQ(world.find('\r'), std::string::npos);
    }
}

// A world name cannot hold the field separators (space, tab, comma), the
// comment sign, "=", a line feed or Ctrl-Z; every other byte it can.
std::string AsWorldName(const std::string& text) {
    std::string name;
    for (char c : text)
        if (!std::strchr(" \t,#=\n\x1A", c) || c == '\0') name.push_back(c);
    return name;
}

const char kTriangle[] = "tri 3 1\n0 0 0\n1 0 0\n0 1 0\n0x8001 3 0 1 2\n";

// A world with segments, objects, lights and cameras named by `names`.
std::string WorldNamed(const std::vector<std::string>& names) {
    std::string world;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        switch (i % 4) {
            case 0: world += "segment " + n + "=world 0,0,0 1,2,3\n"; break;
            case 1: world += "object " + n + "=tri 1,1,1 0,0,0 4,5,6\n"; break;
            case 2: world += "light 0,0,0 0 128 " + n + "\n"; break;
            case 3: world += "camera " + n + " 1,2,3 0,0,0 2.0\n"; break;
        }
    }
    return world;
}

// The Name texts of a scene's objects, lights and cameras.
std::vector<std::string> NamesOf(const SceneData& s) {
    std::vector<std::string> names;
    for (const auto& o : s.objects)
        if (o->name) names.push_back(*o->name);
    for (const auto& l : s.lights)
        if (l->name) names.push_back(*l->name);
    for (const auto& c : s.cameras)
        if (c->name) names.push_back(*c->name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HostileText, Wld2scnWritesNamesThatScntestReadsBack) {
    for (const Hostile& h : HostileTexts()) {
        SCOPED_TRACE(h.label);
        const std::string name = AsWorldName(h.text);
        if (name.empty()) continue;
        TempDir dir;
        WriteFile(dir / "tri.plg", kTriangle);
        WriteFile(dir / "w.wld", WorldNamed({name, name, name, name}));
        auto r = testutil::Run({WLD2SCN_EXE, "w.wld", "a.scn"}, dir.path().string());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.empty(), name.size() <= 99) << r.err;
        auto check = testutil::Run({SCNTEST_EXE, dir / "a.scn", dir / "b.scn"});
        EXPECT_EQ(check.status, 0) << check.out;
        auto back = ReadScene(dir / "a.scn");
        ASSERT_TRUE(back);
        EXPECT_EQ(NamesOf(*back), std::vector<std::string>(4, Kept(name)));
    }
}

TEST(HostileText, Wld2scnCutsALongNameAndSaysSo) {
    TempDir dir;
    const std::string name = std::string(120, 'n') + "\x01";
    WriteFile(dir / "w.wld", "segment " + name + "=world 0,0,0 0,0,0\n");
    auto r = testutil::Run({WLD2SCN_EXE, "w.wld", "a.scn"}, dir.path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "wld2scn: name '" + std::string(120, 'n') + "\\\x01' cut to 99 characters\n");
    EXPECT_NE(ReadFile(dir / "a.scn").find("\tName { \"" + std::string(99, 'n') + "\" }\n"),
              std::string::npos);
}

// wld2scn -> scntest -> scn2wld -> wld2scn on a world whose names hold
// every byte a world name can hold, a NUL and a name too long to keep.
TEST(HostileText, ChainNeverFails) {
    std::vector<std::string> names;
    std::string all = AsWorldName(Bytes(1, 255));
    for (std::size_t i = 0; i < all.size(); i += 16) names.push_back(all.substr(i, 16));
    names.push_back(std::string("nul\0byte", 8));
    names.push_back(std::string(150, '"'));
    names.push_back("//" + std::string(140, '/'));

    TempDir dir;
    WriteFile(dir / "tri.plg", kTriangle);
    WriteFile(dir / "w.wld", WorldNamed(names));
    auto step1 = testutil::Run({WLD2SCN_EXE, "w.wld", "a.scn"}, dir.path().string());
    EXPECT_EQ(step1.status, 0);
    EXPECT_NE(step1.err.find("cut to 99 characters"), std::string::npos);
    auto step2 = testutil::Run({SCNTEST_EXE, "a.scn", "b.scn"}, dir.path().string());
    EXPECT_EQ(step2.status, 0) << step2.out;
    auto step3 = testutil::Run({SCN2WLD_EXE, "b.scn", "c.wld"}, dir.path().string());
    EXPECT_EQ(step3.status, 0) << step3.out << step3.err;
    auto step4 = testutil::Run({WLD2SCN_EXE, "c.wld", "d.scn"}, dir.path().string());
    EXPECT_EQ(step4.status, 0) << step4.err;
    auto step5 = testutil::Run({SCNTEST_EXE, "d.scn", "e.scn"}, dir.path().string());
    EXPECT_EQ(step5.status, 0) << step5.out;

    auto a = ReadScene(dir / "a.scn");
    ASSERT_TRUE(a);
    // A NUL ends a name, as it ends a string on reading.
    std::vector<std::string> expected;
    for (const std::string& n : names) expected.push_back(Kept(n.substr(0, n.find('\0'))));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesOf(*a), expected);
    // Every camera of the world comes back, each name one field.
    auto e = ReadScene(dir / "e.scn");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->cameras.size(), a->cameras.size());
}

}  // namespace

namespace {

// The input's file name is quoted in a comment line of each output: a line
// end in it continues the comment rather than end it.
TEST(HostileText, FileNamesStayInTheirComments) {
    TempDir dir;
    const std::string wld = "two\nlines.wld";
    WriteFile(dir / wld, "segment a=world 0,0,0 0,0,0\n");
    auto r = testutil::Run({WLD2SCN_EXE, wld, "s.scn"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string scene = ReadFile(dir / "s.scn");
    EXPECT_NE(scene.find("// Converted from 'two\n// lines.wld'\n"), std::string::npos);
    EXPECT_TRUE(ReadScene(dir / "s.scn"));

    const std::string scn = "one\r\ntwo\nthree.scn";
    WriteFile(dir / scn, "");
    r = testutil::Run({SCN2WLD_EXE, scn, "w.wld"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(ReadFile(dir / "w.wld").find("# Converted from 'one\n# two\n# three.scn'\n"),
              std::string::npos);
}

}  // namespace
