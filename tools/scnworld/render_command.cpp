// scnworld render: a picture of a world or scene in its own palette.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "render/png_output.h"
#include "render/renderer.h"
#include "render/view.h"
#include "render/world_input.h"
#include "tools/scnworld/print_diagnostics.h"
#include "tools/scnworld/scnworld.h"

namespace scnworld {

namespace {

// Draws a world or scene from a chosen viewpoint and writes it as a PNG. RunRender checks all
// options before loading anything, so a mistyped one costs no time on a large world; it then loads
// the world, picks the view, renders, and writes with the world's palette. Progress is shared by
// the drawing and writing steps through callbacks and keeps one line on standard error up to date.
// Errors leave through Fail, which prints the message and gives the exit status.
constexpr int kMaxSide = 16384;      // pixels of either side, before --scale
constexpr int kMaxScaledSide = 32768;
// Stricter than the side limit alone: 8192x4096 is exactly 33554432 pixels and passes, while
// 16384x16384 has allowed sides but too many pixels.
constexpr long kMaxPixels = 1L << 25;  // before --scale: the picture and its depth buffer
constexpr double kOwnViewFov = 60.0;  // views that have no camera zoom

// An empty string means that the option was not given. The field of view is optional instead, so
// that a camera's own zoom can be told from a value the user chose.
struct RenderArgs {
    std::string input;
    std::string output;
    std::string camera;
    std::string from, at;
    std::optional<double> fov;
    std::string size = "640x480";
    int scale = 1;
    bool quiet = false;
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "scnworld: %s\n", message.c_str());
    return kFailure;
}

// Accepts digits, one x or X, and digits, as in "640x480". On false, width and height may already
// have been changed.
bool ParseSize(const std::string& text, int& width, int& height) {
    std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    std::string w = text.substr(0, x), h = text.substr(x + 1);
    // Digits only, so signs, spaces and a second x are refused. At most six digits keeps the
    // number within what stoi can convert without throwing.
    if (w.find_first_not_of("0123456789") != std::string::npos ||
        h.find_first_not_of("0123456789") != std::string::npos || w.size() > 6 || h.size() > 6)
        return false;
    width = std::stoi(w);
    height = std::stoi(h);
    return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide &&
           static_cast<long>(width) * height <= kMaxPixels;
}

// Reads three finite numbers parted by commas, such as "1,2.5,-3". strtod skips leading blanks, so
// "1, 2, 3" passes too, but anything after the third number is refused. `point` is set only on
// success.
bool ParsePoint(const std::string& text, render::Vec3& point) {
    double values[3];
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        values[i] = std::strtod(p, &end);
        // An unmoved end pointer means no number was found; strtod also accepts "inf" and "nan",
        // which the finite test turns away.
        if (end == p || !std::isfinite(values[i])) return false;
        p = end;
        if (i < 2) {
            if (*p != ',') return false;
            ++p;
        }
    }
    if (*p != '\0') return false;
    point = {values[0], values[1], values[2]};
    return true;
}

