/*
 * Checks that shape, figure and world texts load into the expected lists of objects, surfaces,
 * maps, segments, lights and cameras. The tests write small files into a scratch directory, read
 * them through the real text input and then walk the world's linked lists, which put the newest
 * entry first, so index 0 is usually the last thing read. The quick number and line readers are
 * compared with the general ones over many random texts from fixed seeds. The fixtures keep one
 * world and one loader for a whole test, so settings and entries of an earlier load are still
 * there for a later one.
 */
#include <sys/resource.h>
// Tests of the world file loaders: PLG shapes, FIG figures and WLD worlds.
#include <gtest/gtest.h>
#include <random>
#include <bit>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli_util.h"
#include "record_list.h"
#include "world/dos_path.h"
#include "world/fig_loader.h"
#include "world/plg_loader.h"
#include "world/wld_reader.h"
#include "world/world.h"

namespace {

using namespace world;
using testutil::Collect;
using testutil::TempDir;
using testutil::WriteFile;

// ---- Walks over the world's lists ---------------------------------------

std::vector<WorldObject*> Objects(const World& w) { return Collect(FirstObject(w)); }
std::vector<Surface*> Surfaces(const World& w) { return Collect(FirstSurface(w)); }
std::vector<SurfaceMap*> Maps(const World& w) { return Collect(FirstSurfaceMap(w)); }
// Walks siblings through next_sibling, not through the link that Collect follows by default. Roots
// and Children both rest on it, since root segments are chained the same way as the children of
// one parent.
std::vector<Segment*> Chain(Segment* first) { return Collect(first, &Segment::next_sibling); }
std::vector<Segment*> Roots(const World& w) { return Chain(w.segments); }
std::vector<Segment*> Children(const Segment* s) { return Chain(s->first_child()); }
std::vector<Representation*> Reps(const WorldObject* o) { return Collect(o->reps); }
std::vector<Polygon*> List(Polygon* first) { return Collect(first); }
std::vector<WorldLight*> Lights(const World& w) { return Collect(w.lights); }
std::vector<WorldCamera*> Cameras(const World& w) { return Collect(w.cameras); }
// Copies the indices out so that they can be compared with a vector written in the test. The order
// is the stored one, which for PLG polygons is the reverse of the file's order.
std::vector<std::int16_t> Indices(const Polygon* p) {
    return std::vector<std::int16_t>(p->indices.begin(), p->indices.end());
}

// The fixed-point one of rotation entries, unit normals and light levels: 2 to the power 29.
// ToLevel(128) gives the same number, which is why a light of level 128 is compared with kOne.
constexpr std::int32_t kOne = 0x20000000;
// Angles carry 16 fraction bits, so 90 becomes 90 * 65536 = 0x5A0000, the value ToAngle(90) is
// expected to give.
constexpr std::int32_t Degrees(int d) { return d * 0x10000; }

// The rotation of turns about the parent's axes: y, x, then z, or for a
// camera x, y, then z.
Matrix34 Turned(int x, int y, int z, bool camera = false) {
    // The turns are added to the starting matrix in call order. Turns about different axes do not
    // commute, so swapping the x and y calls would in general give other entries once both angles
    // are non-zero; this is what tells the camera order from the usual one.
    Matrix34 m;
    if (camera) {
        RotateMatrixX(m, Degrees(x), 1);
        RotateMatrixY(m, Degrees(y), 1);
    } else {
        RotateMatrixY(m, Degrees(y), 1);
        RotateMatrixX(m, Degrees(x), 1);
    }
    RotateMatrixZ(m, Degrees(z), 1);
    return m;
}
bool SameRotation(const Matrix34& a, const Matrix34& b) {
    // Compares the nine rotation entries exactly, without a tolerance, as one run of numbers from
    // R[0][0]. The translation T is left out, so a segment's turn can be checked wherever the
    // segment stands.
    return std::equal(&a.R[0][0], &a.R[0][0] + 9, &b.R[0][0]);
}

// A loader over a fresh world, with a scratch directory that is the
// directory of the world file it reads.
class LoaderTest : public ::testing::Test {
protected:
    // Creates the directories in the name first, so that names such as "c:/WLD/Rooms.wld" can be
    // written. The full path comes back for opening the file.
    std::string Write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
        WriteFile(dir / name, text);
        return dir / name;
    }
    // Reads `text` as the world file main.wld.
    void Load(const std::string& text) {
        // A second Load in one test writes main.wld anew but goes on with the same world and
        // loader, so lists grow and defaults such as the yon distance carry over. ASSERT_TRUE
        // leaves only this helper when the open fails; the test that called it runs on.
        std::string path = Write("main.wld", text);
        common::TextInput in;
        ASSERT_TRUE(in.Open(path));
        loader.ReadWorldFile(in, path);
    }
    // The next object of the PLG text, read with plg's transform.
    WorldObject* Plg(const std::string& text) {
        // Reads just the first object of the text, since each call opens the file again. The open
        // is checked with EXPECT because ASSERT needs a function that returns nothing.
        std::string path = Write("shape.plg", text);
        common::TextInput in;
        EXPECT_TRUE(in.Open(path));
        return plg.ReadPlgObject(w, in);
    }
    Segment* Named(const std::string& name) { return FindSegment(w, name); }

    // Members are built in this order and destroyed in reverse: the world must exist before the
    // loader that is given it, and the directory outlasts both.
    TempDir dir;
    World w;
    WorldLoader loader{w};
    PlgLoader plg;  // PLG files read alone, into the same world
};

// Findings of a load, kept in order.
struct Findings : common::Diagnostics {
    // Keeps a copy of each finding, so that code, message, file and position can be looked at
    // after the load has ended.
    void Report(const common::Diagnostic& d) override { all.push_back(d); }
    std::vector<common::Diagnostic> all;
};

// The second vertex at x = 100 and the third at y = 100 act as probes for scale: a load scaled by
// 2 shows 200 there. The colour 0x1A80 makes a surface, so an object of this text has a surface
// map of its own.
const char* const kTriangle = "tri 3 1\n0 0 0\n100 0 0\n0 100 0\n0x1A80 3 0 1 2\n";

// ---- Number readings ------------------------------------------------------

TEST(NumberReadings, RealWholeAndCode) {
    struct Case {
        const char* text;
        double real;
        std::int16_t whole;
        std::uint32_t code;
    };
    // Each text is read in three ways. The whole reading stops at the first non-digit and keeps 16
    // bits: "1e3" gives 1 and 70000 gives 70000 - 65536 = 4464. The code reading takes 0x as
    // hexadecimal and a leading 0 as octal, so "010" is 8 and "08" stops after the 0. It saturates
    // at 0xFFFFFFFF, while a negative number wraps: -3 becomes 0xFFFFFFFD.
    const Case cases[] = {
        {"12", 12, 12, 12},
        {"-3.5", -3.5, -3, 0xFFFFFFFDu},
        {"+7", 7, 7, 7},
        {".5", 0.5, 0, 0},
        {"1e3", 1000, 1, 1},
        {"2.5E-1x", 0.25, 2, 2},
        {"0x1F", 0, 0, 31},
        {"0X10", 0, 0, 16},
        {"010", 10, 10, 8},
        {"08", 8, 8, 0},
        {"70000", 70000, 4464, 70000},
        {"4294967296", 4294967296.0, 0, 0xFFFFFFFFu},
        {"4294967295", 4294967295.0, -1, 0xFFFFFFFFu},
        {"18446744073709551617", 18446744073709551617.0, 1, 0xFFFFFFFFu},
        {"9 1", 9, 9, 9},
        {"abc", 0, 0, 0},
        {"-", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the text in every failure below, which the bare values would not tell.
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(ReadReal(c.text), c.real);
        EXPECT_EQ(ReadWhole(c.text), c.whole);
        EXPECT_EQ(ReadCode(c.text), c.code);
    }
}

// Whole fields, read on a short way, give the full reader's value to the
// bit: signs, zeros, the longest digit run taken there and the next.
TEST(NumberReadings, WholeFieldsReadAsTheFullReaderReadsThem) {
    // The digit runs lie around 15 digits, which a double holds exactly, and 16, where it may not.
    // 9007199254740993 is 2 to the power 53 plus 1 and has no double of its own, so both readers
    // must round it alike.
    for (const char* text : {"0", "-0", "-00", "007", "-569", "999999999999999", "-999999999999999",
                             "9999999999999999", "123456789012345678901", "00000000000000012",
                             "12-", "-12a", "--1", "-", "+5", "4294967296", "9007199254740993"}) {
        SCOPED_TRACE(text);
        std::size_t used = 0;
        // The bits are compared because 0.0 == -0.0 holds in C++: a reader that lost the sign of
        // "-0" would pass a plain comparison.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ReadReal(text)), std::bit_cast<std::uint64_t>(ScanReal(text, used)));
    }
}

// The shape loader's short way through reals gives what the full reader
// gives, value (to the bit) and length.
TEST(NumberReadings, ShortRealsReadAsTheFullReaderReadsThem) {
    // Hand-picked edges the random texts may miss: a sign or point with no digits, an exponent
    // without its number, digit runs on both sides of 15, and text after the number.
    std::vector<std::string> texts = {"", "-", "+", ".", "-.", "5.", ".5", "-.5", "+.5e", "1e5", "1E-2x",
                                      "123456789012345", "1234567890123456", "0.000000000000001",
                                      "0.0000000000000001", "-0", "-0.0", "1.5x", "00000000000000012",
                                      "999999999999999.", "3.14159265358979", "7 8", "-12,5"};
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(99);
    for (int i = 0; i < 200000; ++i) {
        std::string t = random() % 3 ? "" : (random() % 2 ? "-" : "+");
        // Up to 8 digits before the point and 9 after it, 17 at most together, so the totals fall
        // on both sides of the 15-digit edge. Both counts can be 0, which leaves just a sign, a
        // point or nothing.
        const int whole = static_cast<int>(random() % 9), part = static_cast<int>(random() % 10);
        for (int k = 0; k < whole; ++k) t += static_cast<char>('0' + random() % 10);
        if (random() % 4) t += '.';
        for (int k = 0; k < part; ++k) t += static_cast<char>('0' + random() % 10);
        if (random() % 8 == 0) t += "e3";
        // Digits that follow a blank or a letter do not belong to the number. A reader that runs
        // on into them gives a wrong value or a wrong length.
        if (random() % 3 == 0) t += random() % 2 ? " 98765432 1" : "x1234567";
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        // Both lengths start at 99, longer than any text here, so a reader that leaves its length
        // unset does not agree with one that sets it.
        std::size_t short_used = 99, full_used = 99;
        const double a = ScanShortReal(t, short_used), b = ScanReal(t, full_used);
        ASSERT_EQ(short_used, full_used) << t;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)) << t;
    }
}

// The shape loader's short way through codes gives what the full based
// reader gives: decimal and hexadecimal codes of every length around the
// eight-digit and saturation edges, with and without text after them.
TEST(NumberReadings, ShortCodesReadAsTheFullReaderReadsThem) {
    // 4294967295 is the largest code and 4294967296 the first to saturate; 99999999 and 100000000
    // stand on the two sides of eight digits. "0x" and "0xg" have a prefix but no hexadecimal
    // digit after it.
    std::vector<std::string> texts = {"", "0", "0x", "0xg", "0X1f", "4294967295", "4294967296", "99999999",
                                      "100000000", "0xFFFFFFFF", "0x100000000", "0x0000000001"};
    std::mt19937 random(5);
    for (int i = 0; i < 200000; ++i) {
        const bool hex = random() % 2;
        // A decimal text starts with 1 to 9, because a leading 0 would make it octal, as "010" is
        // 8 above. Hexadecimal texts get either spelling of the prefix.
        std::string t = hex ? (random() % 2 ? "0x" : "0X") : std::string(1, static_cast<char>('1' + random() % 9));
        // 0 to 11 more digits: a hexadecimal code can pass the 8 digits that fill 32 bits, and a
        // decimal one reaches 12 digits, beyond 4294967295.
        const int digits = static_cast<int>(random() % 12);
        for (int k = 0; k < digits; ++k) t += hex ? "0123456789abcdefABCDEF"[random() % 22] : static_cast<char>('0' + random() % 10);
        // The letter g is the first one that is no hexadecimal digit, so it must end the code at
        // once. After the blank come eight digits that must not be joined to it.
        if (random() % 2) t += random() % 2 ? " 12345678 9" : "g";
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        std::size_t short_used = 99, full_used = 99;
        const std::uint32_t a = ScanCode(t, short_used), b = ScanOtherCode(t, full_used);
        ASSERT_EQ(short_used, full_used) << t;
        ASSERT_EQ(a, b) << t;
    }
}

