// The three programs in a chain on fixture worlds: what each step must keep.
//
//   wld2scn world -> A;  scntest A -> B;  scntest B -> C
//   scn2wld A -> world2 (+ PLG files);  wld2scn world2 -> D
//
// B must hold everything of A except what the scene format's own rules drop
// (an object without a shape that nothing refers to), and C likewise of B.
// D must hold A's shapes, vertices, facets, materials and placements, up to
// the rounding the file formats impose.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli_util.h"

namespace {

using testutil::DataFile;
using testutil::ReadFile;
using testutil::TempDir;

// ---- A small reader of scene text --------------------------------------

// A tagged block: its tag (upper case), the words it holds and the blocks
// nested in it, in file order.
struct Node {
    std::string tag;
    std::vector<std::string> words;
    std::vector<Node> kids;

    // The last block of that tag (the one a reader keeps), or null.
    const Node* Get(const std::string& t) const {
        // The pointer leads into kids, so it holds as long as this node lives and its kids are not
        // added to.
        const Node* found = nullptr;
        for (const Node& k : kids)
            if (k.tag == t) found = &k;
        return found;
    }
    // The fallback stands in both for a missing block and for one that is there but holds no
    // words. Only the first word counts: with LOCATION { 1 2 3 } this gives "1", so blocks of
    // several numbers go through Field instead.
    std::string Word(const std::string& t, const std::string& fallback = "") const {
        const Node* n = Get(t);
        return n && !n->words.empty() ? n->words[0] : fallback;
    }
};

// Splits the text into braces, quoted strings and plain words, dropping white space and //
// comments. A string keeps its opening quote as a mark, so that ParseBody can tell the string "{"
// from a real brace: NAME { "a b" } becomes the four tokens NAME, {, "a b and }.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '{' || c == '}') {
            tokens.emplace_back(1, c);
            ++i;
        } else if (c == '"') {
            // A string without a closing quote runs to the end of the text. Then i becomes one
            // more than the size, which still ends the outer loop.
            std::size_t end = text.find('"', i + 1);
            if (end == std::string::npos) end = text.size();
            tokens.push_back("\"" + text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            // The character here is no space, brace or quote, so the word takes at least one
            // character and the loop always moves on. A // inside a word stays part of it, since
            // comments are looked for where a token starts.
            std::size_t start = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                   text[i] != '{' && text[i] != '}')
                ++i;
            tokens.push_back(text.substr(start, i - start));
        }
    }
    return tokens;
}

std::string Upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Fills `into` with the words and blocks up to the matching close brace.
void ParseBody(const std::vector<std::string>& t, std::size_t& i, Node& into) {
    // Stops on the close brace without taking it, or at the end of the tokens. The caller steps
    // over the brace, so at the top level a surplus one stays unread.
    while (i < t.size() && t[i] != "}") {
        // A word followed by an open brace is a tag; a quoted string in that place stays a word.
        // Looking at t[i][0] is sound because Tokens makes no empty token.
        if (i + 1 < t.size() && t[i + 1] == "{" && t[i][0] != '"') {
            Node kid;
            kid.tag = Upper(t[i]);
            i += 2;
            ParseBody(t, i, kid);
            ++i;  // the close brace
            into.kids.push_back(std::move(kid));
        } else {
            into.words.push_back(t[i][0] == '"' ? t[i].substr(1) : t[i]);
            ++i;
        }
    }
}

Node ParseScene(const std::string& text) {
    auto tokens = Tokens(text);
    Node top;
    std::size_t i = 0;
    ParseBody(tokens, i, top);
    // Both kinds of imbalance show up here. For "A { } }" the parse stops at index 3 of 4 tokens;
    // for "A { x" the step over the missing brace takes i to 4 where there are 3.
    EXPECT_EQ(i, tokens.size()) << "unbalanced braces";
    return top;
}

