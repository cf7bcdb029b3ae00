// The renderer on tiny worlds: pixel assertions on what is drawn, and the
// PNG that `scnworld render` writes, read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli_util.h"
#include "colour/colour.h"
#include "render/png_output.h"
#include "render/renderer.h"
#include "render/view.h"
#include "render/world_input.h"
#include "world/wld_reader.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kSky = 3;       // the world's colours when no statement sets them
constexpr int kGround = 136;

// A square of side 100 at distance 100 straight ahead of a camera at the
// origin, facing it.
const char kSquare15[] = "polyobj 4 15 -50 -50 100 50 -50 100 50 50 100 -50 50 100";

// A world made of WLD lines, with PLG files held in memory.
class TinyWorld {
public:
    explicit TinyWorld(const std::vector<std::string>& lines,
                       const std::vector<std::pair<std::string, std::string>>& plg = {}) {
        world::BuildSineTable();
        for (const auto& [name, text] : plg) files_.Add(name, text);
        world::WorldLoader loader(w_);
        loader.Files().UseMemoryFiles(&files_);
        for (const std::string& line : lines) loader.InterpretWorldStatement(line);
        world::UpdateSegments(w_.segments);
    }

    // Drawn from the current camera, or from an unrotated camera at the
    // origin with a 90-degree view when the lines make none.
    render::Image Draw() const {
        render::View view = w_.current_camera
                                ? render::CameraView(*w_.current_camera, std::nullopt)
                                : render::LookAtView({0, 0, 0}, {0, 0, 1}, 90.0, 4.0 / 3.0);
        render::RenderOptions options;
        options.width = kWidth;
        options.height = kHeight;
        return render::Render(w_, view, options);
    }

    const world::World& World() const { return w_; }

private:
    world::World w_;
    world::MemoryFiles files_;
};

int Centre(const render::Image& image) { return image.At(kWidth / 2, kHeight / 2); }

// The first row from the top that shows the ground colour in column x.
int HorizonRow(const render::Image& image, int x) {
    for (int y = 0; y < image.height; ++y)
        if (image.At(x, y) == kGround) return y;
    return image.height;
}

struct PixelCase {
    const char* name;
    std::vector<std::string> lines;
    int x, y;
    int expected;
};

TEST(Render, PixelTable) {
    const PixelCase cases[] = {
        {"square fills the centre", {kSquare15}, kWidth / 2, kHeight / 2, 15},
        {"sky stays in the top corner", {kSquare15}, 0, 0, kSky},
        {"ground stays in the bottom corner", {kSquare15}, kWidth - 1, kHeight - 1, kGround},
        {"back face is not drawn",
         {"polyobj 4 15 -50 50 100 50 50 100 50 -50 100 -50 -50 100"}, kWidth / 2, kHeight / 2 - 2, kSky},
        {"double-sided face is drawn from behind",
         {"polyobj2 4 15 15 -50 50 100 50 50 100 50 -50 100 -50 -50 100"}, kWidth / 2, kHeight / 2, 15},
        {"nearer wins, near first",
         {kSquare15, "polyobj 4 4 -80 -80 200 80 -80 200 80 80 200 -80 80 200"}, kWidth / 2, kHeight / 2, 15},
        {"nearer wins, near last",
         {"polyobj 4 4 -80 -80 200 80 -80 200 80 80 200 -80 80 200", kSquare15}, kWidth / 2, kHeight / 2, 15},
        {"farther shows around the nearer",
         {kSquare15, "polyobj 4 4 -300 -300 200 300 -300 200 300 300 200 -300 300 200"}, 2, 2, 4},
        // A floor reaching from behind the camera to far ahead: the part past
        // the near distance is drawn up to the bottom of the picture.
        {"polygon crossing the near plane is cut, not dropped",
         {"polyobj 4 15 -100 -20 -100 100 -20 -100 100 -20 300 -100 -20 300"}, kWidth / 2, kHeight - 1, 15},
        {"hither beyond the polygon hides it",
         {kSquare15, "camera 1 0 0 0 0 0 0 1 150"}, kWidth / 2, kHeight / 2 - 2, kSky},
        {"yon before the polygon hides it",
         {kSquare15, "camera 1 0 0 0 0 0 0 1 1 50"}, kWidth / 2, kHeight / 2 - 2, kSky},
        // An L whose outline starts at the end of its notch: a fan from that
        // corner would cover the notch.
        {"concave polygon leaves its notch empty",
         {"polyobj 6 15 50 0 100 0 0 100 0 50 100 -50 50 100 -50 -50 100 50 -50 100"}, 36, 19, kSky},
        {"concave polygon fills its arms",
         {"polyobj 6 15 50 0 100 0 0 100 0 50 100 -50 50 100 -50 -50 100 50 -50 100"}, 24, 16, 15},
        {"no horizon: the screen colour everywhere", {"options h", "screencolor 7"}, 0, kHeight - 1, 7},
        {"unlit hue word names a shade", {"polyobj 4 0x0A80 -50 -50 100 50 -50 100 50 50 100 -50 50 100"},
         kWidth / 2, kHeight / 2, 168},
    };
    for (const PixelCase& c : cases) {
        TinyWorld tiny(c.lines);
        EXPECT_EQ(tiny.Draw().At(c.x, c.y), c.expected) << c.name;
    }
}