// Fractions are dropped toward zero, not rounded down: -2.7 gives -2. An angle of -0.00001 is
// -0.65536 in sixteenths-bit units and so becomes 0. A level is multiplied by 0x400000, so 64
// gives 0x10000000. A coordinate too large for 32 bits is held at INT32_MAX instead of wrapping.
TEST(NumberReadings, ConversionsTruncateTowardZero) {
    EXPECT_EQ(ToCoordinate(-2.7), -2);
    EXPECT_EQ(ToCoordinate(2.7), 2);
    EXPECT_EQ(ToCoordinate(1e20), INT32_MAX);
    EXPECT_EQ(ToAngle(90), 0x5A0000);
    EXPECT_EQ(ToAngle(-0.00001), 0);
    EXPECT_EQ(ToLevel(64), 0x10000000);
    EXPECT_EQ(ToLevel(128), 0x20000000);
}

// ---- File names -----------------------------------------------------------

TEST(FileNames, JoinLoadPath) {
    struct Case {
        const char* load_path;
        std::string name;
        std::string joined;
    };
    const std::string long_name(150, 'n');
    // The load path is put in front with a backslash unless it is empty, the name is empty, or the
    // name starts with a slash of either kind. An empty name stays empty, so it cannot turn into
    // the directory itself.
    const Case cases[] = {
        {"", "rooms.wld", "rooms.wld"},
        {"c:\\wld", "rooms.wld", "c:\\wld\\rooms.wld"},
        {"c:\\wld", "\\rooms.wld", "\\rooms.wld"},
        {"c:\\wld", "/rooms.wld", "/rooms.wld"},
        {"c:\\wld", "", ""},
        {"dir", long_name, "dir\\" + long_name},  // nothing is cut
    };
    for (const Case& c : cases) {
        FileLocator files;
        files.SetLoadPath(c.load_path);
        EXPECT_EQ(files.JoinLoadPath(c.name), c.joined) << c.load_path << " + " << c.name;
    }
}

TEST(FileNames, DosNamesAreMatchedWithoutCase) {
    TempDir dir;
    // The test needs a file system that tells case apart: exact.plg and EXACT.PLG must exist side
    // by side with different contents.
    std::filesystem::create_directories(dir.path() / "Shapes");
    WriteFile(dir / "Shapes/Cube.PLG", "x");
    WriteFile(dir / "exact.plg", "exact");
    WriteFile(dir / "EXACT.PLG", "upper");

    EXPECT_EQ(FindIgnoringCase(dir.path().string(), "shapes/cube.plg"), dir / "Shapes/Cube.PLG");
    // With two names that differ only in case, the exact spelling wins over the other. Without
    // that rule the result would depend on the order in which the directory is listed.
    EXPECT_EQ(FindIgnoringCase(dir.path().string(), "EXACT.PLG"), dir / "EXACT.PLG");
    EXPECT_EQ(FindIgnoringCase(dir.path().string(), "exact.plg"), dir / "exact.plg");
    EXPECT_EQ(FindIgnoringCase(dir.path().string(), "shapes/none.plg"), "");
    // With no base directory the name is taken as it stands, here an absolute path whose directory
    // part is also matched without case.
    EXPECT_EQ(FindIgnoringCase("", (dir / "SHAPES/cube.plg")), dir / "Shapes/Cube.PLG");

    // Backslashes separate directories; a relative name falls back to the
    // directory of the world file.
    FileLocator files;
    files.SetFallbackDirectory(dir.path().string());
    EXPECT_EQ(files.Locate("SHAPES\\cube.plg"), dir / "Shapes/Cube.PLG");
    // A name that begins with a backslash is found nowhere here, and the answer is an empty string
    // rather than an error.
    EXPECT_EQ(files.Locate("\\no\\such\\file.plg"), "");

    // Each file opened from disk is announced before it is read; one not
    // found is not.
    std::vector<std::string> opened;
    // The handler is set after the Locate calls above, and the list at the end must hold exactly
    // one path, the one OpenText found and opened.
    files.SetOpenHandler([&opened](const std::string& path) { opened.push_back(path); });
    common::TextInput in;
    EXPECT_EQ(files.OpenText(in, "SHAPES\\cube.plg"), dir / "Shapes/Cube.PLG");
    EXPECT_EQ(files.OpenText(in, "none.plg"), "");
    EXPECT_EQ(opened, std::vector<std::string>{dir / "Shapes/Cube.PLG"});
}

TEST_F(LoaderTest, NameFoundFromCurrentDirectoryWinsOverWorldDirectory) {
    TempDir cwd;
    WriteFile(cwd / "shape.plg", kTriangle);
    // The file beside the world has four vertices and the one in the current directory three, so
    // the vertex count tells which was read.
    Write("shape.plg", "quad 4 1\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0x11 4 0 1 2 3\n");
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    Load("object a=shape\n");
    // The current directory belongs to the whole process. It is put back before the first ASSERT
    // can leave the test and before the scratch directory is removed, so later tests do not run in
    // a directory that is gone.
    std::filesystem::current_path(old);
    ASSERT_EQ(Objects(w).size(), 1u);
    EXPECT_EQ(Objects(w)[0]->reps->vertex_count, 3);
}

TEST_F(LoaderTest, FilesThatAreNotRegularFilesAreSkipped) {
    // A FIFO would block the open and a device would never end: neither is
    // read, and the statement naming it does nothing.
    ASSERT_EQ(::mkfifo((dir / "pipe.plg").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.fig").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // This figure file is a regular one, but the PLG file it names is a FIFO. The refusal must
    // therefore be reported against fig.fig and not against main.wld.
    Write("fig.fig", "plgfile = pipe.plg;");
    Findings findings;
    loader.SetDiagnostics(&findings);
    // Each kind of statement that opens a file meets a file of the wrong kind. The last line makes
    // a segment, which shows that the reader got past all of them without hanging.
    Load("include pipe\n"
         "include /dev/zero\n"
         "object pipe\n"
         "figure pipe\n"
         "figure fig\n"
         "palette pipe\n"
         "segment after\n");
    EXPECT_NE(Named("after"), nullptr);
    EXPECT_TRUE(Objects(w).empty());
    EXPECT_FALSE(w.palette_loaded);
    // Each is refused at its open, in order: the two includes, the object's
    // PLG file, the figure file, the PLG file that fig.fig names, the
    // palette.
    std::vector<std::string> refused;
    // Keeps just the refusals for the kind of file and cuts each message at its first colon,
    // leaving the file it was reported in and the name that was refused. Other findings of the
    // load are ignored.
    for (const common::Diagnostic& d : findings.all)
        if (d.code == "cannot-open" && d.message.find("not a regular file") != std::string::npos)
            refused.push_back(std::filesystem::path(d.file).filename().string() + " " +
                              d.message.substr(0, d.message.find(':')));
    const std::string at = "cannot read '" + dir.path().string() + "/";
    // The order is that of the statements in main.wld. The bare name "pipe" comes first and last
    // because the include and the palette statement both name it, while the object and figure
    // statements add their extensions.
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "main.wld " + at + "pipe'", "main.wld cannot read '/dev/zero'",
                           "main.wld " + at + "pipe.plg'", "main.wld " + at + "pipe.fig'",
                           "fig.fig " + at + "pipe.plg'", "main.wld " + at + "pipe'"}));
}

// ---- PLG shapes -----------------------------------------------------------

TEST_F(LoaderTest, PlgHeaderGivesSizeSortModeAndCounts) {
    struct Case {
        const char* header;
        int vertices, polygons;
        std::int32_t size;
        std::int16_t sort_mode;
    };
    // The size is the number after the first underscore, 0 if there is none or it is negative one;
    // "a_-5_3" gives -5. The fourth number after the name, if given, is the sort mode. Without it
    // the six polygons of the cube give 1 and the shapes of one or two polygons 0, yet "tri 3 6 0
    // 0" stays 0 as asked.
    const Case cases[] = {
        {"cube_200 8 6", 8, 6, 200, 1},
        {"tri 3 1", 3, 1, 0, 0},
        {"tri 3 1 0 1", 3, 1, 0, 1},
        {"tri 3 6 0 0", 3, 6, 0, 0},
        {"dummyname_-1 4 2", 4, 2, 0, 0},
        {"a_12x_3 3 1", 3, 1, 12, 0},
        {"a_-5_3 3 1", 3, 1, -5, 0},   // a later "_3" counts; read after the first "_"
        {"a_x_3 3 1", 3, 1, 0, 0},
        {"  lead_7\t3  1", 3, 1, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::string text = std::string(c.header) + "\n";
        // The points lie on a parabola, (0,0), (1,1), (2,4) and so on, so no three are in one line
        // and the polygon has a proper normal.
        for (int i = 0; i < c.vertices; ++i) text += std::to_string(i) + " " + std::to_string(i * i) + " 0\n";
        for (int i = 0; i < c.polygons; ++i) text += "0x11 3 0 1 2\n";
        WorldObject* o = Plg(text);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(Reps(o).size(), 1u);
        EXPECT_EQ(o->reps->size, c.size);
        EXPECT_EQ(o->reps->sort_mode, c.sort_mode);
        EXPECT_EQ(o->reps->vertex_count, c.vertices);
        EXPECT_EQ(List(o->reps->polygons).size(), static_cast<std::size_t>(c.polygons));
    }
}

TEST_F(LoaderTest, IncompleteOrBadPlgFailsAndWithdrawsTheObject) {
    // Each text breaks one rule of the format, and the whole object must go, not only the bad
    // line. In the last text the first level is good and the second has no vertices, and even then
    // no object is left with one level.
    const char* const cases[] = {
        "dummyname_0 0 0\n",
        "tri 3\n0 0 0\n1 0 0\n0 1 0\n",                               // header without both counts
        "tri 3 1\n0 0 0\n1 0 0\n",                                     // ends in the vertices
        "tri 3 1\n0 0 0\n1 0 0\n0 1 0\n",                              // ends before the polygon
        "tri 3 1\n0 0 0\n1 0\n0 1 0\n0x11 3 0 1 2\n",                  // vertex with two numbers
        "tri 3 1\n0 0 0\n1,0,0\n0 1 0\n0x11 3 0 1 2\n",                // commas do not separate
        "tri 3 1\n0 0 0\n1 0 0\n0 1 0\n0x11 3 0 1 3\n",                // index past the vertices
        "tri 3 1\n0 0 0\n1 0 0\n0 1 0\n0x11 3 0 -1 2\n",               // negative index
        "tri 3 1\n0 0 0\n1 0 0\n0 1 0\n0x11 0\n",                      // polygon without vertices
        "tri 3 1\n0 0 0\n1 0 0\n0 1 0\n0x11 3 0 1\n",                  // an index missing
        "##MULTI\nfar_100 3 1\n0 0 0\n1 0 0\n0 1 0\n0x11 3 0 1 2\nnear_1 0 0\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Plg(text), nullptr);
        // The world is shared by all the cases, so an object left behind by one text would make
        // this check fail for the following ones too.
        EXPECT_TRUE(Objects(w).empty());
    }
}

TEST_F(LoaderTest, FailedPlgLoadsGiveTheirMemoryBack) {
    // A header that promises 32767 vertices and a polygon of 32767 indices,
    // loaded many times over: a failed load must not keep its arrays.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "freed memory stays in the sanitizer's quarantine";
#endif
    // The peak memory of the process never falls again, so the growth between the two readings
    // shows whether the loads pile up. One lost array would not stand out, which is why the loads
    // are repeated 300 times.
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(Plg("big 32767 1\n0 0 0\n"), nullptr);
        // Here the vertices are complete and the index count is the false promise, so the failure
        // comes while the polygon's index array is already in use.
        EXPECT_EQ(Plg("big 3 1\n0 0 0\n1 0 0\n0 1 0\n0x11 32767 0 1\n"), nullptr);
    }
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 40 * 1024);  // kB; 300 kept arrays are 150 MB
}