// Numbers as the reader keeps them: single-precision reals.
float Real(const std::string& w) { return std::strtof(w.c_str(), nullptr); }
// Gives equal numbers equal text however they were written: "1", "1.0" and "1e0" all become
// "1.000000". Without this the text comparisons would report mere differences of notation.
std::string Num(const std::string& w) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(Real(w)));
    return buf;
}
// The numbers of a block, or the default when the block is absent.
std::string Nums(const Node* n, const std::string& fallback) {
    // Each number is followed by a space, the last one too. The fallback goes through Num as well,
    // so an absent block and one that spells out the default give the same text; a block that is
    // present but empty gives no numbers at all.
    std::vector<std::string> words;
    if (n) {
        words = n->words;
    } else {
        std::istringstream in(fallback);
        for (std::string w; in >> w;) words.push_back(w);
    }
    std::string s;
    for (const auto& w : words) s += Num(w) + " ";
    return s;
}
std::string Field(const Node& n, const std::string& tag, const std::string& fallback) {
    return Nums(n.Get(tag), fallback);
}
// Base 0 lets the prefix choose the notation, so 0x10 and 16 are the same identifier.
unsigned long Ident(const std::string& w) { return std::strtoul(w.c_str(), nullptr, 0); }

// ---- Scenes in a form that ignores layout and defaults -----------------

// Every record as one line of its fields, defaults filled in; references
// are shown as the identifier they resolve to (only backwards, as the
// reader resolves them) or "none".
struct Canonical {
    // Build puts lights, cameras and world settings after all the other records, so their place
    // among those in the file makes no difference.
    std::vector<std::string> fixed;  // palette, materials, tables, shapes, lights, cameras, world
    struct Object {
        std::string text;
        bool has_shape = false;
        unsigned long id = 0;
        bool has_id = false;
        // Raised by ObjectRef each time a later object, light or camera resolves to this one;
        // final only when Build has returned.
        int refs = 0;
    };
    std::vector<Object> objects;

    std::string Text() const {
        std::string s;
        for (const auto& f : fixed) s += f + "\n";
        for (const auto& o : objects) s += o.text + "\n";
        return s;
    }
    // The scene writer's rule: an object without a shape that nothing
    // refers to is left out.
    Canonical Dropped() const {
        // One pass over the counts as they stand: they are not lowered for objects left out here.
        // If empty B is attached to empty A and nothing refers to B, B goes but A stays with its
        // count of 1. In a scene read back without B, A's count is 0 and the next pass drops it.
        Canonical c = *this;
        c.objects.clear();
        for (const auto& o : objects)
            if (o.has_shape || o.refs > 0) c.objects.push_back(o);
        return c;
    }
};

// Turns a parsed scene into Canonical records in one walk. The sets of identifiers grow along the
// way, so a reference resolves only to a record that came earlier, and the order of the walk
// matters. The sets are not cleared, so each scene needs an instance of its own.
class Canonicaliser {
public:
    Canonical Build(const Node& scene) {
        Canonical c;
        std::vector<std::string> lights, cameras, world;
        for (const Node& n : scene.kids) {
            if (n.tag == "PALETTE") c.fixed.push_back(Palette(n));
            if (n.tag == "MATERIAL") c.fixed.push_back(Material(n));
            if (n.tag == "MATERIAL_TABLE") c.fixed.push_back(Table(n));
            if (n.tag == "SHAPE") c.fixed.push_back(Shape(n));
            // The object is added after its own record is built, so an object attached to its own
            // identifier does not find itself.
            if (n.tag == "OBJECT") c.objects.push_back(Object(n, c));
            if (n.tag == "LIGHT")
                lights.push_back("light " + n.Word("NAME") + " " + n.Word("TYPE", "DIRECTIONAL") +
                                 " at " + ObjectRef(n, "ASSOCIATED_WITH", c) + " colour " +
                                 Field(n, "COLOR", "0 0 0") + " on " + n.Word("IS_ON", "TRUE"));
            if (n.tag == "CAMERA")
                cameras.push_back("camera " + n.Word("NAME") + " at " +
                                  ObjectRef(n, "ASSOCIATED_WITH", c) + " fov " +
                                  Field(n, "FIELD_OF_VIEW", "45") + " aspect " +
                                  Num(n.Word("ASPECT_RATIO", "1.33")) + " " +
                                  n.Word("PROJECTION_TYPE", "PERSPECTIVE"));
            if (n.tag == "WORLD_ATTRIBUTES")
                world.push_back("world horizon " + n.Word("HAS_HORIZON", "TRUE") + " sky " +
                                Field(n, "SKY_COLOR", "0 0 0") + " ground " +
                                Field(n, "GROUND_COLOR", "0 0 0") + " ambient " +
                                Field(n, "AMBIENT_LIGHT", "0 0 0") + " scale " +
                                Num(n.Word("SCALE", "1")));
        }
        // The references of lights and cameras were resolved during the walk, against the objects
        // known at that point; only their text is put off until here.
        for (auto* list : {&lights, &cameras, &world})
            c.fixed.insert(c.fixed.end(), list->begin(), list->end());
        return c;
    }

private:
    std::string Palette(const Node& n) {
        std::string s = "palette";
        // The colour table is listed before the hue table whatever their order in the file, while
        // the entries inside each keep their order.
        for (const char* table : {"COLOR_TABLE", "HUE_TABLE"})
            if (const Node* t = n.Get(table))
                for (const Node& e : t->kids) s += "\n  " + e.tag + " " + Nums(&e, "");
        return s;
    }