// Pixel centres that lie exactly on an edge two triangles of a polygon
// share (the L's inner diagonal at this size) are drawn: every row of the L
// is one unbroken run.
TEST(Render, TrianglesOfAPolygonLeaveNoCrack) {
    TinyWorld tiny({"polyobj 6 15 50 0 100 0 0 100 0 50 100 -50 50 100 -50 -50 100 50 -50 100"});
    render::RenderOptions options;
    options.width = 160;
    options.height = 120;
    const render::Image image =
        render::Render(tiny.World(), render::LookAtView({0, 0, 0}, {0, 0, 1}, 90.0, 4.0 / 3.0), options);
    int rows = 0;
    for (int y = 0; y < image.height; ++y) {
        int first = -1, last = -1, filled = 0;
        for (int x = 0; x < image.width; ++x)
            if (image.At(x, y) == 15) {
                if (first < 0) first = x;
                last = x;
                ++filled;
            }
        if (first < 0) continue;
        ++rows;
        EXPECT_EQ(filled, last - first + 1) << "row " << y;
    }
    EXPECT_GT(rows, 50);
}

TEST(Render, HorizonFollowsPitchAndRoll) {
    auto draw = [](const char* rotation) {
        return TinyWorld({std::string("camera 1 0 0 0 ") + rotation + " 1"}).Draw();
    };
    render::Image level = draw("0 0 0");
    EXPECT_EQ(HorizonRow(level, 0), kHeight / 2);
    EXPECT_EQ(HorizonRow(level, kWidth - 1), kHeight / 2);
    // Looking up (a negative turn about x) brings the horizon down.
    EXPECT_GT(HorizonRow(draw("-10 0 0"), 0), kHeight / 2);
    EXPECT_GT(HorizonRow(draw("-20 0 0"), 0), HorizonRow(draw("-10 0 0"), 0));
    EXPECT_LT(HorizonRow(draw("10 0 0"), 0), kHeight / 2);
    // Rolled, the line tilts one way or the other.
    render::Image rolled = draw("0 0 20");
    EXPECT_LT(HorizonRow(rolled, 0), HorizonRow(rolled, kWidth - 1));
    render::Image back = draw("0 0 -20");
    EXPECT_GT(HorizonRow(back, 0), HorizonRow(back, kWidth - 1));
}