TEST_F(LoaderTest, FailedPlgKeepsTheSurfacesItMade) {
    // Vertex 9 does not exist, so the second polygon fails the load, but its colour came earlier
    // on the line and has already made a surface. The newest surface is therefore the one of
    // 0x1200, with hue 2.
    EXPECT_EQ(Plg("tri 3 2\n0 0 0\n1 0 0\n0 1 0\n0x1100 3 0 1 2\n0x1200 3 0 1 9\n"), nullptr);
    ASSERT_EQ(Surfaces(w).size(), 2u);
    EXPECT_EQ(Surfaces(w)[0]->hue, 2);
    // The surfaces stay in the world, but no surface map does: the failed object's map was not
    // left in the list.
    EXPECT_TRUE(Maps(w).empty());
}

TEST_F(LoaderTest, PlgWithoutShapeYieldsNothing) {
    EXPECT_EQ(Plg(""), nullptr);
    // A null result covers both a text with no shape and a shape that failed; LastLoadFailed is
    // what separates the two.
    EXPECT_EQ(Plg("##MULTI\n# only a comment\n   \n"), nullptr);
    EXPECT_TRUE(Objects(w).empty());
}

TEST_F(LoaderTest, PlgVerticesAreScaledShiftedAndTruncated) {
    // Scale 2 on each axis, then a shift of 10 in x. The shift is added before the fraction is
    // cut: -0.9 * 2 + 10 = 8.2 gives 8, whereas cutting first would give -1 + 10 = 9.
    plg.SetPlgTransform(2, 2, 2, 10, 0, 0);
    // A comment, an empty line and a line of blanks stand between the vertices and do not count as
    // vertices. Only the last vertex has a normal.
    WorldObject* o = Plg("v 3 1\n1.5 -1.5 0.25\n# a comment\n\n   \n-0.9 0.9 1e1\n0 0 0 0 0 1\n0x11 3 0 1 2\n");
    ASSERT_NE(o, nullptr);
    Representation* r = o->reps;
    EXPECT_EQ(r->vertices[0], (Vector3{13, -3, 0}));
    EXPECT_EQ(r->vertices[1], (Vector3{8, 1, 20}));
    EXPECT_EQ(r->vertices[2], (Vector3{10, 0, 0}));
    ASSERT_TRUE(r->HasVertexNormals());
    // One vertex with a normal gives the shape an array for all of them, and the vertices without
    // one hold a zero normal there.
    EXPECT_EQ(r->vertex_normals[0], (Vector3{0, 0, 0}));
    // The normal is a direction: it takes neither the scale of 2 nor the shift of 10.
    EXPECT_EQ(r->vertex_normals[2], (Vector3{0, 0, kOne}));
    // The box is taken over the vertices after scaling and shifting, so its smallest x is 8, from
    // the second vertex.
    EXPECT_EQ(o->box_min, (Vector3{8, -3, 0}));
    EXPECT_EQ(o->box_max, (Vector3{13, 1, 20}));

    // The transform stays with the loader from one shape to the next, so it is put back before the
    // triangle is read.
    plg.SetPlgTransform(1, 1, 1, 0, 0, 0);
    EXPECT_FALSE(Plg(kTriangle)->reps->HasVertexNormals());
}

// Vertex lines of every shape: blanks of each kind, three to more than
// six numbers, text glued to a number, signs, exponents and digits past
// the short form.
TEST_F(LoaderTest, PlgVertexLinesOfEveryShape) {
    struct Case {
        const char* line;
        Vector3 vertex;
        bool normal;
    };
    // Three numbers are needed and six give a normal. Text glued to the sixth number does no harm,
    // but "4x" breaks off the normal, and the line counts as a vertex without one. Numbers after
    // the sixth are ignored. 1234567890123456 does not fit 32 bits and is held at 2147483647.
    const Case cases[] = {
        {"1 2 3", {1, 2, 3}, false},
        {"\t1\v2\f3\t \r", {1, 2, 3}, false},
        {"1 2 3 4", {1, 2, 3}, false},
        {"1 2 3 0 0 1 7 8", {1, 2, 3}, true},
        {"1 2 3 0 0 1junk", {1, 2, 3}, true},
        {"1 2 3x", {1, 2, 3}, false},
        {"1 2 3 4x 5 6", {1, 2, 3}, false},
        {"+1 -2 3.", {1, -2, 3}, false},
        {"1.5e1 2 3", {15, 2, 3}, false},
        {"-.5 .5 5.", {0, 0, 5}, false},
        {"1234567890123456 0 0", {2147483647, 0, 0}, false},
        {"0.9999999999999999 -99999.99999999999 0", {0, -99999, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The other two vertices have normals in every case, so the array exists throughout. It is
        // the value of the first normal that tells whether the tested line gave one.
        WorldObject* o = Plg(std::string("v 3 1\n") + c.line + "\n0 0 0 0 0 1\n0 0 0 0 0 1\n0x11 3 0 1 2\n");
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->reps->vertices[0], c.vertex);
        EXPECT_EQ(o->reps->HasVertexNormals() && o->reps->vertex_normals[0] == (Vector3{0, 0, kOne}), c.normal);
    }
}

// Colour codes and indices in every base and length, and colours that
// alternate between words the loader might take for one another.
TEST_F(LoaderTest, PlgCodesOfEveryForm) {
    struct Case {
        const char* line;
        std::int16_t material;  // -1: the load fails
        std::vector<std::int16_t> indices;
    };
    // Bit 15 of a code marks a direct material number in the low 15 bits, so 0x8002 gives 2 and
    // the saturated 0xFFFFFFFF gives 0x7FFF. The index 4294967296 must fail: if it wrapped at 32
    // bits it would turn into 0, a vertex that exists.
    const Case cases[] = {
        {"0X1F 3 0 1 2", 0, {2, 1, 0}},
        {"0x0000000011 3 0 1 2", 0, {2, 1, 0}},
        {"0x123456789 3 0 1 2", 0x7FFF, {2, 1, 0}},  // saturates to 0xFFFFFFFF
        {"0x8002 3 00 0x1 000000000002", 2, {2, 1, 0}},
        {"0x 3 0 1 2", -1, {}},                       // "0" then "x": no count
        {"0x11 3 0 1 4294967296", -1, {}},
        {"0x11 3 0 1 99999999999999999999", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        WorldObject* o = Plg(std::string("t 3 1\n0 0 0\n1 0 0\n0 1 0\n") + c.line + "\n");
        if (c.material < 0) {
            EXPECT_EQ(o, nullptr);
            continue;
        }
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->reps->polygons->material, c.material);
        EXPECT_EQ(Indices(o->reps->polygons), c.indices);
    }
    std::string text = "t 3 6\n0 0 0\n1 0 0\n0 1 0\n";
    // The two colours differ in one bit and take turns, so a loader that remembered the last
    // colour too loosely would put both on one surface. There must be two map entries, and the
    // newest polygon, the sixth, has material 1.
    for (int i = 0; i < 6; ++i) text += i % 2 ? "0x51 3 0 1 2\n" : "0x11 3 0 1 2\n";
    WorldObject* o = Plg(text);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->surface_map->count, 2);
    std::vector<std::int16_t> materials;
    for (Polygon* p : List(o->reps->polygons)) materials.push_back(p->material);
    EXPECT_EQ(materials, (std::vector<std::int16_t>{1, 0, 1, 0, 1, 0}));
}

// Every object, surface and finding of a load, as text.
std::string DescribeLoad(const World& w, const Findings& findings) {
    // Turning a load into text lets two loads be compared with one string comparison, and a
    // mismatch shows readable lines. Pointers stay out, as they differ between worlds. Of a
    // surface map only its presence is noted, not its entries.
    std::string out;
    auto triple = [&out](const Vector3& v) {
        out += std::to_string(v.x) + ' ' + std::to_string(v.y) + ' ' + std::to_string(v.z) + ';';
    };
    auto polygon = [&](const Polygon& p) {
        out += " m" + std::to_string(p.material) + (p.interior ? " i" : "") + " [";
        for (std::int16_t i : Indices(&p)) out += std::to_string(i) + ' ';
        out += "] n";
        triple(p.normal);
    };
    for (const WorldObject* o : Objects(w)) {
        out += "object " + std::to_string(o->radius) + (o->surface_map ? " map" : "") + "\n";
        for (const Representation* r : Reps(o)) {
            out += " rep " + std::to_string(r->size) + ' ' + std::to_string(r->sort_mode) + "\n  ";
            for (const Vector3& v : r->vertices) triple(v);
            for (const Vector3& v : r->vertex_normals) triple(v);
            for (Polygon* p : List(r->polygons)) {
                out += "\n ";
                polygon(*p);
                // Details hang from their polygon and not from the level's list, so they need a
                // walk of their own.
                for (Polygon* d : List(p->details)) {
                    out += " detail";
                    polygon(*d);
                }
            }
            out += "\n";
        }
    }
    for (const Surface* s : Surfaces(w))
        out += "surface " + std::to_string(s->kind) + ' ' + std::to_string(s->hue) + ' ' + std::to_string(s->value) + "\n";
    // Line and column are part of the text, so a quick reader that reports the right finding at
    // the wrong place is caught too.
    for (const common::Diagnostic& d : findings.all)
        out += std::to_string(d.line) + ':' + std::to_string(d.column) + ' ' + d.code + ' ' + d.message + "\n";
    return out;
}