    std::string Material(const Node& n) {
        // Registered so that the tables after it can refer to it. The identifier is also part of
        // the line, so a program that renumbers materials shows up as a difference.
        if (n.Get("IDENTIFIER")) materials_.insert(Ident(n.Word("IDENTIFIER")));
        return "material " + n.Word("IDENTIFIER") + " " + n.Word("RENDERING_MODE", "FLAT") +
               " hue " + n.Word("HUE", "-1") + " albedo " + Num(n.Word("ALBEDO", "0.5")) +
               " diffuse " + Field(n, "DIFFUSE_COLOR", "0 0 0") + " ambient " +
               Field(n, "AMBIENT_COLOR", "0 0 0") + " specular " +
               Field(n, "SPECULAR_COLOR", "0 0 0") + " exponent " +
               Num(n.Word("SPECULAR_EXPONENT", "0")) + " refraction " +
               Num(n.Word("REFRACTIVE_INDEX", "0"));
    }

    std::string Table(const Node& n) {
        std::string s = "table count " + n.Word("COUNT");
        // Walks the blocks instead of using Get, since a table holds many references and Get would
        // return just the last. Their order is kept because facets name a material by its position
        // in the table.
        for (const Node& k : n.kids) {
            if (k.tag == "IDENTIFIER") tables_.insert(Ident(k.words.at(0)));
            if (k.tag == "MATERIAL_REFERENCE") {
                unsigned long id = Ident(k.words.at(0));
                s += materials_.count(id) ? " " + k.words[0] : " unknown";
            }
        }
        return s;
    }

    // Tells three cases apart: "-" when there is no reference, "none" when it names something not
    // seen so far, and otherwise the identifier as written. A reference block without a word makes
    // at() throw.
    std::string Ref(const std::set<unsigned long>& known, const Node* n) {
        if (!n) return "-";
        return known.count(Ident(n->words.at(0))) ? n->words[0] : "none";
    }

    std::string Shape(const Node& n) {
        std::string s = "shape " + n.Word("NAME") + " size " + Num(n.Word("LOD_SIZE", "0"));
        s += " replaces " + Ref(shapes_, n.Get("LOD_REPLACES"));
        s += " table " + Ref(tables_, n.Get("USES_MATERIAL_TABLE"));
        s += " convex " + n.Word("IS_CONVEX", "FALSE");
        if (const Node* list = n.Get("VERTEX_LIST"))
            for (const Node& v : list->kids)
                if (v.tag == "VERTEX")
                    s += " v(" + Field(v, "POINT3D", "0 0 0") + "n " +
                         Field(v, "NORMAL3D", "0 0 0") + ")";
        if (const Node* list = n.Get("FACET_LIST"))
            for (const Node& f : list->kids) {
                if (f.tag != "FACET") continue;
                // A facet without a back material takes the front one, so FRONT_MATERIAL 3 alone
                // and 3 with BACK_MATERIAL 3 both read "3 3".
                std::string front = f.Word("FRONT_MATERIAL", "0");
                s += " f(" + f.Word("IS_INTERIOR", "FALSE") + " " +
                     f.Word("IS_DOUBLESIDED", "FALSE") + " " + front + " " +
                     f.Word("BACK_MATERIAL", front);
                if (const Node* data = f.Get("VERTEX_DATA"))
                    for (const Node& info : data->kids)
                        if (info.tag == "VERTEX_INFO") s += " " + info.Word("INDEX");
                s += ")";
            }
        // Done last, after LOD_REPLACES was looked up, so that a shape naming itself there comes
        // out as "none".
        if (n.Get("IDENTIFIER")) shapes_.insert(Ident(n.Word("IDENTIFIER")));
        return s;
    }