// A camera-facing square of shaded hue 10 under one light; the light goes
// along +z (toward the square's front) or -z, or sits in front or behind.
TEST(Render, ShadingFollowsTheLightAndStaysOnTheRamp) {
    auto shade = [](const std::string& word, const std::vector<std::string>& extra) {
        std::vector<std::string> lines = {"polyobj 4 " + word +
                                          " -50 -50 100 50 -50 100 50 50 100 -50 50 100"};
        lines.insert(lines.end(), extra.begin(), extra.end());
        return Centre(TinyWorld(lines).Draw());
    };
    const int toward = shade("0x1A80", {"light 0 0 1 1 128"});
    const int away = shade("0x1A80", {"light 0 0 -1 1 128"});
    const int point_front = shade("0x1A80", {"light 0 0 50 0 128"});
    const int point_behind = shade("0x1A80", {"light 0 0 150 0 128"});
    EXPECT_GT(toward, away);
    EXPECT_GT(point_front, point_behind);
    EXPECT_EQ(away, point_behind);  // ambient alone
    for (int index : {toward, away, point_front, point_behind}) {
        EXPECT_GE(index, 160);
        EXPECT_LE(index, 175);
    }
    // Brightness times a strong light stops at the ramp's top, and no light
    // at all at its bottom.
    EXPECT_EQ(shade("0x1AFF", {"light 0 0 1 1 255", "light 0 0 1 1 255"}), 175);
    EXPECT_EQ(shade("0x1AFF", {"ambient 0"}), 160);
}

TEST(Render, SurfaceColourDecodesEachKind) {
    world::Surface s;
    s.kind = world::kUnlit;
    s.value = 42;
    EXPECT_EQ(render::SurfaceColour(s, 0.0), 42);
    s.kind = world::kShaded;
    s.hue = 4;
    s.value = 128;
    EXPECT_EQ(render::SurfaceColour(s, 1.0), 4 * 16 + 8);
    EXPECT_EQ(render::SurfaceColour(s, 100.0), 4 * 16 + 15);
    EXPECT_EQ(render::SurfaceColour(s, -1.0), 4 * 16);
    s.hue = 0;  // no ramp of its own: the greys
    EXPECT_EQ(render::SurfaceColour(s, 1.0), 15 * 16 + 8);
    s.kind = world::kMetal;
    s.hue = 6;
    s.value = 8;  // a variation, not a brightness
    EXPECT_EQ(render::SurfaceColour(s, 1.0), 6 * 16 + 15);
}

TEST(Render, FarObjectUsesItsLowDetailLevel) {
    // Level "near" (size 10, colour 15) and level "far" (size 1, colour 4).
    const std::string plg =
        "##MULTI\n"
        "near_10 4 1\n-50 -50 0\n50 -50 0\n50 50 0\n-50 50 0\n0x0F 4 3 2 1 0\n"
        "far_1 4 1\n-50 -50 0\n50 -50 0\n50 50 0\n-50 50 0\n0x04 4 3 2 1 0\n";
    auto draw = [&](const char* distance) {
        return Centre(TinyWorld({std::string("object lod 1 1 1 0 0 0 0 0 ") + distance},
                                {{"lod.plg", plg}})
                          .Draw());
    };
    EXPECT_EQ(draw("100"), 15);
    EXPECT_EQ(draw("1500"), 4);
}

TEST(Render, CamerasAreChosenByNameOrNumber) {
    TinyWorld tiny({"camera a 0 0 0", "camera 1 0 0 0", "camera b 0 0 0"});
    const world::World& w = tiny.World();
    ASSERT_NE(render::SelectCamera(w, "B"), nullptr);
    EXPECT_EQ(render::SelectCamera(w, "B")->name, "b");
    EXPECT_EQ(render::SelectCamera(w, "1")->name, "1");  // the name comes first
    EXPECT_EQ(render::SelectCamera(w, "2")->name, "b");  // then the export's order
    EXPECT_EQ(render::SelectCamera(w, "3")->name, "a");
    EXPECT_EQ(render::SelectCamera(w, "4"), nullptr);
    EXPECT_EQ(render::SelectCamera(w, "nosuch"), nullptr);
}