// The usual vertex and polygon lines are read straight from the input's
// buffer.  A line that ends in a comment always goes to the general reader,
// so each text, of usual lines and lines a hair away from them, must load
// the same with and without a "#" at the end of every line: the same
// objects, surfaces and findings.  The texts are read as files too, so
// that lines cross the input's buffer edges.
TEST(PlgDirectLines, LoadAsTheGeneralReaderLoadsThem) {
    std::mt19937 random(14);
    auto pick = [&random](std::initializer_list<const char*> from) {
        return std::string(from.begin()[random() % from.size()]);
    };
    auto number = [&] {
        // Three of four numbers have the usual form. The rest are near misses: too many digits, an
        // exponent, a glued letter, a sign or point alone, and the characters just before and
        // after the digits in ASCII, "/" and ":".
        return random() % 4 ? pick({"0", "12", "-3.25", "+4.", ".5", "-.75", "379.580", "-0", "0.954648"})
                            : pick({"123456789.012345", ".9999999999999999", "1e2", "007", "12x", "-", ".", "3.25:", "4/",
                                    "99999999999"});
    };
    // Mostly one blank, sometimes another kind. The comma is there because it does not separate
    // numbers in a PLG file, so both readers must refuse or cut the line alike.
    auto blank = [&] { return random() % 4 ? std::string(" ") : pick({"\t", "  ", " \t", "\v", ","}); };
    // A line's body and its ending; with `comment`, a "#" before the CR.
    struct Line {
        std::string body, end;
    };
    auto vertex = [&] {
        Line l{pick({"", "", " ", "\t"}), pick({"", "", " ", "\r", " \r", "x"})};
        // Seven of eight lines have 3 or 6 numbers, a vertex without or with a normal. The others
        // have 2 to 7, which covers too few, a broken normal and too many.
        const int n = random() % 8 ? 3 + 3 * static_cast<int>(random() % 2) : 2 + static_cast<int>(random() % 6);
        for (int i = 0; i < n; ++i) l.body += (i ? blank() : "") + number();
        // A CR must stay the last character, or the "#" would follow it and the two texts would
        // differ by more than a comment. A blank before the CR therefore moves into the body and
        // only the CR is kept as the ending.
        if (l.end == "\r" || l.end == " \r") return Line{l.body + (l.end == " \r" ? " " : ""), "\r"};
        return Line{l.body + l.end, ""};
    };
    auto polygon = [&] {
        std::string body = random() % 3 ? pick({"0x1100", "0X8001", "0x12345678", "4352", "shaded_2_200", "glass_15_8",
                                                "shaded_2_201", "shaded_6_200", "shaded_10_200", "metal_1_3"})
                                        : pick({"0x123456789", "0x", "0", "010", "1234567890", "SHADED_2_200",
                                                "metal_1_31", "indexed_3", "indexed_3_7", "wood_1_2", "shaded_2",
                                                "shaded_2_200x", "_x", " 0x11", "0x11,"});
        const int n = 1 + static_cast<int>(random() % 5);
        // One line in 24 promises one index more than it has. Such odd parts are kept rare so that
        // most polygons load and later lines get read as well.
        const int count = random() % 24 ? n : n + 1;
        body += (random() % 24 ? std::string(" ") : blank()) +
                (random() % 24 ? std::to_string(count) : pick({"03", "0", "33", "x"}));
        // Indices 0 to 3 fit the four vertices of the round's header. The rare ones include 4, the
        // first that is out of range, and "010", which is octal 8.
        for (int i = 0; i < n; ++i)
            body += (random() % 24 ? std::string(" ") : blank()) +
                    (random() % 24 ? std::to_string(random() % 4) : pick({"4", "010", "0x2", "1x", "00", "1:", "2/"}));
        // Half of the lines carry text after the indices: the words for interior and detail, their
        // upper-case forms that do nothing, and junk before or after them.
        body += random() % 2 ? "" : pick({" i", " d", " I", " D", " x", " i d", " dx i", " 1", " i,", " id"});
        const bool cr = random() % 4 == 0;
        return Line{body + pick({"", "", " ", "\t"}), cr ? "\r" : ""};
    };
    // Every object of the text, read as the WLD reader reads a PLG file.
    auto load = [](common::TextInput& in) {
        // Each load gets a world, report and loader of its own, so nothing remembered from the
        // text without comments can help the one with them.
        World w;
        Findings findings;
        LoadReport report(&findings);
        report.Enter("shape.plg", nullptr);
        PlgLoader plg;
        plg.SetReport(&report);
        // Null alone does not end the loop, as a failed object gives null too. Reading goes on
        // until there is neither an object nor a failure, and the string records the order of the
        // two, such as ".f." for a failure between two objects.
        std::string failures;
        while (plg.ReadPlgObject(w, in) || plg.LastLoadFailed()) failures += plg.LastLoadFailed() ? 'f' : '.';
        return DescribeLoad(w, findings) + failures;
    };
    TempDir dir;
    std::string all[2];  // every round's text, without and with the comments
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Line> lines;
        // Odd rounds vary the polygon lines over four fixed vertices, even rounds the vertex lines
        // under one fixed polygon. A fault in one kind of line is then not hidden by a failure in
        // the other.
        if (round % 2) {
            lines.push_back({"p 4 3", ""});
            for (const char* v : {"0 0 0", "10 0 0", "10 10 0", "0 10 5"}) lines.push_back({v, ""});
            for (int i = 0; i < 3; ++i) lines.push_back(polygon());
        } else {
            lines.push_back({"v 3 1", ""});
            for (int i = 0; i < 3; ++i) lines.push_back(vertex());
            lines.push_back({"0x11 3 0 1 2", ""});
        }
        std::string described[2];
        for (int comment = 0; comment < 2; ++comment) {
            std::string text;
            // The "#" is placed right after the body with no blank between, so the positions of
            // everything before it stay the same and the reported columns can be compared.
            for (const Line& l : lines) text += l.body + (comment ? "#" : "") + l.end + "\n";
            all[comment] += text;
            common::TextInput in;
            in.OpenText(text);
            described[comment] = load(in);
        }
        // Stops at the first round that differs; the trace gives its number, and the fixed seed
        // brings the same text back.
        ASSERT_EQ(described[0], described[1]);
    }
    std::string described[2];
    for (int comment = 0; comment < 2; ++comment) {
        const std::filesystem::path path = dir / ("all" + std::to_string(comment) + ".plg");
        WriteFile(path, all[comment]);
        common::TextInput in;
        ASSERT_TRUE(in.Open(path));
        described[comment] = load(in);
    }
    // Makes sure that the joined text is longer than 3 * 65536 = 196608 characters, or reading it
    // from a file might not cross a buffer edge and the comparison below would prove little.
    EXPECT_GT(all[0].size(), 3u << 16);
    EXPECT_EQ(described[0], described[1]);
}

// Large shapes have their polygon normals computed beside the reading:
// every polygon of every level, details too, must end with the normal
// ComputePolygonNormal gives it, and a load that fails half-way must end
// cleanly.
TEST_F(LoaderTest, LargeShapesGetEveryNormal) {
    std::mt19937 random(5);
    // Builds a level as a grid of columns * rows points with random heights and polygons of four
    // corners. The points are numbered row by row, so the point to the right of a is a + 1 and the
    // one in the next row a + columns.
    auto level = [&](const std::string& name, int columns, int rows, int polygons) {
        std::string text = name + " " + std::to_string(columns * rows) + " " + std::to_string(polygons) + "\n";
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                text += std::to_string(x * 10) + " " + std::to_string(static_cast<int>(random() % 50)) + " " +
                        std::to_string(y * 10) + "\n";
        for (int i = 0; i < polygons; ++i) {
            // Walks the cells of the grid and starts over when they are used up. With 80 columns,
            // polygon 100 is cell x = 100 % 79 = 21, y = 1, so a = 101 and the corners are 101,
            // 102, 182 and 181.
            const int x = i % (columns - 1), y = i / (columns - 1) % (rows - 1);
            const int a = y * columns + x;
            // Every seventh polygon is a detail, starting with the fourth, so there is always a
            // plain polygon before it to hang from. Every eleventh line ends in a comment, which
            // mixes the general reader in with the direct one.
            text += "0x1100 4 " + std::to_string(a) + " " + std::to_string(a + 1) + " " +
                    std::to_string(a + columns + 1) + " " + std::to_string(a + columns) +
                    (i % 7 == 3 ? " d" : "") + (i % 11 == 0 ? " # a comment\n" : "\n");
        }
        return text;
    };
    // Works out each normal again on a copy of the polygon and compares it with the stored one.
    // The returned count shows that no polygon was lost, which comparing normals alone would not
    // notice.
    auto every_normal = [](WorldObject* o) {
        int checked = 0;
        for (Representation* r : Reps(o)) {
            for (Polygon* p : List(r->polygons)) {
                std::vector<Polygon*> all = List(p->details);
                all.push_back(p);
                for (Polygon* q : all) {
                    Polygon copy = *q;
                    ComputePolygonNormal(copy, r->vertices);
                    EXPECT_EQ(q->normal, copy.normal) << checked;
                    ++checked;
                }
            }
        }
        return checked;
    };
    const std::string text = "##MULTI\n" + level("far_100", 80, 60, 5000) + level("mid_50", 40, 30, 300) +
                             level("near_10", 70, 70, 4200);
    WorldObject* o = Plg(text);
    ASSERT_NE(o, nullptr);
    // 5000 + 300 + 4200 polygons, with the details counted among them.
    EXPECT_EQ(every_normal(o), 9500);
    // The last polygon names a vertex outside its level.  The thread runs
    // by now, so this shape pipes from its first polygon on.
    std::string failing = level("far", 80, 60, 5000);
    // The level has 80 * 60 = 4800 vertices, so 4800 is the first index outside it. The line goes
    // in just before the last polygon, when nearly all the normals have been asked for.
    failing.insert(failing.rfind("0x1100"), "0x1100 3 0 1 4800\n");
    // The first "5000" in the text is the header's polygon count. It is raised to match the added
    // line, so the load fails on the index and not on a wrong count.
    failing.replace(failing.find("5000"), 4, "5001");
    EXPECT_EQ(Plg(failing), nullptr);
    EXPECT_TRUE(plg.LastLoadFailed());
    // Later loads of the same loader, large and small, share its thread.
    for (int polygons : {4200, 300, 4096, 5000}) {
        o = Plg(level("next", 70, 70, polygons));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(every_normal(o), polygons);
    }
}

TEST_F(LoaderTest, PlgPolygonColours) {
    struct Case {
        const char* line;
        std::int16_t material;
        bool makes_surface;
        int kind, hue, value;
    };
    // A code splits into kind, hue and value: 0x1A80 is kind 1, hue 10 and value 0x80 = 128. The
    // words build the same code: metal_2_31 has 31 * 8 = 0xF8 as its value and becomes 0x22F8.
    // Codes with bit 15 set and "indexed" words name a material directly and make no surface. An
    // unusable word falls back to colour 1 instead of failing the load.
    const Case cases[] = {
        {"0x11 3 0 1 2", 0, true, 0, 0, 0x11},
        {"0x1A80 3 0 1 2", 0, true, 1, 10, 128},
        {"0x0A80 3 0 1 2", 0, true, 0, 0, 168},
        {"6272 3 0 1 2", 0, true, 1, 8, 128},        // decimal 0x1880
        {"0x8003 4 0 1 2 3", 3, false, 0, 0, 0},
        {"indexed_3 4 0 1 2 3", 3, false, 0, 0, 0},
        {"INDEXED_0x10 3 0 1 2", 16, false, 0, 0, 0},
        {"shaded_2_200 3 0 1 2", 0, true, 1, 2, 200},  // 0x12C8
        {"metal_2_31 3 0 1 2", 0, true, 2, 2, 0xF8},   // 0x22F8
        {"glass_15_8 3 0 1 2", 0, true, 3, 15, 0x40},  // 0x3F40
        {"Shaded_1_300 3 0 1 2", 0, true, 1, 1, 44},   // 300 AND 255
        {"wood_1_2 3 0 1 2", 0, true, 0, 0, 1},        // unknown word: colour 1
        {"shaded_2 3 0 1 2", 0, true, 0, 0, 1},        // a part missing
        {" 0x11 3 0 1 2", 0, true, 0, 0, 1},           // not a digit first: a word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The world keeps the surfaces of earlier cases, so the number is taken before the load
        // and only the difference is checked.
        std::size_t surfaces = Surfaces(w).size();
        WorldObject* o = Plg(std::string("sq 4 1\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n") + c.line + "\n");
        ASSERT_NE(o, nullptr);
        Polygon* p = o->reps->polygons;
        EXPECT_EQ(p->material, c.material);
        EXPECT_EQ(Surfaces(w).size(), surfaces + (c.makes_surface ? 1 : 0));
        if (c.makes_surface) {
            ASSERT_NE(o->surface_map, nullptr);
            ASSERT_EQ(o->surface_map->count, 1);
            Surface* s = o->surface_map->Entry(0);
            EXPECT_EQ(s, FirstSurface(w));
            EXPECT_EQ(s->kind, c.kind);
            EXPECT_EQ(s->hue, c.hue);
            EXPECT_EQ(s->value, c.value);
        } else {
            // An object whose polygons all name materials directly gets no map, which leaves it to
            // the segment to supply one.
            EXPECT_EQ(o->surface_map, nullptr);
        }
    }
}