    // Besides giving the text, this counts the reference on the object it finds, so it must be
    // called once for each reference. The search runs from the newest object back: when two
    // objects share an identifier, the nearer one is meant and gets the count.
    std::string ObjectRef(const Node& n, const std::string& tag, Canonical& c) {
        const Node* r = n.Get(tag);
        if (!r) return "-";
        unsigned long id = Ident(r->words.at(0));
        for (auto it = c.objects.rbegin(); it != c.objects.rend(); ++it)
            if (it->has_id && it->id == id) {
                ++it->refs;
                return r->words[0];
            }
        return "none";
    }

    Canonical::Object Object(const Node& n, Canonical& c) {
        Canonical::Object o;
        o.text = "object " + n.Word("NAME") + " shape " +
                 Ref(shapes_, n.Get("INSTANCE_OF_SHAPE")) + " table " +
                 Ref(tables_, n.Get("USES_MATERIAL_TABLE")) + " scale " +
                 Field(n, "SCALED_BY", "1 1 1") + " at " + Field(n, "LOCATION", "0 0 0") +
                 " turned " + Field(n, "ROTATION", "0 0 0") + " on " +
                 ObjectRef(n, "ATTACHED_TO", c) + " invisible " +
                 n.Word("IS_INVISIBLE", "FALSE") + " layer " + n.Word("LAYER", "0");
        const Node* shape = n.Get("INSTANCE_OF_SHAPE");
        // A reference to a shape not seen so far counts as no shape, so such an object can be left
        // out by Dropped.
        o.has_shape = shape && shapes_.count(Ident(shape->words.at(0)));
        if (const Node* id = n.Get("IDENTIFIER")) {
            // Kept apart from the number because 0 is also a possible identifier, and an object
            // without one must not match a reference to 0.
            o.has_id = true;
            o.id = Ident(id->words.at(0));
        }
        return o;
    }

    std::set<unsigned long> materials_, tables_, shapes_;
};

Canonical CanonicalScene(const std::string& text) {
    // A fresh Canonicaliser each time, so that identifiers of one scene cannot satisfy references
    // in another.
    return Canonicaliser().Build(ParseScene(text));
}

// "" when the two texts are equal, else their first differing line.
std::string FirstDifference(const std::string& got, const std::string& want) {
    std::istringstream g(got), w(want);
    std::string gl, wl;
    for (int line = 1;; ++line) {
        bool more_g = static_cast<bool>(std::getline(g, gl));
        bool more_w = static_cast<bool>(std::getline(w, wl));
        if (!more_g && !more_w) return "";
        if (!more_g) gl = "(end)";
        if (!more_w) wl = "(end)";
        if (gl != wl || !more_g || !more_w)
            return "line " + std::to_string(line) + ":\n  got:  " + gl + "\n  want: " + wl;
    }
}

// ---- Fixture worlds ------------------------------------------------------

struct WorldFixture {
    const char* dir;
    const char* file;
};

// GoogleTest finds this by its name and argument type and uses it to show the parameter; without
// it the struct would be printed as raw bytes.
void PrintTo(const WorldFixture& w, std::ostream* os) { *os << w.dir << "/" << w.file; }