// Shows how far a long render has come, once it has taken a second.
class Progress {
public:
    explicit Progress(bool quiet) : quiet_(quiet), start_(std::chrono::steady_clock::now()) {}
    // Also covers an exception during drawing: the line is ended while the stack unwinds, before
    // the error message is printed.
    ~Progress() { End(); }
    // Ends the line, once, when one was shown.
    void End() {
        if (shown_) std::fputc('\n', stderr);
        shown_ = false;
    }
    // `done` (0 to 1) of the objects drawn, or of the picture's rows written.
    void Show(const char* what, double done) {
        if (quiet_) return;
        auto elapsed = std::chrono::steady_clock::now() - start_;
        // Counted from construction, not from the start of each step, so writing shows its
        // progress at once when drawing took over a second.
        if (elapsed < std::chrono::seconds(1)) return;
        shown_ = true;
        // The carriage return makes each report overwrite the last. The percentage is cut, not
        // rounded, so 0.999 shows as 99.
        std::fprintf(stderr, "\rscnworld: render: %s %3d%%", what, static_cast<int>(done * 100.0));
        std::fflush(stderr);
    }

private:
    bool quiet_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

int RunRender(const RenderArgs& args) {
    int width = 0, height = 0;
    if (!ParseSize(args.size, width, height))
        return Fail("--size: '" + args.size + "' is not WIDTHxHEIGHT with sides of 1 to 16384 and at most 33554432 pixels");
    // The limit applies to the enlarged sides: a width of 640 may be scaled by 51, giving 32640,
    // but not by 52, giving 33280.
    if (args.scale < 1 || width * static_cast<long>(args.scale) > kMaxScaledSide ||
        height * static_cast<long>(args.scale) > kMaxScaledSide)
        return Fail("--scale: " + std::to_string(args.scale) +
                    " must be at least 1 and keep each side within 32768 pixels");
    // Written as a negated range so that a NaN, which fails both comparisons, is refused as well.
    if (args.fov && !(*args.fov > 0.0 && *args.fov < 180.0))
        return Fail("--fov: the field of view must lie between 0 and 180 degrees");
    // True when exactly one of the two was given.
    if (args.from.empty() != args.at.empty()) return Fail("--from and --at go together");
    render::Vec3 from, at;
    if (!args.from.empty()) {
        if (!ParsePoint(args.from, from)) return Fail("--from: '" + args.from + "' is not X,Y,Z");
        if (!ParsePoint(args.at, at)) return Fail("--at: '" + args.at + "' is not X,Y,Z");
        if (!args.camera.empty()) return Fail("--camera cannot go with --from and --at");
    }

    auto w = std::make_unique<world::World>();
    std::string error;
    PrintDiagnostics diagnostics;
    if (!render::LoadWorld(args.input, *w, {&diagnostics, stderr}, error)) return Fail(error);

    // The default angle serves only the views made here. Camera views are passed the option
    // itself, which may be empty.
    const double own_fov = args.fov ? *args.fov : kOwnViewFov;
    // Without the cast this would be integer division, and 640x480 would give 1 instead of about
    // 1.333.
    const double own_aspect = static_cast<double>(width) / height;
    render::View view;
    // In order of precedence: the user's own view, the camera asked for, the world's current
    // camera, and last a view made to frame the world.
    if (!args.from.empty()) {
        view = render::LookAtView(from, at, own_fov, own_aspect);
    } else if (!args.camera.empty()) {
        world::WorldCamera* camera = render::SelectCamera(*w, args.camera);
        if (!camera) return Fail(args.input + ": no camera '" + args.camera + "'");
        view = render::CameraView(*camera, args.fov);
    } else if (w->current_camera) {
        view = render::CameraView(*w->current_camera, args.fov);
    } else {
        view = render::FramingView(*w, own_fov, own_aspect);
    }

    render::RenderOptions options;
    options.width = width;
    options.height = height;
    Progress progress(args.quiet);
    // Holds a reference to the local progress object, which has to outlive the render call.
    options.progress = [&progress](double done) { progress.Show("drawing", done); };
    render::Image image = render::Render(*w, view, options);
    auto writing = [&progress](double done) { progress.Show("writing", done); };
    const std::string output = args.output == "-" ? "/dev/stdout" : args.output;
    const bool written =
        render::WritePng(image, render::WorldPalette(*w), args.scale, output, error, writing);
    // Ends the progress line first, so that an error message starts on a line of its own.
    progress.End();
    if (!written) return Fail(error);
    return kOk;
}

}  // namespace

void AddRenderCommand(CLI::App& app, Context& context) {
    CLI::App* sub = app.add_subcommand(
        "render", "Draw a WLD world or SCN scene as an 8-bit PNG in the world's palette");
    auto args = std::make_shared<RenderArgs>();
    sub->add_option("input", args->input, "The WLD world or SCN scene (.scn) to draw")->required();
    sub->add_option("-o,--output", args->output, "The PNG file to write (- for standard output)")->required();
    sub->add_option("--camera", args->camera,
                    "The camera by name, or by number in the order wld2scn writes them");
    sub->add_option("--from", args->from, "A view of your own: the eye at X,Y,Z (with --at)");
    sub->add_option("--at", args->at, "The point X,Y,Z the view of --from looks at");
    sub->add_option("--fov", args->fov, "Field of view across the picture, in degrees");
    sub->add_option("--size", args->size, "Picture size WIDTHxHEIGHT")->capture_default_str();
    sub->add_option("--scale", args->scale, "Enlarge every pixel to NxN, without smoothing")
        ->capture_default_str();
    sub->add_flag("-q,--quiet", args->quiet, "No progress line for long renders");
    // The arguments are captured by shared pointer, as the run happens after this function has
    // returned.
    sub->callback([&context, args] {
        context.run = [args] {
            // Running out of memory ends in the ordinary failure message and status 2.
            try {
                return RunRender(*args);
            } catch (const std::bad_alloc&) {
                return Fail("out of memory");
            }
        };
    });
}

}  // namespace scnworld