TEST_F(LoaderTest, PlgIndicesAreReversedAndReadAsCodes) {
    std::string text = "nine 9 2\n";
    for (int i = 0; i < 9; ++i) text += std::to_string(i) + " " + std::to_string(i % 2) + " 0\n";
    // The second polygon writes its indices in other bases: 010 is octal 8 and 0x1 is 1. The nine
    // vertices are there to make 8 a valid index.
    text += "0x11 3 0 1 2\n0x11 3 010 0x1 2\n";
    WorldObject* o = Plg(text);
    ASSERT_NE(o, nullptr);
    std::vector<Polygon*> polys = List(o->reps->polygons);  // newest first
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(Indices(polys[1]), (std::vector<std::int16_t>{2, 1, 0}));
    EXPECT_EQ(Indices(polys[0]), (std::vector<std::int16_t>{2, 1, 8}));
    // The normal is computed over the stored order.
    EXPECT_EQ(polys[1]->normal, (Vector3{0, 0, kOne}));
}

TEST_F(LoaderTest, PlgColoursShareSurfacesAndTheTableGrows) {
    // The first and third polygon share one surface and so material 0. The middle one names entry
    // 1 directly and makes none, so the map has a single entry although a polygon refers to
    // material 1.
    WorldObject* o = Plg("t 3 3\n0 0 0\n1 0 0\n0 1 0\n0x1100 3 0 1 2\n0x8001 3 0 1 2\n0x1100 3 0 1 2\n");
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->surface_map->count, 1);
    std::vector<Polygon*> polys = List(o->reps->polygons);
    EXPECT_EQ(polys[0]->material, 0);
    EXPECT_EQ(polys[1]->material, 1);
    EXPECT_EQ(polys[2]->material, 0);

    // Far more distinct colours than a fixed table of 200 would hold.
    std::string text = "many 3 300\n0 0 0\n1 0 0\n0 1 0\n";
    // The decimal digits of 1000 to 1299 are written after "0x", so the codes run from 0x1000 to
    // 0x1299. They skip the values with letters, but all 300 are distinct, which is all the test
    // needs.
    for (int i = 0; i < 300; ++i) text += "0x" + std::to_string(1000 + i) + " 3 0 1 2\n";
    o = Plg(text);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->surface_map->count, 300);
    EXPECT_EQ(o->reps->polygons->material, 299);
    SurfaceMap* map = o->surface_map;
    EXPECT_EQ(map->Entry(0)->value, 0);      // 0x1000
    EXPECT_EQ(map->Entry(299)->hue, 2);      // 0x1299
    EXPECT_EQ(map->Entry(299)->value, 0x99);
}

TEST_F(LoaderTest, PlgDetailAndInteriorFlags) {
    // A detail hangs from the latest plain polygon before it. Materials are numbered in the order
    // the colours appear, 0x13 as 0 up to 0x15 as 4, and this is how the polygons are recognised
    // below. The flag words count by their first letter, so "inner" sets interior and "detail"
    // makes a detail.
    WorldObject* o = Plg(
        "sq 4 5\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n"
        "0x13 3 0 1 2 d\n"         // a detail before any other polygon: a plain one
        "0x12 3 0 2 3 inner\n"
        "0x11 3 0 1 2 d\n"
        "0x14 3 0 1 2 x detail\n"
        "0x15 3 0 1 2 D I\n");     // upper-case words do nothing
    ASSERT_NE(o, nullptr);
    std::vector<Polygon*> top = List(o->reps->polygons);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0]->material, 4);  // 0x15
    EXPECT_FALSE(top[0]->interior);
    EXPECT_EQ(top[2]->material, 0);  // 0x13
    Polygon* plain = top[1];
    EXPECT_TRUE(plain->interior);
    std::vector<Polygon*> details = List(plain->details);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0]->material, 3);  // 0x14, the newest first
    EXPECT_EQ(details[1]->material, 2);  // 0x11
    // Only the level's own list is counted: the two details are left out of the five polygons
    // read.
    EXPECT_EQ(CountPolygons(*o->reps), 3);
}

TEST_F(LoaderTest, PlgMultiGivesLevelsOfOneObject) {
    common::TextInput in;
    ASSERT_TRUE(in.Open(testutil::DataFile("world/lod.plg")));
    WorldObject* o = plg.ReadPlgObject(w, in);
    ASSERT_NE(o, nullptr);
    std::vector<Representation*> reps = Reps(o);
    ASSERT_EQ(reps.size(), 2u);
    EXPECT_EQ(reps[0]->size, 100);
    EXPECT_EQ(reps[0]->vertex_count, 4);
    EXPECT_EQ(reps[1]->size, 10);
    EXPECT_TRUE(reps[1]->HasVertexNormals());
    // The polygons of this file name their materials directly or make no surface, so the object
    // comes without a map. The castle test relies on the same fact for its spire.
    EXPECT_EQ(o->surface_map, nullptr);
    EXPECT_EQ(o->box_min, (Vector3{-5, 0, 0}));
    // The whole file is one object because of its marker, so a second read finds nothing more.
    EXPECT_EQ(plg.ReadPlgObject(w, in), nullptr);

    // Without the marker every shape is an object of its own.
    ASSERT_TRUE(in.Open(testutil::DataFile("world/shapes.plg")));
    WorldObject* first = plg.ReadPlgObject(w, in);
    WorldObject* second = plg.ReadPlgObject(w, in);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->reps->vertex_count, 3);
    EXPECT_EQ(second->reps->vertex_count, 4);
    EXPECT_EQ(plg.ReadPlgObject(w, in), nullptr);
    // One object from the file with levels and two from the file without the marker.
    EXPECT_EQ(Objects(w).size(), 3u);
}

TEST_F(LoaderTest, PlgFromDosWithLongLines) {
    // CR LF line ends, a Ctrl-Z ending the text, and a polygon line far
    // longer than 99 characters, which must stay one line.
    std::string text = "ring 40 1\r\n";
    // The y values jump about, as (i * 7) % 40, so the vertices do not lie in one line; the last
    // one is 273 % 40 = 33.
    for (int i = 0; i < 40; ++i) text += std::to_string(i) + " " + std::to_string((i * 7) % 40) + " 0\r\n";
    text += "0x11 40";
    for (int i = 0; i < 40; ++i) text.append(" ").append(std::to_string(i));
    text += "\r\n\x1A garbage that is not read\r\n";
    WorldObject* o = Plg(text);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->reps->polygons->index_count, 40);
    // The last index of the line is stored first, so a 39 here shows that the line was read to its
    // end.
    EXPECT_EQ(o->reps->polygons->indices[0], 39);
    EXPECT_EQ(o->reps->vertices[39], (Vector3{39, (39 * 7) % 40, 0}));
}

// ---- FIG figures ----------------------------------------------------------

class FigureTest : public LoaderTest {
protected:
    // Writes the two shapes the figures name and points the locator at the scratch directory; the
    // names in the figure texts are relative and would otherwise be looked up in the current
    // directory.
    void SetUp() override {
        Write("body.plg", kTriangle);
        Write("arm.plg", kTriangle);
        files.SetFallbackDirectory(dir.path().string());
    }
    // Reads a text as a figure with no parent, so its root goes to the head of the world's root
    // list. Without a name the segments all stay "No Name". The same scale is used on the three
    // axes.
    Segment* Figure(const std::string& text, const std::string* name = nullptr,
                    float scale = 1.0f) {
        std::string path = Write("figure.fig", text);
        common::TextInput in;
        EXPECT_TRUE(in.Open(path));
        fig.SetFigureScale(scale, scale, scale);
        return fig.ReadFigure(w, in, nullptr, name);
    }

    FileLocator files;
    // Uses the fixture's own shape loader and locator, so it must be built after both. plg belongs
    // to the base class and files stands just above.
    FigLoader fig{plg, files};
};

TEST_F(FigureTest, NestedBlocksWithFigureScale) {
    const std::string text =
        "{ plgfile = body.plg; { plgfile = arm.plg scale 2,2,2; pos = 100,0,0; rot = 90,0,0; } }";
    // The figure scale multiplies both the shape's own scale and the positions. At scale 3 the
    // arm's vertex is 100 * 2 * 3 = 600 and its position 100 * 3 = 300, while its turn stays the
    // same.
    for (float scale : {1.0f, 3.0f}) {
        SCOPED_TRACE(scale);
        Segment* root = Figure(text, nullptr, scale);
        ASSERT_NE(root, nullptr);
        // The text's outer block is already a child. The root stands for the file itself and has
        // no shape.
        EXPECT_EQ(root->object, nullptr);
        EXPECT_EQ(root, w.segments);
        ASSERT_EQ(Children(root).size(), 1u);
        Segment* body = Children(root)[0];
        ASSERT_NE(body->object, nullptr);
        EXPECT_EQ(body->object->reps->vertices[1].x, static_cast<int>(100 * scale));
        ASSERT_EQ(Children(body).size(), 1u);
        Segment* arm = Children(body)[0];
        ASSERT_NE(arm->object, nullptr);
        EXPECT_EQ(arm->object->reps->vertices[1].x, static_cast<int>(200 * scale));
        EXPECT_EQ(arm->joint.T, (Vector3{static_cast<int>(100 * scale), 0, 0}));
        EXPECT_EQ(arm->surface_map, nullptr);
        EXPECT_TRUE(SameRotation(arm->joint, Turned(90, 0, 0)));  // whatever the scale
    }
    EXPECT_EQ(fig.LastStatus(), FigLoader::kNoError);
}

TEST_F(FigureTest, PlgfileScaleAndShiftArePartial) {
    Segment* root = Figure(
        "{ plgfile = body.plg shift 5,0,0; }"
        "{ plgfile = arm.plg scale 1,1,1 shift 5,0,0; }"
        "{ plgfile = arm.plg scale 3; }",
        nullptr, 2.0f);
    // A shift is read only after a complete scale, so in the first block the shift is ignored. In
    // the second it is 5 * 2 = 10, and the vertex becomes 100 * 2 + 10 = 210. A scale with one
    // number changes x alone: 100 * 3 * 2 = 600, and y stays at 200.
    std::vector<Segment*> parts = Children(root);  // newest first
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2]->object->reps->vertices[1].x, 200);  // shift not reached
    EXPECT_EQ(parts[2]->object->reps->vertices[0].x, 0);
    EXPECT_EQ(parts[1]->object->reps->vertices[0].x, 10);   // shift times the figure scale
    EXPECT_EQ(parts[1]->object->reps->vertices[1].x, 210);
    EXPECT_EQ(parts[0]->object->reps->vertices[1].x, 600);  // x scale 3, y and z stay 1
    EXPECT_EQ(parts[0]->object->reps->vertices[2].y, 200);
}