std::string FixtureName(const testing::TestParamInfo<WorldFixture>& info) {
    std::string name = info.param.file;
    // GoogleTest allows only letters, digits and underscores in these names, so chain.wld becomes
    // chain. The names must differ within a suite, so two worlds with the same file name in
    // different directories would clash.
    return name.substr(0, name.find('.'));
}

// Converts a fixture world to a scene in `out`, from the world's directory.
std::string WorldToScene(const WorldFixture& w, const TempDir& out, const std::string& name) {
    auto r = testutil::Run({WLD2SCN_EXE, w.file, out / name}, DataFile(w.dir));
    // EXPECT and not ASSERT, since the ASSERT macros return without a value and so work only in
    // void functions. After a failure the caller still gets whatever the file holds.
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFile(out / name);
}

const WorldFixture kWorlds[] = {
    {"chain", "chain.wld"},     {"wld2scn", "empty.wld"},    {"wld2scn", "surfaces.wld"},
    {"wld2scn", "lod.wld"},     {"wld2scn", "segments.wld"}, {"wld2scn", "lights.wld"},
    // The example world shipped with the programs.
    {"../../examples/world", "world.wld"},
};

// ---- wld2scn, then scntest twice -----------------------------------------

class ThroughScntest : public testing::TestWithParam<WorldFixture> {};

TEST_P(ThroughScntest, KeepsEverythingButUnreferencedEmptyObjects) {
    TempDir dir;
    std::string a = WorldToScene(GetParam(), dir, "a.scn");

    auto first = testutil::Run({SCNTEST_EXE, "a.scn", "b.scn"}, dir.path().string());
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.out, "");  // no warnings either
    auto second = testutil::Run({SCNTEST_EXE, "b.scn", "c.scn"}, dir.path().string());
    ASSERT_EQ(second.status, 0) << second.out;

    Canonical ca = CanonicalScene(a);
    Canonical cb = CanonicalScene(ReadFile(dir / "b.scn"));
    Canonical cc = CanonicalScene(ReadFile(dir / "c.scn"));
    // The first scene is pruned by the rule and must then equal the second as it stands. The
    // second is pruned in turn for the next line, because losing an object can leave its parent
    // without references.
    EXPECT_EQ(FirstDifference(cb.Text(), ca.Dropped().Text()), "");
    EXPECT_EQ(FirstDifference(cc.Text(), cb.Dropped().Text()), "");
    // The palette, every material and every shape come through.
    EXPECT_EQ(cb.fixed.size(), ca.fixed.size());
}

INSTANTIATE_TEST_SUITE_P(Worlds, ThroughScntest, testing::ValuesIn(kWorlds), FixtureName);

// ---- wld2scn, scn2wld, wld2scn ------------------------------------------

// What a facet's material looks like, and its brightness, which the formats
// round to a step of 1/255 (the albedo's six decimals are truncated back).
struct FacetMaterial {
    std::string look;
    double albedo = 0;
};

struct Facet {
    std::vector<std::string> indices;
    FacetMaterial material;
};

struct Level {
    std::string size;
    // In file order and compared in that order, as the facets' indices count positions in this
    // list.
    std::vector<std::string> vertices;
    std::vector<Facet> facets;  // sorted: the formats reverse their order
};

struct Placement {
    // Whole numbers, rounded in ShownShapes::All, so that they can be compared exactly; the
    // rotation stays real and is compared with a tolerance.
    std::vector<long> location;
    std::vector<double> rotation;
};

// An object that shows a shape: its levels of detail, largest first, and
// its placement followed by those of its ancestors.
struct ShownShape {
    std::vector<Level> levels;
    std::vector<Placement> chain;
};

bool Same(const FacetMaterial& a, const FacetMaterial& b) {
    // A step of 1/255 is about 0.0039: albedos 0.5 and 0.497 match, 0.5 and 0.495 do not. The
    // extra 1e-6 absorbs the error of the six decimals.
    return a.look == b.look && std::fabs(a.albedo - b.albedo) <= 1.0 / 255 + 1e-6;
}