TEST(Render, ZoomGivesTheExportsFieldOfView) {
    EXPECT_NEAR(render::ZoomToFieldOfView(1.0f), 90.000001, 1e-6);
    EXPECT_NEAR(render::ZoomToFieldOfView(4.0f), 151.927515, 1e-6);
}

// ---- The PNG, through the program -------------------------------------

struct Png {
    bool ok = false;
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    std::vector<png_color> palette;
    std::vector<std::vector<png_byte>> rows;
};

Png ReadPng(const std::string& path) {
    Png result;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        result.ok = false;
        return result;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    result.width = png_get_image_width(png, info);
    result.height = png_get_image_height(png, info);
    result.bit_depth = png_get_bit_depth(png, info);
    result.colour_type = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count)) result.palette.assign(colours, colours + count);
    result.rows.assign(result.height, std::vector<png_byte>(png_get_rowbytes(png, info)));
    for (auto& row : result.rows) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    result.ok = true;
    return result;
}

class RenderCommand : public ::testing::Test {
protected:
    testutil::RunResult Render(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {SCNWORLD_EXE, "render"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testutil::Run(argv, dir_.path().string());
    }
    testutil::TempDir dir_;
};

TEST_F(RenderCommand, WritesAnIndexedPngInTheWorldsPalette) {
    testutil::WriteFile(dir_ / "w.wld", std::string(kSquare15) + "\ncamera 1 0 0 0 0 0 0 1\n");
    ASSERT_EQ(Render({"w.wld", "-o", "out.png", "--size", "32x20", "--scale", "3"}).status, 0);
    Png png = ReadPng(dir_ / "out.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 96u);
    EXPECT_EQ(png.height, 60u);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(png.palette.size(), 256u);
    const auto& builtin = colour::DefaultPalette();
    for (int i : {0, 3, 15, 136, 255}) {
        EXPECT_EQ(png.palette[i].red, std::lround(builtin[i].x * 255.0f)) << i;
        EXPECT_EQ(png.palette[i].green, std::lround(builtin[i].y * 255.0f)) << i;
        EXPECT_EQ(png.palette[i].blue, std::lround(builtin[i].z * 255.0f)) << i;
    }
    EXPECT_EQ(png.rows[30][48], 15);
    EXPECT_EQ(png.rows[0][0], kSky);
    // Each picture pixel is a 3x3 block.
    EXPECT_EQ(png.rows[0][2], png.rows[2][0]);
    // "-" is standard output.
    testutil::RunResult piped = Render({"w.wld", "-o", "-"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"out.png", "w.wld"}));
}

TEST_F(RenderCommand, LoadedPaletteIsUsed) {
    std::string bytes(768, '\0');
    bytes[15 * 3] = 63;       // 6-bit levels
    bytes[15 * 3 + 1] = 0;
    bytes[15 * 3 + 2] = 21;
    testutil::WriteFile(dir_ / "pal.dat", bytes);
    testutil::WriteFile(dir_ / "w.wld", std::string("palette pal.dat\n") + kSquare15 + "\n");
    ASSERT_EQ(Render({"w.wld", "-o", "out.png"}).status, 0);
    Png png = ReadPng(dir_ / "out.png");
    ASSERT_EQ(png.palette.size(), 256u);
    EXPECT_EQ(png.palette[15].red, 255);
    EXPECT_EQ(png.palette[15].green, 0);
    EXPECT_EQ(png.palette[15].blue, 85);
}

TEST_F(RenderCommand, SceneIsDrawnAsTheWorldScn2wldMakes) {
    // One camera-facing square of an unlit red material; nothing but the
    // picture is written.
    testutil::WriteFile(dir_ / "s.scn",
                        "MATERIAL { IDENTIFIER { 1 } RENDERING_MODE { UNLIT } AMBIENT_COLOR { 1 0 0 } }\n"
                        "MATERIAL_TABLE { IDENTIFIER { 2 } COUNT { 1 } MATERIAL_REFERENCE { 1 } }\n"
                        "SHAPE { IDENTIFIER { 3 } USES_MATERIAL_TABLE { 2 }\n"
                        "  VERTEX_LIST { COUNT { 4 } VERTEX { POINT3D { -50 -50 0 } }\n"
                        "    VERTEX { POINT3D { 50 -50 0 } } VERTEX { POINT3D { 50 50 0 } }\n"
                        "    VERTEX { POINT3D { -50 50 0 } } }\n"
                        "  FACET_LIST { COUNT { 1 } FACET { VERTEX_DATA { COUNT { 4 }\n"
                        "    VERTEX_INFO { INDEX { 0 } } VERTEX_INFO { INDEX { 1 } }\n"
                        "    VERTEX_INFO { INDEX { 2 } } VERTEX_INFO { INDEX { 3 } } } } } }\n"
                        "OBJECT { IDENTIFIER { 4 } INSTANCE_OF_SHAPE { 3 } LOCATION { 0 0 100 } }\n");
    ASSERT_EQ(Render({"s.scn", "-o", "out.png", "--from", "0,0,0", "--at", "0,0,1", "--size", "64x48"})
                  .status,
              0);
    Png png = ReadPng(dir_ / "out.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.rows[24][32], colour::NearestPaletteIndex({1, 0, 0}));
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"out.png", "s.scn"}));
}