TEST_F(FigureTest, NamesAndStatus) {
    const std::string robot = "robot";
    Segment* root = Figure("name = body; { name = arm ; } { name arm; }", &robot);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name(), "robot.body");
    std::vector<Segment*> parts = Children(root);
    ASSERT_EQ(parts.size(), 2u);
    // The blank before the ";" belongs to the name, so the segment can be found only with that
    // blank.
    EXPECT_EQ(parts[1]->name(), "robot.arm ");
    // "name arm" has no "=", so it names nothing and leaves the bad syntax status, but the rest of
    // the figure is still read.
    EXPECT_EQ(parts[0]->name(), "No Name");
    EXPECT_EQ(fig.LastStatus(), FigLoader::kBadSyntax);
    EXPECT_EQ(Named("robot.arm "), parts[1]);

    root = Figure("name = arm;");
    // Without a figure name from the caller, a name statement has no effect.
    EXPECT_EQ(root->name(), "No Name");

    struct Case {
        const char* text;
        int status;
    };
    // The second case names the figure's own file, which exists but holds no PLG shape, so the
    // status differs from that of a file that is not there. Figure words are matched with their
    // case, unlike WLD statements. The last case shows that an earlier error does not stay in the
    // status.
    const Case cases[] = {
        {"plgfile = missing.plg;", FigLoader::kCantOpenPlg},
        {"plgfile = figure.fig;", FigLoader::kBadPlg},
        {"PLGFILE = body.plg;", FigLoader::kBadSyntax},
        {"plgfile = body.plg;", FigLoader::kNoError},
    };
    for (const Case& c : cases) {
        root = Figure(c.text);
        EXPECT_EQ(fig.LastStatus(), c.status) << c.text;
        EXPECT_EQ(root->object != nullptr, c.status == FigLoader::kNoError) << c.text;
    }
    EXPECT_STREQ(FigLoader::StatusText(FigLoader::kCantOpenPlg), "Couldn't open plg file");
}

TEST_F(FigureTest, CommentsBlocksAndStatementText) {
    // The root's position is split by a whole block and a comment and must still be read as 1,2,3.
    // Statements take effect at their ";", so the text in the first block, which ends at "}", is
    // dropped.
    Segment* root = Figure(
        "# a comment with { and ;\n"
        "pos = 1,# a comment inside\n"
        "{ pos = 5,5,5 }"                       // dropped: no ";" before "}"
        "2,3; segnum = 3; partnum = 4;\n"       // the root's statement goes on after the block
        "{ rot = 0,0,0; pos = 1.5,2,3; pos = 7,8,9 ; Pos = 4,4,4;\n"
        "{ { pos = 1,1,1;");                    // the end of the file closes the blocks
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->joint.T, (Vector3{1, 2, 3}));
    std::vector<Segment*> blocks = Children(root);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1]->joint.T, (Vector3{0, 0, 0}));
    Segment* second = blocks[0];
    EXPECT_EQ(second->joint.T, (Vector3{7, 8, 9}));  // pos = 1.5,... and Pos = ... do nothing
    ASSERT_EQ(Children(second).size(), 1u);
    ASSERT_EQ(Children(Children(second)[0]).size(), 1u);
    EXPECT_EQ(Children(Children(second)[0])[0]->joint.T, (Vector3{1, 1, 1}));

    // A "}" outside all blocks ends the figure.
    root = Figure("pos = 1,1,1; } pos = 2,2,2; { }");
    EXPECT_EQ(root->joint.T, (Vector3{1, 1, 1}));
    EXPECT_TRUE(Children(root).empty());

    // Statements are cut at 255 characters.
    const std::string robot = "r";
    // The 255 characters include "name = ", which takes 7, so 248 letters of the name are left.
    // The prefix "r." comes on top and is not part of the limit.
    root = Figure("name = " + std::string(300, 'a') + ";", &robot);
    EXPECT_EQ(root->name(), "r." + std::string(255 - 7, 'a'));
}

TEST_F(FigureTest, DeeplyNestedBlocks) {
    // Far deeper than any real figure: a reader that called itself for each block could use up the
    // stack here. The test walks down in a loop for the same reason.
    const int depth = 20000;
    Segment* root = Figure(std::string(depth, '{') + "pos = 1,2,3;" + std::string(depth, '}'));
    ASSERT_NE(root, nullptr);
    Segment* s = root;
    int levels = 0;
    while (s->first_child()) {
        s = s->first_child();
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(s->joint.T, (Vector3{1, 2, 3}));
}

// ---- WLD statements -------------------------------------------------------

TEST_F(LoaderTest, ObjectStatementFindsItsFile) {
    Write("cube.plg", kTriangle);
    // Nothing here creates a directory shapes.old, and yet the second object statement must load a
    // triangle. Its vertex at 100 shows that no scale was left over from the first statement.
    Write("shapes.plg", "##MULTI\n" + std::string(kTriangle));
    Write("Robot.FIG", "plgfile = cube.plg;");
    // An empty file is a valid figure of one bare segment. It is named so because the figure
    // statement adds its extension even to "robot.fig", while plain "robot" leads to Robot.FIG.
    Write("robot.fig.fig", "");
    Load("OBJECT a=cube,2,2,2\n"
         "object shapes.old\\cube.plg\n"
         "figure robot 3,3,3 0,0,0 5,6,7 a\n"
         "figure b=robot.fig\n");
    std::vector<WorldObject*> objects = Objects(w);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[2]->reps->vertices[1].x, 200);
    EXPECT_EQ(objects[1]->reps->vertices[1].x, 100);
    Segment* a = Named("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->object, objects[2]);
    std::vector<Segment*> roots = Roots(w);
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0]->object, nullptr);  // robot.fig.fig: an empty figure
    ASSERT_EQ(Children(a).size(), 1u);     // robot.fig, hung from a, scaled and placed
    Segment* robot = Children(a)[0];
    EXPECT_EQ(robot->object, objects[0]);
    EXPECT_EQ(objects[0]->reps->vertices[1].x, 300);
    EXPECT_EQ(robot->joint.T, (Vector3{5, 6, 7}));
}

TEST_F(LoaderTest, ObjectStatementPlacesEverySegment) {
    Write("two.plg", std::string(kTriangle) + kTriangle);
    Write("own.plg", kTriangle);
    Write("indexed.plg", "t 3 1\n0 0 0\n1 0 0\n0 1 0\n0x8001 3 0 1 2\n");
    // After the file come scale, turn, position, one more number, map and parent. M finds the map
    // m without regard to case. An unknown map name gives the object's own map, and an unknown
    // parent leaves the segment a root.
    Load("surfacemap m 2\n"
         "surfacemap cur 3\n"
         "segment base\n"
         "object x=two 1 1 1 0 0 0 7 8 9 0 M base\n"
         "object y=own 1 1 1 0 0 0 0 0 0 0 nosuch fixed\n"
         "object z=indexed 1 1 1 0,90,0\n"
         "object missing\n");
    // The shapes add maps of their own after these two, so m and cur are counted from the end of
    // the list, where the oldest entries are.
    std::vector<SurfaceMap*> maps = Maps(w);  // newest first: cur, then m
    ASSERT_GE(maps.size(), 2u);
    SurfaceMap* m = maps[maps.size() - 1];
    SurfaceMap* cur = maps[maps.size() - 2];
    ASSERT_EQ(m->count, 2);
    ASSERT_EQ(cur->count, 3);
    Segment* base = Named("base");
    ASSERT_TRUE(base);
    std::vector<Segment*> xs = Children(base);
    ASSERT_EQ(xs.size(), 2u);  // one segment per object of the file
    for (Segment* x : xs) {
        EXPECT_EQ(x->name(), "x");
        EXPECT_EQ(x->surface_map, m);
        EXPECT_EQ(x->joint.T, (Vector3{7, 8, 9}));
        // The name in the statement goes to the segment and not to the object.
        EXPECT_EQ(x->object->name, "No Name");
    }
    EXPECT_NE(xs[0]->object, xs[1]->object);
    Segment* y = Named("y");
    EXPECT_EQ(y->parent(), nullptr);
    EXPECT_EQ(y->surface_map, y->object->surface_map);  // the object's own map
    Segment* z = Named("z");
    // This shape names its material directly and so has no map of its own; the last map made, cur,
    // takes its place.
    EXPECT_EQ(z->surface_map, cur);                     // the current map
    EXPECT_TRUE(SameRotation(z->joint, Turned(0, 90, 0)));
    EXPECT_EQ(Objects(w).size(), 4u);
}

// Object lines that repeat a turn, turn by the same angles about other
// axes, or come back to a turn after many others, are turned as each line
// asks.
TEST_F(LoaderTest, ObjectTurnsRepeatedAndPermuted) {
    Write("t.plg", kTriangle);
    // Holds a turn repeated after another one, the same three angles in reverse order, and 90
    // degrees about y and about z in turn. A loader that kept finished turns under too weak a key
    // would mix these up.
    std::vector<std::array<int, 3>> turns = {{10, 20, 30}, {30, 20, 10}, {10, 20, 30}, {0, 90, 0},
                                             {0, 0, 90},   {0, 90, 0},   {-45, 0, 0}};
    // These 3000 turns all differ from each other, enough to push out a small store of turns. For
    // i = 90 the angles are 0, 90, 0 again, so an earlier turn comes back after many others.
    for (int i = 0; i < 3000; ++i) turns.push_back({i % 3 * 10, i % 1000, 0});
    std::string wld;
    for (const auto& t : turns)
        wld += "object t 1,1,1 " + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]) + "\n";
    Load(wld);
    std::vector<Segment*> roots = Roots(w);  // newest first
    ASSERT_EQ(roots.size(), turns.size());
    for (std::size_t i = 0; i < turns.size(); ++i) {
        // The roots are listed newest first and the turns in file order, so the index runs
        // backwards.
        const auto& t = turns[turns.size() - 1 - i];
        SCOPED_TRACE(i);
        ASSERT_TRUE(SameRotation(roots[i]->joint, Turned(t[0], t[1], t[2])));
    }
}

TEST_F(LoaderTest, PolyobjStatements) {
    Load("surfacedef blue 0x1380\n"
         "polyobj2 3 0x10 blue 0 0 0 100 0 0 0 100 0\n"
         "polyobj 7 nosuch 0,0,0 1,0,0 2,1,0 3,3,0 2,5,0 1,6,0 0,7,0\n");
    std::vector<WorldObject*> objects = Objects(w);
    ASSERT_EQ(objects.size(), 2u);

    WorldObject* two = objects[1];
    ASSERT_EQ(Reps(two).size(), 1u);
    Representation* r = two->reps;
    EXPECT_EQ(r->sort_mode, 0);
    EXPECT_EQ(r->vertices[1], (Vector3{100, 0, 0}));
    std::vector<Polygon*> polys = List(r->polygons);
    ASSERT_EQ(polys.size(), 2u);
    // The back of a polyobj2 is a second polygon over the same vertices with its indices reversed,
    // so its normal points the other way. The front keeps the order of the line, unlike PLG
    // polygons.
    EXPECT_EQ(polys[0]->material, 1);  // the back polygon, added second
    EXPECT_EQ(Indices(polys[0]), (std::vector<std::int16_t>{2, 1, 0}));
    EXPECT_EQ(polys[1]->material, 0);
    EXPECT_EQ(Indices(polys[1]), (std::vector<std::int16_t>{0, 1, 2}));
    EXPECT_EQ(polys[0]->normal.z, -polys[1]->normal.z);
    ASSERT_EQ(two->surface_map->count, 2);
    EXPECT_EQ(two->surface_map->Entry(0)->value, 0x10);
    Surface* blue = Surfaces(w).back();  // the first surface made
    EXPECT_EQ(blue->hue, 3);
    // A defined name leads to the very surface that surfacedef made, so the entry is compared as a
    // pointer. The number 0x10 made a new one.
    EXPECT_EQ(two->surface_map->Entry(1), blue);

    // More than five vertices: the line keeps all its coordinates.
    WorldObject* seven = objects[0];
    EXPECT_EQ(seven->reps->vertex_count, 7);
    EXPECT_EQ(seven->reps->vertices[6], (Vector3{0, 7, 0}));
    EXPECT_EQ(seven->box_max, (Vector3{3, 7, 0}));
    // An unknown surface name does not fail the statement; the map is made with an empty entry.
    EXPECT_EQ(seven->surface_map->Entry(0), nullptr);

    std::vector<Segment*> roots = Roots(w);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0]->object, seven);
    EXPECT_EQ(roots[0]->surface_map, seven->surface_map);
    EXPECT_EQ(roots[0]->name(), "No Name");
}