bool Same(const ShownShape& a, const ShownShape& b) {
    // The sizes are compared first, here and for each level's facets, because the loops index both
    // sides with the counts of a.
    if (a.levels.size() != b.levels.size() || a.chain.size() != b.chain.size()) return false;
    for (std::size_t i = 0; i < a.levels.size(); ++i) {
        const Level& x = a.levels[i];
        const Level& y = b.levels[i];
        if (x.size != y.size || x.vertices != y.vertices || x.facets.size() != y.facets.size())
            return false;
        for (std::size_t f = 0; f < x.facets.size(); ++f)
            if (x.facets[f].indices != y.facets[f].indices ||
                !Same(x.facets[f].material, y.facets[f].material))
                return false;
    }
    for (std::size_t i = 0; i < a.chain.size(); ++i) {
        if (a.chain[i].location != b.chain[i].location) return false;
        for (int k = 0; k < 3; ++k)
            if (std::fabs(a.chain[i].rotation[k] - b.chain[i].rotation[k]) > 0.01) return false;
    }
    return true;
}

std::string Describe(const ShownShape& s) {
    std::ostringstream o;
    for (const Level& l : s.levels) {
        o << "level " << l.size << ":";
        for (const auto& v : l.vertices) o << " (" << v << ")";
        for (const auto& f : l.facets) {
            o << " [";
            for (const auto& i : f.indices) o << i << " ";
            o << f.material.look << " albedo " << f.material.albedo << "]";
        }
        o << "\n";
    }
    for (const Placement& p : s.chain)
        o << "at " << p.location[0] << " " << p.location[1] << " " << p.location[2] << " turned "
          << p.rotation[0] << " " << p.rotation[1] << " " << p.rotation[2] << "\n";
    return o.str();
}

// The shapes that a scene's objects show, with every facet's material
// looked up as a reader does: the object's table first, else the shape's.
class ShownShapes {
public:
    // The maps and the list hold pointers into the scene, so it must outlive this object and stay
    // unchanged.
    explicit ShownShapes(const Node& scene) {
        for (const Node& n : scene.kids) {
            // Writing the identifier as a decimal number makes 0x10 and 16 one key. A record
            // without one is filed under the empty key, which Find does not look up, since it
            // searches for digits. On a repeated identifier the later record wins.
            std::string id = n.Get("IDENTIFIER") ? std::to_string(Ident(n.Word("IDENTIFIER"))) : "";
            if (n.tag == "MATERIAL") materials_[id] = &n;
            if (n.tag == "MATERIAL_TABLE") tables_[id] = &n;
            if (n.tag == "SHAPE") shapes_[id] = &n;
            if (n.tag == "OBJECT") {
                if (!id.empty()) objects_[id] = &n;
                // Every object is listed, with or without an identifier, as one that nothing can
                // refer to may still show a shape.
                object_list_.push_back(&n);
            }
        }
    }

    std::vector<ShownShape> All() const {
        std::vector<ShownShape> all;
        for (const Node* o : object_list_) {
            const Node* shape = Find(shapes_, o->Get("INSTANCE_OF_SHAPE"));
            if (!shape) continue;
            ShownShape s;
            const Node* table = Find(tables_, o->Get("USES_MATERIAL_TABLE"));
            // Follows LOD_REPLACES from the shape shown to the one it stands in for, and so on.
            // The maps cover the whole file, so shapes could refer to each other in a ring; the
            // limit of 100 ends such a walk.
            for (int depth = 0; shape && depth < 100; ++depth) {
                s.levels.push_back(MakeLevel(*shape, table));
                shape = Find(shapes_, shape->Get("LOD_REPLACES"));
            }
            const Node* at = o;
            // Starts at the object itself and climbs through ATTACHED_TO, with the same limit
            // against rings. An object on a parent that has a parent of its own gives three
            // placements; the parents need not show a shape.
            for (int depth = 0; at && depth < 100; ++depth) {
                Placement p;
                const Node* loc = at->Get("LOCATION");
                const Node* rot = at->Get("ROTATION");
                for (int k = 0; k < 3; ++k) {
                    // Rounds to the nearest whole unit, so 2.4 and 1.6 both give 2. An absent
                    // block counts as zeros, the default that Canonicaliser uses too; a block with
                    // fewer than three numbers makes at() throw.
                    p.location.push_back(loc ? std::lround(Real(loc->words.at(k))) : 0);
                    p.rotation.push_back(rot ? Real(rot->words.at(k)) : 0.0);
                }
                s.chain.push_back(p);
                at = Find(objects_, at->Get("ATTACHED_TO"));
            }
            all.push_back(std::move(s));
        }
        return all;
    }

private:
    using Index = std::map<std::string, const Node*>;