TEST_F(RenderCommand, WithoutCameraTheWholeWorldIsFramed) {
    testutil::WriteFile(dir_ / "w.wld",
                        "polyobj2 4 15 15 1000 -50 5000 1100 -50 5000 1100 50 5000 1000 50 5000\n");
    ASSERT_EQ(Render({"w.wld", "-o", "out.png", "--size", "64x48"}).status, 0);
    Png png = ReadPng(dir_ / "out.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.rows[24][32], 15);
}

TEST_F(RenderCommand, BadInputAndOutputFailCleanly) {
    testutil::WriteFile(dir_ / "bad.scn", "SHAPE { VERTEX_LIST { COUNT { 2 }\n");
    testutil::WriteFile(dir_ / "w.wld", std::string(kSquare15) + "\n");
    testutil::WriteFile(dir_ / "old.png", "old");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"missing.wld", "-o", "out.png"}, "scnworld: missing.wld: No such file or directory"},
        {{"bad.scn", "-o", "out.png"}, "scnworld: bad.scn:"},
        {{"w.wld", "-o", "nodir/out.png"}, "scnworld: nodir/out.png: No such file or directory"},
        {{"w.wld", "-o", "out.png", "--camera", "7"}, "scnworld: w.wld: no camera '7'"},
        {{"w.wld", "-o", "out.png", "--size", "0x10"}, "scnworld: --size:"},
        {{"w.wld", "-o", "out.png", "--from", "1,2"}, "scnworld: --from and --at go together"},
        {{"w.wld", "-o", "out.png", "--fov", "180"}, "scnworld: --fov:"},
    };
    for (const auto& c : cases) {
        testutil::RunResult r = Render(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"bad.scn", "old.png", "w.wld"}));
    // A write that fails half-way keeps the file that was there, and leaves
    // no temporary beside it.
    testutil::RunResult full = testutil::RunWithFileSizeLimit(
        {SCNWORLD_EXE, "render", "w.wld", "-o", "old.png"}, dir_.path().string(), 200);
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err.rfind("scnworld: old.png: File too large", 0), 0u) << full.err;
    EXPECT_EQ(testutil::ReadFile(dir_ / "old.png"), "old");
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"bad.scn", "old.png", "w.wld"}));
    EXPECT_EQ(Render({"w.wld", "-o", "/dev/full"}).status, 2);
}

}  // namespace