TEST_F(LoaderTest, FailedPolyobjLeavesNothing) {
    // Two counts that are not above zero, then two lines one number short: three vertices need
    // nine numbers and have eight, two need six and have five.
    Load("polyobj 0 0x10\n"
         "polyobj -2 0x10 0 0 0\n"
         "polyobj 3 0x10 0 0 0 100 0 0 0 100\n"
         "polyobj2 2 0x10 0x20 0 0 0 1 1\n");
    EXPECT_TRUE(Objects(w).empty());
    EXPECT_TRUE(Roots(w).empty());
    // Unlike a failed PLG shape, a failed polyobj does not leave the surface of its colour behind.
    EXPECT_TRUE(Surfaces(w).empty());
}

TEST_F(LoaderTest, SegmentsAttachDetachPositionRotate) {
    // An attach without a parent, a detach of an unknown name and a detach of a segment that is
    // already a root all change nothing. Missing numbers count as 0, so "position hand 1 2" gives
    // z = 0.
    Load("segment base 0,0,0 0,0,500\n"
         "segment arm=base 0,45,0 10,20,30\n"
         "segment hand=nosuch\n"
         "segment free\n"
         "attach free arm\n"
         "attach hand\n"
         "detach nosuch\n"
         "position hand 1 2\n"
         "rotate arm 90\n"
         "detach base\n");
    Segment* base = Named("base");
    Segment* arm = Named("arm");
    Segment* hand = Named("hand");
    Segment* free = Named("free");
    ASSERT_TRUE(base && arm && hand && free);
    EXPECT_EQ(base->joint.T, (Vector3{0, 0, 500}));
    EXPECT_EQ(arm->parent(), base);
    EXPECT_EQ(arm->joint.T, (Vector3{10, 20, 30}));
    // Rotate sets the turn afresh instead of adding to it: the 45 degrees about y from the segment
    // statement are gone.
    EXPECT_TRUE(SameRotation(arm->joint, Turned(90, 0, 0)));  // whatever it was before
    EXPECT_EQ(free->parent(), arm);
    EXPECT_EQ(hand->parent(), nullptr);
    EXPECT_EQ(hand->joint.T, (Vector3{1, 2, 0}));
    // base is still last, in the place of the older segment, so detaching a root does not move it
    // to the head of the list.
    EXPECT_EQ(Roots(w), (std::vector<Segment*>{hand, base}));
}

TEST_F(LoaderTest, Lights) {
    Load("segment table 0,0,0 5,5,5\n"
         "light 10,20,30\n"
         "light 0,0,1 spot\n"
         "light 0,0,0 1\n"
         "light 1,2,3 0 64 lamp=table\n"
         "mlight 7,0,1 1 128 sun\n"
         "light 0,-5,0 2 32 down=nosuch\n");
    std::vector<WorldLight*> lights = Lights(w);
    ASSERT_EQ(lights.size(), 6u);  // every light once, newest first

    // The first line gives only a position, so this light shows the defaults: type 2 and level 64,
    // which is 0x10000000.
    WorldLight* point = lights[5];
    EXPECT_EQ(point->type, 2);
    EXPECT_EQ(point->intensity, 0x10000000);
    EXPECT_EQ(point->segment->joint.T, (Vector3{10, 20, 30}));
    EXPECT_EQ(point->name, "No Name");

    Matrix34 identity;
    EXPECT_EQ(lights[4]->type, 1);
    EXPECT_EQ(lights[4]->segment->joint, identity);  // its z axis is the direction
    EXPECT_EQ(lights[3]->type, 1);
    // A direction of zero length cannot be normalised, so the light keeps the unturned matrix
    // instead of a broken one.
    EXPECT_EQ(lights[3]->segment->joint, identity);  // no direction at all

    WorldLight* lamp = lights[2];
    EXPECT_EQ(lamp->type, 2);
    EXPECT_EQ(lamp->name, "lamp");
    EXPECT_EQ(lamp->segment->parent(), Named("table"));
    EXPECT_EQ(lamp->segment->joint.T, (Vector3{1, 2, 3}));

    WorldLight* sun = lights[1];
    EXPECT_EQ(sun->intensity, kOne);
    // For a directed light the three numbers are a direction, and its unit vector becomes the
    // third column of the segment's matrix.
    Vector3 v{7, 0, 1}, column;
    NormaliseVector(v);
    MatrixColumn(column, sun->segment->joint, 2);
    EXPECT_EQ(column, v);
    MatrixColumn(column, sun->segment->joint, 1);
    // The second column must be at right angles to the first choice. With y = 0 the product x * z
    // - z * x is 0, as it should be.
    EXPECT_EQ(column, (Vector3{v.z, v.y, -v.x}));  // |x| > |y|

    WorldLight* down = lights[0];
    EXPECT_EQ(down->name, "down");
    EXPECT_EQ(down->segment->parent(), nullptr);
    EXPECT_EQ(down->intensity, 0x08000000);
    MatrixColumn(column, down->segment->joint, 2);
    EXPECT_EQ(column, (Vector3{0, -kOne, 0}));
    MatrixColumn(column, down->segment->joint, 1);
    // When x is not larger than y in size, another formula is used. For straight down it gives the
    // z axis, and the first column follows as the x axis, so the three columns still form a
    // right-handed set.
    EXPECT_EQ(column, (Vector3{0, 0, kOne}));      // |x| <= |y|
    MatrixColumn(column, down->segment->joint, 0);
    EXPECT_EQ(column, (Vector3{kOne, 0, 0}));
}

TEST_F(LoaderTest, CamerasHitherAndYon) {
    Load("yon 5000\n"
         "camera 3\n"
         "camera 1 1,2,3 90,0,0 2.0 5 600\n"
         "hither 20\n"
         "camera 2\n"
         "yon 7000\n"
         "segment rig\n"
         "attachview rig\n");
    std::vector<WorldCamera*> cameras = Cameras(w);
    ASSERT_EQ(cameras.size(), 3u);
    WorldCamera* three = cameras[2];
    WorldCamera* one = cameras[1];
    WorldCamera* two = cameras[0];
    // A yon before any camera sets the distance for cameras made later. Hither differs: 20 changed
    // camera 1, the latest at that point, but camera 2 still starts with 10.
    EXPECT_EQ(three->yon, 5000);
    EXPECT_EQ(three->hither, 10);
    EXPECT_FLOAT_EQ(three->zoom, 4.0f);
    // The camera line asked for 5; the hither statement after it replaced that value.
    EXPECT_EQ(one->hither, 20);
    EXPECT_EQ(one->yon, 600);
    EXPECT_FLOAT_EQ(one->zoom, 2.0f);
    EXPECT_EQ(one->segment->joint.T, (Vector3{1, 2, 3}));
    EXPECT_TRUE(SameRotation(one->segment->joint, Turned(90, 0, 0, true)));
    EXPECT_EQ(two->yon, 7000);
    EXPECT_EQ(two->hither, 10);
    EXPECT_EQ(two->segment->parent(), Named("rig"));
    EXPECT_EQ(w.current_camera, one);  // the camera named "1" after the file
    // two, the latest camera, took the later yon and the attachview; a
    // camera made later takes 7000 for its far distance.
    Load("camera late\n");
    ASSERT_NE(FindCamera(w, "late"), nullptr);
    EXPECT_EQ(FindCamera(w, "late")->yon, 7000);
}

TEST_F(LoaderTest, SurfaceMapsAndSurfaces) {
    // A map without a size gets 10 entries. Statements for entries 4 and 1 take effect and -1 does
    // not. After usemap the limit is still the size of the last map made, 2, so entry 5 is refused
    // although m has ten, and entry 1 is accepted.
    Load("surfacedef red 0x1F80\n"
         "surfacedef RED 0x1E80\n"  // hides the earlier definition
         "surfacedef lonely\n"
         "surfacemap m\n"
         "surface 10 red\n"
         "surface 3 nosuch\n"
         "surface 4 red\n"
         "surface -1 red\n"
         "surfacemap small 2\n"
         "usemap m\n"
         "surface 5 red\n"      // past the size of the last map made
         "surface 1 red\n"
         "surfacemap gone 0\n"
         "surface 0 red\n");
    // Maps, newest first: small, m; "gone" made none.
    ASSERT_EQ(Maps(w).size(), 2u);
    SurfaceMap* m = Maps(w)[1];
    ASSERT_EQ(m->count, 10);
    // Surfaces, newest first: RED, red; "lonely" defined none.
    ASSERT_EQ(Surfaces(w).size(), 2u);
    // 0x1E80 has hue 14, so this is the later definition; names are compared without case and the
    // newest one is found first.
    Surface* red = Surfaces(w)[0];
    EXPECT_EQ(red->hue, 14);
    // "surface 1 red" reached m (usemap m); "surface 0 red" after
    // "surfacemap gone 0" reached no map.
    Surface* dflt = DefaultSurface(w);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m->Entry(i), i == 4 || i == 1 ? red : dflt) << i;

    Load("usemap m\nusemap nosuch\nsurface 0 red\n"
         "surfacemap probe 1\nsurface 0 lonely\n");
    EXPECT_EQ(m->Entry(0), dflt);  // no current map after usemap nosuch
    ASSERT_EQ(Maps(w).size(), 3u);
    EXPECT_EQ(Maps(w)[0]->Entry(0), dflt);  // lonely names no surface
}

TEST_F(LoaderTest, WorldSettings) {
    // The five bytes fill the first colour and two parts of the second. The part the file does not
    // reach is expected to be 0.
    Write("palette.pal", std::string("\x01\x02\x03\x04\x05", 5));
    // The number after anglestep has 16 fraction bits, 2.5 * 65536 = 0x28000, while spacestep
    // drops its fraction. Colours are read as codes, so 010 is 8. An unknown statement is passed
    // over, and flymode without a number leaves the value set before.
    Load("ambient 64\n"
         "anglestep 2.5\n"
         "spacestep 12.9\n"
         "worldscale -3\n"
         "flymode 0\n"
         "screenclear 0x0\n"
         "skycolor 0x10\n"
         "groundcolor 010\n"
         "options xHh\n"
         "palette palette.pal\n"
         "version 7\n"
         "frobnicate 1 2\n"
         "flymode\n");
    EXPECT_EQ(w.ambient, 0x10000000);
    EXPECT_EQ(w.angle_step, 0x28000);
    EXPECT_EQ(w.step_size, 12);
    EXPECT_EQ(w.scale, -3);
    EXPECT_FALSE(w.fly_mode);
    EXPECT_FALSE(w.screen_clear);
    EXPECT_EQ(w.horizon_colors[1], 16u);
    EXPECT_EQ(w.horizon_colors[0], 8u);
    // The options are taken letter by letter, so the h after the H has the last word; a lone H in
    // the second load turns the horizon on.
    EXPECT_FALSE(w.horizon);
    EXPECT_EQ(loader.OptionsText(), "xHh");
    EXPECT_TRUE(w.palette_loaded);
    EXPECT_EQ(w.palette[1][0], 4);
    EXPECT_EQ(w.palette[1][1], 5);
    EXPECT_EQ(w.palette[1][2], 0);

    // stepsize and screencolor set the same fields as spacestep and skycolor.
    Load("stepsize 7\nscreencolor 9\noptions H\n");
    EXPECT_EQ(w.step_size, 7);
    EXPECT_EQ(w.horizon_colors[1], 9u);
    EXPECT_TRUE(w.horizon);
}