    // Null for a missing reference, an empty one and an unknown identifier alike, which is what
    // ends the walks in All.
    static const Node* Find(const Index& index, const Node* ref) {
        if (!ref || ref->words.empty()) return nullptr;
        auto it = index.find(std::to_string(Ident(ref->words[0])));
        return it == index.end() ? nullptr : it->second;
    }

    Level MakeLevel(const Node& shape, const Node* object_table) const {
        Level l;
        l.size = Num(shape.Word("LOD_SIZE", "0"));
        // An object's table that cannot be found arrives here as null too, so the shape's own
        // table is used then as well.
        const Node* table = object_table ? object_table : Find(tables_, shape.Get("USES_MATERIAL_TABLE"));
        if (const Node* list = shape.Get("VERTEX_LIST"))
            for (const Node& v : list->kids)
                if (v.tag == "VERTEX") l.vertices.push_back(Field(v, "POINT3D", "0 0 0"));
        if (const Node* list = shape.Get("FACET_LIST"))
            for (const Node& f : list->kids) {
                if (f.tag != "FACET") continue;
                Facet facet;
                if (const Node* data = f.Get("VERTEX_DATA"))
                    for (const Node& info : data->kids)
                        if (info.tag == "VERTEX_INFO") facet.indices.push_back(info.Word("INDEX"));
                facet.material = Material(table, std::atoi(f.Word("FRONT_MATERIAL", "0").c_str()));
                l.facets.push_back(facet);
            }
        // Sorting puts the facets of both scenes into one order, so that Same can pair them by
        // position. The indices are compared as text, which puts "10" before "2"; that does no
        // harm, as both sides are sorted alike.
        std::sort(l.facets.begin(), l.facets.end(), [](const Facet& a, const Facet& b) {
            return std::tie(a.indices, a.material.look) < std::tie(b.indices, b.material.look);
        });
        return l;
    }

    FacetMaterial Material(const Node* table, int index) const {
        FacetMaterial m{"no material", 0};
        if (!table || index < 0) return m;
        int k = 0;
        for (const Node& e : table->kids) {
            // The tag is tested first, so k counts references alone and not COUNT or IDENTIFIER.
            // With references to 5 and 9 and index 1, the first is passed over at k = 0 and
            // material 9 is taken at k = 1. An index past the last reference leaves "no material".
            if (e.tag != "MATERIAL_REFERENCE" || k++ != index) continue;
            auto it = materials_.find(std::to_string(Ident(e.words.at(0))));
            if (it == materials_.end()) return m;
            const Node& n = *it->second;
            m.look = n.Word("RENDERING_MODE", "FLAT") + " hue " + n.Word("HUE", "-1") +
                     " diffuse " + Field(n, "DIFFUSE_COLOR", "0 0 0") + " ambient " +
                     Field(n, "AMBIENT_COLOR", "0 0 0") + " specular " +
                     Field(n, "SPECULAR_COLOR", "0 0 0") + " exponent " +
                     Num(n.Word("SPECULAR_EXPONENT", "0")) + " refraction " +
                     Num(n.Word("REFRACTIVE_INDEX", "0"));
            m.albedo = Real(n.Word("ALBEDO", "0.5"));
        }
        return m;
    }

    Index materials_, tables_, shapes_, objects_;
    std::vector<const Node*> object_list_;
};

class BackAndForth : public testing::TestWithParam<WorldFixture> {};

