// scnworld convert: any of scene, world, glTF and OBJ to any other, through
// the scene model.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "tools/scnworld/input_file.h"
#include "tools/scnworld/print_diagnostics.h"
#include "tools/scnworld/scnworld.h"

namespace scnworld {

namespace {

// Turns one input, or each of several, into another format by loading it into a scene and writing
// that scene out. RunConvert reads the palette once, then either converts a single IN and OUT pair
// or derives an output name in the -o directory for each input. ConvertOne does the conversion
// itself: Choose settles both formats before anything is opened, one switch reads, a second
// writes. The set of written files is shared by all conversions of a run, which is how two inputs
// bound for the same output are noticed.
struct ConvertOptions {
    std::vector<std::string> files;
    std::string from, to, out_dir, plg_dir, palette;
    bool force = false;
    std::optional<colour::Palette256> colours;  // read from `palette`
};

// An explicit format word wins over the file name, and the name is not consulted at all then. The
// name "-" tells nothing, so standard input and output need the word. The first letter of `what`,
// "input" or "output", selects the wording and the option named in the message. `out` is set only
// on success.
bool Choose(const std::string& word, const std::string& name, const char* what, convert::Format& out) {
    std::optional<convert::Format> f = word.empty() ? (name == "-" ? std::nullopt : convert::FormatFromName(name))
                                                    : convert::FormatFromWord(word);
    if (!f) {
        if (word.empty())
            std::fprintf(stderr, "scnworld: %s: cannot tell the %s format from the name; use --%s scn|wld|gltf|glb|obj\n",
                         name == "-" ? (what[0] == 'i' ? "standard input" : "standard output") : name.c_str(), what,
                         what[0] == 'i' ? "from" : "to");
        else
            std::fprintf(stderr, "scnworld: unknown format '%s'; use scn, wld, gltf, glb or obj\n", word.c_str());
        return false;
    }
    out = *f;
    return true;
}

// "-" reads standard input (with --from) and writes standard output (with
// --to, for the formats that are one file).
int ConvertOne(const std::string& in_name, const std::string& out_name, const ConvertOptions& o,
               convert::WrittenFiles& written) {
    convert::Format from, to;
    if (!Choose(o.from, in_name, "input", from) || !Choose(o.to, out_name, "output", to)) return kFailure;
    // Checked before the input is opened, so a refused conversion does not first copy standard
    // input.
    if (out_name == "-" && (to == convert::Format::kWorld || to == convert::Format::kObj)) {
        std::fputs("scnworld: a world or OBJ output is several files and cannot go to standard output\n", stderr);
        return kFailure;
    }
    std::string error;
    // Must live until the output is written: its destructor removes the temporary copy of standard
    // input, and `in` refers to a string inside it.
    InputFile input;
    // Open fails only for "-", which is why the message can name standard input outright.
    if (!input.Open(in_name, error)) {
        std::fprintf(stderr, "scnworld: standard input: %s\n", error.c_str());
        return kFailure;
    }
    const std::string& in = input.Path();
    // The writers take a path, so standard output is given to them as one.
    const std::string out = out_name == "-" ? "/dev/stdout" : out_name;
    PrintDiagnostics diagnostics;
    convert::Loaded loaded;
    // Only the glTF and OBJ readers take the palette; a null pointer tells them that none was
    // given. A reader that fails leaves the scene empty, which is tested after the switch.
    switch (from) {
        case convert::Format::kScene: loaded = convert::ReadSceneText(in, stderr, error); break;
        case convert::Format::kWorld: loaded = convert::ReadWorld(in, &diagnostics, error); break;
        case convert::Format::kGltf:
        case convert::Format::kGlb: loaded = convert::ReadGltf(in, &diagnostics, error, o.colours ? &*o.colours : nullptr); break;
        case convert::Format::kObj: loaded = convert::ReadObj(in, &diagnostics, error, o.colours ? &*o.colours : nullptr); break;
    }
    if (!loaded.scene) {
        std::fprintf(stderr, "scnworld: %s\n", error.c_str());
        return kFailure;
    }
    // Keeps the name of the temporary file from being handed to the writers as the source;
    // "<stdin>" takes its place. A source that differs from the path read is left alone.
    if (input.IsStdin() && loaded.source == in) loaded.source = input.Name();
    bool ok = false;
    switch (to) {
        case convert::Format::kScene: ok = convert::WriteSceneText(*loaded.scene, out, error); break;
        case convert::Format::kWorld: {
            convert::WorldOptions world;
            world.plg_dir = o.plg_dir;
            world.force = o.force;
            world.palette = o.colours ? &*o.colours : nullptr;
            world.palette_file = o.palette;
            // Gets the run's set of written files, so that a world can tell PLG files of this run
            // from older ones, which --force is needed to replace.
            ok = convert::WriteWorld(*loaded.scene, loaded.source, out, world, written, &diagnostics, error);
            break;
        }
        case convert::Format::kGltf:
        case convert::Format::kGlb:
            ok = convert::WriteGltf(*loaded.scene, loaded.source, out, to == convert::Format::kGlb, error);
            break;
        case convert::Format::kObj: ok = convert::WriteObj(*loaded.scene, out, error); break;
    }
    if (!ok) {
        std::fprintf(stderr, "scnworld: %s\n", error.c_str());
        return kFailure;
    }
    // Recorded only after success, so an output that failed does not block a later input with the
    // same output name.
    written.insert(out);
    return kOk;
}

// Takes the options by non-const reference because the palette read here is stored in them, for
// every conversion of the run to use.
int RunConvert(ConvertOptions& o) {
    convert::WrittenFiles written;
    if (!o.palette.empty()) {
        std::string error;
        o.colours.emplace();
        if (!convert::ReadPalette(o.palette, *o.colours, error)) {
            std::fprintf(stderr, "scnworld: %s\n", error.c_str());
            return kFailure;
        }
    }
    // Without a directory there must be exactly one input and one output.
    if (o.out_dir.empty()) {
        if (o.files.size() != 2) {
            std::fputs("scnworld: convert takes IN and OUT, or several inputs with -o DIR\n", stderr);
            return kFailure;
        }
        return ConvertOne(o.files[0], o.files[1], o, written);
    }
    convert::Format to;
    if (o.to.empty()) {
        std::fputs("scnworld: -o DIR needs --to FORMAT (scn, wld, gltf, glb or obj)\n", stderr);
        return kFailure;
    }
    // The empty name is never looked at, since the format word is known not to be empty here.
    if (!Choose(o.to, "", "output", to)) return kFailure;
    int status = kOk;
    for (const std::string& in : o.files) {
        // Without a slash find_last_of gives npos, and adding 1 wraps it to 0, so the whole name
        // is kept.
        std::string stem = in.substr(in.find_last_of('/') + 1);
        const std::size_t dot = stem.find_last_of('.');
        // Only the last extension goes: "in/a.b.wld" leaves "a.b". A dot in first place is part of
        // the name, so ".scn" stays whole rather than becoming empty.
        if (dot != std::string::npos && dot > 0) stem.resize(dot);
        // back() is valid because an empty directory took the branch above.
        const std::string out = o.out_dir + (o.out_dir.back() == '/' ? "" : "/") + stem + convert::Extension(to);
        // Inputs such as a/x.wld and b/x.wld lead to the same output. The first one keeps it; the
        // second is skipped and makes the run fail.
        if (written.count(out)) {
            std::fprintf(stderr, "scnworld: %s: %s was written from another input of this run; skipped\n", in.c_str(),
                         out.c_str());
            status = kFailure;
            continue;
        }
        // One failed input marks the run as failed, but the rest are still converted.
        if (ConvertOne(in, out, o, written) != kOk) status = kFailure;
    }
    return status;
}

}  // namespace

void AddConvertCommand(CLI::App& app, Context& context) {
    auto o = std::make_shared<ConvertOptions>();
    CLI::App* sub = app.add_subcommand("convert", "Convert between scenes, worlds, glTF and OBJ");
    sub->description(
        "Convert IN to OUT, the formats told by the extensions: .scn (scene), .wld (world with its PLG and FIG "
        "files), .gltf and .glb (glTF 2.0), .obj (with its .mtl). With -o DIR every input is converted into DIR.");
    sub->add_option("files", o->files, "IN OUT (- for standard input or output), or the inputs when -o is given")
        ->required();
    sub->add_option("--from", o->from, "Input format: scn, wld, gltf, glb or obj");
    sub->add_option("--to", o->to, "Output format: scn, wld, gltf, glb or obj");
    sub->add_option("-o,--output-dir", o->out_dir, "Convert each input into this directory");
    sub->add_option("--plg-dir", o->plg_dir, "Where a world's PLG files go (default: beside the world file)");
    sub->add_flag("--force", o->force, "Replace PLG files that this run did not write");
    sub->add_option("--palette", o->palette, "A 768-byte palette file for a world's colours");
    sub->callback([&context, o] { context.run = [o] { return RunConvert(*o); }; });
}

}  // namespace scnworld