TEST_F(LoaderTest, LinesThatDoNothing) {
    // Statements that lack their arguments make nothing and change nothing, so the loader's
    // starting values, such as fly_mode being on, are still there.
    Load("\n# comment\n   \ncamera\nflymode\nobject\n,,,\n");
    EXPECT_TRUE(Roots(w).empty());
    EXPECT_TRUE(Cameras(w).empty());
    EXPECT_TRUE(w.fly_mode);
    EXPECT_TRUE(loader.TitleLines().empty());
}

TEST_F(LoaderTest, TitleLines) {
    std::string text = "title abc # note\ntitle Memory\ntitle " + std::string(100, 'x') + "\n";
    for (int i = 0; i < 25; ++i) text += "title line" + std::to_string(i) + "\n";
    Load(text);
    const std::vector<std::string>& lines = loader.TitleLines();
    // 28 title lines are read and 20 kept, the first ones: three special lines and then line0 to
    // line16.
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[0], "title abc # note");
    // The amount of memory differs from run to run, so only the form is checked: a number that
    // does not start with 0.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("[1-9][0-9]* bytes left"))) << lines[1];
    // A title line is kept up to 79 characters, its first word included: 6 for "title " and 73 of
    // the hundred letters.
    EXPECT_EQ(lines[2], "title " + std::string(73, 'x'));
    EXPECT_EQ(lines[19], "title line16");
}

TEST_F(LoaderTest, IncludeFilesShareTheState) {
    // On this file system "c:" is an ordinary directory name, so the DOS path c:\wld can be found
    // below the world's directory, again without regard to case.
    std::filesystem::create_directories(dir.path() / "c:" / "WLD");
    Write("c:/WLD/Rooms.wld", "camera 1\nsegment room\nloadpath \\nowhere\n");
    Write("other.wld", "segment other\n");
    Load("loadpath c:\\wld\n"
         "include rooms.wld\n"
         "hither 33\n"
         "include other.wld\n"   // the load path is now \nowhere
         "include nosuch.wld\n");
    ASSERT_NE(Named("room"), nullptr);
    // other.wld does lie beside the world file, but the included file changed the load path and
    // the change stays after it ends, so the name is looked for under \nowhere.
    EXPECT_EQ(Named("other"), nullptr);
    WorldCamera* one = FindCamera(w, "1");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->hither, 33);  // the latest camera stays after the include
    EXPECT_EQ(w.current_camera, one);
    EXPECT_EQ(loader.JoinLoadPath("x.wld"), "\\nowhere\\x.wld");
}

TEST_F(LoaderTest, IncludeLoopsAndDepthAreBounded) {
    // The file includes itself in another spelling, so the loop can be seen only if the file that
    // was found is compared and not the name as written.
    Write("self.wld", "segment self\ninclude SELF.WLD\n");
    Write("a.wld", "segment a\ninclude b.wld\n");
    // b closes a loop of two files and also tries to read main.wld again, which is still open as
    // the outermost file.
    Write("b.wld", "segment b\ninclude a.wld\ninclude main.wld\n");
    // A chain without a loop, where only the depth can stop it: deep32 is read and deep33 is not.
    // The chain is longer than the limit so that its end is not what stops the reading.
    for (int i = 1; i <= 40; ++i)
        Write("deep" + std::to_string(i) + ".wld",
              "segment d" + std::to_string(i) + "\ninclude deep" + std::to_string(i + 1) + ".wld\n");
    Load("include self.wld\ninclude a.wld\ninclude deep1.wld\nsegment end\n");
    auto count = [&](const std::string& name) {
        int n = 0;
        for (Segment* s : Roots(w)) n += s->name() == name;
        return n;
    };
    EXPECT_EQ(count("self"), 1);
    EXPECT_EQ(count("a"), 1);
    EXPECT_EQ(count("b"), 1);
    EXPECT_EQ(count("end"), 1);  // main.wld was not read again
    EXPECT_EQ(count("d32"), 1);
    EXPECT_EQ(count("d33"), 0);
}

TEST_F(LoaderTest, IncludesThatMultiplyAreBoundedInTotal) {
    // Each file includes the next twice: 2^30 reads without a total bound.
    for (int i = 0; i < 30; ++i) {
        const std::string next = std::to_string(i + 1);
        Write(std::string("m").append(std::to_string(i)).append(".wld"),
              std::string("include m").append(next).append(".wld\ninclude m").append(next).append(".wld\n"));
    }
    Write("m30.wld", "segment leaf\n");
    Load("include m0.wld\nsegment end\n");
    int leaves = 0;
    for (Segment* s : Roots(w)) leaves += s->name() == "leaf";
    // Some leaves must have been read, since the depth of 31 files is within the limit; the total
    // then stays under the bound on included files.
    EXPECT_GT(leaves, 0);
    EXPECT_LE(leaves, static_cast<int>(WorldLoader::kMaxIncludeFiles));
    // Reaching the bound ends the including but not the world file: the statement after it is
    // still carried out.
    EXPECT_NE(Named("end"), nullptr);
}

TEST_F(LoaderTest, DosWorldFileWithLongLines) {
    std::string line = "polyobj 30 0x10";
    // 30 vertices of about 30 characters each make one line of several hundred characters. A line
    // cut short would lose coordinates, and the polyobj would then fail as a whole.
    for (int i = 0; i < 30; ++i) line.append(" ").append(std::to_string(i * 1000)).append(".000000,0.000000,0.000000");
    // The Ctrl-Z ends the text in the middle of a line, so segment three is never seen. The escape
    // ends after 1A because s is not a hexadecimal digit.
    Load("segment one\r\n" + line + "\r\nsegment two\r\n\x1Asegment three\r\n");
    EXPECT_NE(Named("one"), nullptr);
    EXPECT_NE(Named("two"), nullptr);
    EXPECT_EQ(Named("three"), nullptr);
    ASSERT_EQ(Objects(w).size(), 1u);
    EXPECT_EQ(Objects(w)[0]->reps->vertices[29], (Vector3{29000, 0, 0}));
}

// ---- A whole world --------------------------------------------------------

TEST(WholeWorld, CastleLoadsEverything) {
    World w;
    WorldLoader loader(w);
    const std::string path = testutil::DataFile("world/castle.wld");
    common::TextInput in;
    ASSERT_TRUE(in.Open(path));
    // The path is passed along with the open input because the names inside the world file are
    // looked up in its directory as well.
    loader.ReadWorldFile(in, path);

    // Surfaces: red, blue, the polyobj2 front colour, and those of the
    // shapes (tri.plg twice for the figure, shapes.plg once per shape).
    // walls is the first map made, red and blue the first surfaces.
    std::vector<SurfaceMap*> maps = Maps(w);
    // New surfaces and maps go to the front, so the ones the file defines first are taken from the
    // back. This holds however many the shapes add, which is why only a lower bound is checked
    // here.
    std::vector<Surface*> surfaces = Surfaces(w);
    ASSERT_GE(maps.size(), 2u);
    ASSERT_GE(surfaces.size(), 2u);
    SurfaceMap* walls = maps.back();
    Surface* red = surfaces.back();
    Surface* blue = surfaces[surfaces.size() - 2];
    ASSERT_EQ(walls->count, 3);
    EXPECT_EQ(red->hue, 15);
    EXPECT_EQ(blue->hue, 3);
    EXPECT_EQ(walls->Entry(0), red);
    EXPECT_EQ(walls->Entry(1), blue);
    // An entry that no surface statement sets holds the world's default surface and not null.
    EXPECT_EQ(walls->Entry(2), DefaultSurface(w));

    // Objects: two from shapes.plg, one with two levels from lod.plg, the
    // polyobj2, and the two of the figure.
    std::vector<WorldObject*> objects = Objects(w);
    ASSERT_EQ(objects.size(), 6u);
    for (WorldObject* o : objects) {
        ASSERT_NE(o->reps, nullptr);
        // Every level of every object must have vertices, which also covers the second level that
        // most of the checks below do not look at.
        for (Representation* r : Reps(o)) EXPECT_GT(r->vertex_count, 0);
    }

    Segment* base = FindSegment(w, "base");
    Segment* tower = FindSegment(w, "tower");
    Segment* loose = FindSegment(w, "loose");
    ASSERT_TRUE(base && tower && loose);
    EXPECT_EQ(tower->parent(), base);
    EXPECT_EQ(loose->parent(), tower);

    // Two keep segments from the multi-shape file, both with the walls map.
    int keeps = 0;
    for (Segment* s : Roots(w))
        if (s->name() == "keep") {
            ++keeps;
            EXPECT_EQ(s->surface_map, walls);
            EXPECT_EQ(s->parent(), nullptr);
        }
    // The name is used twice, once for each shape in the file, so FindSegment could show only one
    // of them and the roots are counted instead.
    EXPECT_EQ(keeps, 2);

    Segment* spire = FindSegment(w, "spire");
    ASSERT_NE(spire, nullptr);
    EXPECT_EQ(spire->parent(), tower);
    EXPECT_EQ(spire->joint.T, (Vector3{100, 0, 0}));
    EXPECT_EQ(spire->surface_map, walls);  // lod.plg has no colours: the current map
    ASSERT_EQ(Reps(spire->object).size(), 2u);
    // The shape in lod.plg starts with its largest level, so this vertex comes from the level of
    // size 100.
    EXPECT_EQ(spire->object->reps->vertices[1], (Vector3{10, 0, 0}));

    // The figure hangs from base: robot.body > robot.torso > robot.arm > robot.hand.
    Segment* body = FindSegment(w, "robot.body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->parent(), base);
    Segment* torso = FindSegment(w, "robot.torso");
    Segment* arm = FindSegment(w, "robot.arm");
    Segment* hand = FindSegment(w, "robot.hand");
    ASSERT_TRUE(torso && arm && hand);
    EXPECT_EQ(torso->parent(), body);
    EXPECT_EQ(arm->parent(), torso);
    EXPECT_EQ(hand->parent(), arm);
    EXPECT_NE(torso->object, nullptr);
    EXPECT_EQ(arm->object->reps->vertices[1].x, 200);
    // This part of the figure has a position but no shape; it still becomes a segment with its
    // place in the chain.
    EXPECT_EQ(hand->object, nullptr);
    EXPECT_EQ(hand->joint.T, (Vector3{0, 50, 0}));

    std::vector<WorldLight*> lights = Lights(w);
    ASSERT_EQ(lights.size(), 4u);
    EXPECT_EQ(lights[3]->type, 2);
    EXPECT_EQ(lights[2]->type, 1);
    EXPECT_EQ(lights[1]->name, "lamp");
    EXPECT_EQ(lights[1]->segment->parent(), tower);
    EXPECT_EQ(lights[0]->name, "sun");
    EXPECT_EQ(lights[0]->intensity, kOne);

    std::vector<WorldCamera*> cameras = Cameras(w);
    ASSERT_EQ(cameras.size(), 3u);  // 2, 1, then 3 from extra.wld
    // The camera from the included file was made last and so is first in the list, yet the current
    // camera is the one named "1".
    EXPECT_EQ(cameras[0]->name, "3");
    WorldCamera* one = FindCamera(w, "1");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(w.current_camera, one);
    EXPECT_EQ(one->hither, 20);
    EXPECT_EQ(one->yon, 5000);
    EXPECT_EQ(one->segment->parent(), tower);
    EXPECT_EQ(cameras[0]->yon, 5000);
    EXPECT_FLOAT_EQ(FindCamera(w, "2")->zoom, 2.0f);

    EXPECT_EQ(w.ambient, 0x10000000);
    EXPECT_EQ(w.horizon_colors[1], 5u);
    EXPECT_EQ(w.horizon_colors[0], 0x20u);
    ASSERT_EQ(loader.TitleLines().size(), 1u);
    EXPECT_EQ(loader.TitleLines()[0], "title Castle test world");
}

}  // namespace