TEST_P(BackAndForth, WorldComesBackWithItsShapesMaterialsAndPlacements) {
    TempDir dir;
    std::string a = WorldToScene(GetParam(), dir, "a.scn");
    auto to_world = testutil::Run({SCN2WLD_EXE, "a.scn", "back.wld"}, dir.path().string());
    ASSERT_EQ(to_world.status, 0) << to_world.out << to_world.err;
    auto to_scene = testutil::Run({WLD2SCN_EXE, "back.wld", "d.scn"}, dir.path().string());
    ASSERT_EQ(to_scene.status, 0) << to_scene.err;
    std::string d = ReadFile(dir / "d.scn");
    // The scene of the converted world is one scntest accepts as well.
    EXPECT_EQ(testutil::Run({SCNTEST_EXE, "d.scn", "e.scn"}, dir.path().string()).status, 0);

    // Kept in variables because the pointers wa and wd further down lead into these trees.
    Node scene_a = ParseScene(a);
    Node scene_d = ParseScene(d);
    std::vector<ShownShape> before = ShownShapes(scene_a).All();
    std::vector<ShownShape> after = ShownShapes(scene_d).All();
    EXPECT_EQ(after.size(), before.size());
    // Marks the shapes already matched, so that two equal shapes before need two after. The order
    // of the objects does not matter, and with equal sizes a full match also means that nothing
    // was added.
    std::vector<bool> used(after.size(), false);
    for (const ShownShape& s : before) {
        bool found = false;
        for (std::size_t i = 0; i < after.size() && !found; ++i)
            if (!used[i] && Same(s, after[i])) used[i] = found = true;
        EXPECT_TRUE(found) << "not found after the round trip:\n" << Describe(s);
    }

    // Cameras keep their names and fields of view (the two converters use
    // slightly different values of pi); lights are all still there.
    auto cameras = [](const Node& scene) {
        std::vector<std::pair<std::string, double>> list;
        for (const Node& n : scene.kids)
            if (n.tag == "CAMERA") list.emplace_back(n.Word("NAME"), Real(n.Word("FIELD_OF_VIEW")));
        // Sorted by name, then angle, so the order in which the converters write the cameras plays
        // no part.
        std::sort(list.begin(), list.end());
        return list;
    };
    auto cams_a = cameras(scene_a), cams_d = cameras(scene_d);
    // ASSERT, since the loop indexes both lists with the size of the first.
    ASSERT_EQ(cams_d.size(), cams_a.size());
    for (std::size_t i = 0; i < cams_a.size(); ++i) {
        EXPECT_EQ(cams_d[i].first, cams_a[i].first);
        EXPECT_NEAR(cams_d[i].second, cams_a[i].second, 0.001);
    }
    // Only the number of blocks is compared, not what the lights hold.
    auto count = [](const Node& scene, const std::string& tag) {
        return std::count_if(scene.kids.begin(), scene.kids.end(),
                             [&](const Node& n) { return n.tag == tag; });
    };
    EXPECT_EQ(count(scene_d, "LIGHT"), count(scene_a, "LIGHT"));

    // The world's settings: the ambient level goes through a whole number
    // out of 127.
    const Node* wa = scene_a.Get("WORLD_ATTRIBUTES");
    const Node* wd = scene_d.Get("WORLD_ATTRIBUTES");
    ASSERT_TRUE(wa && wd);
    EXPECT_EQ(wd->Word("HAS_HORIZON"), wa->Word("HAS_HORIZON"));
    // The fallback "-" reads as a single 0.000000, so a colour missing on one side differs from
    // one with three numbers on the other.
    for (const char* tag : {"SKY_COLOR", "GROUND_COLOR", "SCALE"})
        EXPECT_EQ(Field(*wd, tag, "-"), Field(*wa, tag, "-")) << tag;
    // One step is about 0.0079. A level of 0.5 would be 63.5 steps; as 63 it comes back as 0.496,
    // as 64 it is 0.504, and both pass.
    EXPECT_NEAR(Real(wd->Word("AMBIENT_LIGHT")), Real(wa->Word("AMBIENT_LIGHT")), 1.0 / 127);
}

INSTANTIATE_TEST_SUITE_P(Worlds, BackAndForth, testing::ValuesIn(kWorlds), FixtureName);

}  // namespace
