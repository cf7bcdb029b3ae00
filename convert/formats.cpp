// Formats by name, and the scene and world readers and writers that the
// classic programs' libraries provide.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "colour/colour.h"
#include "common/ascii.h"
#include "common/file_status.h"
#include "common/output_file.h"
#include "common/reader_message.h"
#include "common/text_input.h"
#include "convert/convert.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"
#include "scene_to_world/plg_writer.h"
#include "scene_to_world/world_writer.h"
#include "world/wld_reader.h"
#include "world/world.h"
#include "world_to_scene/scene_export.h"

namespace convert {

namespace {

// A descriptor closed when it goes out of scope.
struct Descriptor {
    // -1 means that nothing is held, so the destructor closes only a descriptor that was really
    // obtained.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<Format> FormatFromWord(const std::string& word) {
    // Lower-casing first makes "GLB" and "glb" the same word. The word comes without a dot, which
    // is how FormatFromName passes an extension.
    const std::string w = common::ToLowerAscii(word);
    if (w == "scn") return Format::kScene;
    if (w == "wld") return Format::kWorld;
    if (w == "gltf") return Format::kGltf;
    if (w == "glb") return Format::kGlb;
    if (w == "obj") return Format::kObj;
    return std::nullopt;
}

std::optional<Format> FormatFromName(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    // A dot before the last slash belongs to a directory, not to an extension: in "out.d/scene"
    // the dot is at 3 and the slash at 5, so there is no format, while "out.d/scene.GLB" hands on
    // "GLB".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    return FormatFromWord(name.substr(dot + 1));
}

const char* Extension(Format format) {
    switch (format) {
        case Format::kScene: return ".scn";
        case Format::kWorld: return ".wld";
        case Format::kGltf: return ".gltf";
        case Format::kGlb: return ".glb";
        case Format::kObj: return ".obj";
    }
    return "";
}

namespace {

using common::IsDirectory;

// An error about one output file.
void ReportFileError(common::Diagnostics* diagnostics, const std::string& file, const char* code,
                     std::string message) {
    common::Diagnostic d;
    d.severity = common::Severity::kError;
    d.file = file;
    d.code = code;
    d.message = std::move(message);
    common::Report(diagnostics, d);
}

}  // namespace

Loaded ReadSceneText(const std::string& path, std::FILE* scene_warnings, std::string& error) {
    Loaded loaded;
    loaded.source = path;
    // On Linux a directory can be opened for reading and fails only at the first read, so it is
    // turned away here with a plain message.
    if (IsDirectory(path)) {
        error = path + ": " + std::strerror(EISDIR);
        return loaded;
    }
    scene::SceneReader reader;
    reader.SetWarningStream(scene_warnings);
    loaded.scene = reader.ReadSceneFile(path);
    // An empty `loaded.scene` is the sign of failure; `error` is left untouched on success.
    if (!loaded.scene) error = common::ReaderMessageLine(reader.ReaderMessage(), path);
    return loaded;
}

bool WriteSceneText(const scene::SceneData& scene, const std::string& path, std::string& error) {
    scene::SceneWriter writer;
    if (writer.WriteSceneFile(path, &scene) != 0) {
        error = writer.WriterMessage();
        return false;
    }
    return true;
}

// The world is loaded as wld2scn loads it and exported as scene text into
// an anonymous in-memory file, which the scene reader then reads: exactly
// the scene that wld2scn's output file would give.
Loaded ReadWorld(const std::string& path, common::Diagnostics* diagnostics, std::string& error) {
    common::TextInput input;
    if (IsDirectory(path)) {
        error = path + ": " + std::strerror(EISDIR);
        return {};
    }
    if (!input.Open(path)) {
        error = path + ": " + std::strerror(errno);
        return {};
    }
    world::BuildSineTable();
    world::World w;
    world::WorldLoader loader(w);
    loader.Files().SetProblemHandler(world::ProblemReporter(diagnostics));
    loader.ReadWorldFile(input, path);
    // The outcome of the load is judged here, from the state that the input, the world and the
    // loader are left in. A read error comes first, because it would also explain a world that is
    // incomplete.
    if (input.Failed()) {
        error = path + ": " + std::strerror(input.ReadError());
        return {};
    }
    if (input.LineTooLong()) {
        // The shift by 20 turns bytes into units of 1,048,576 bytes for the message.
        error = path + ":" + std::to_string(input.TooLongLine()) + ": line longer than " +
                std::to_string(world::kMaxLineBytes >> 20) + " MB";
        return {};
    }
    if (w.out_of_memory || loader.Stopped()) {
        error = path + ": " + (w.out_of_memory ? "out of memory" : "the world could not be read completely");
        return {};
    }
    input.Close();
    world::UpdateSegments(w.segments);

    // This must stay at function level: the /proc name below works only while the descriptor is
    // open, and the scene reader still opens that name near the end.
    Descriptor memory;
    memory.fd = ::memfd_create("scene", MFD_CLOEXEC);
    if (memory.fd < 0) {
        error = path + ": no memory for the scene: " + std::strerror(errno);
        return {};
    }
    // Opening this name gives a new open file on the same memory with its own position, so the
    // reader starts at the first byte although the writer has moved on.
    const std::string name = "/proc/self/fd/" + std::to_string(memory.fd);
    {
        // The inner block ends the life of the output file before the reader opens the same
        // memory.
        common::OutputFile out;
        if (!out.Open(name)) {
            error = path + ": " + out.ErrorText();
            return {};
        }
        wld2scn::WriteScene(w, path, out);
        if (!out.Commit()) {
            error = path + ": " + out.ErrorText();
            return {};
        }
    }
    scene::SceneReader reader;
    Loaded loaded;
    loaded.scene = reader.ReadSceneFile(name);
    // The source is the world's own path, not the /proc name, which means nothing once this
    // function returns.
    loaded.source = path;
    if (!loaded.scene) error = path + ": the world's scene cannot be read: " + reader.ReaderMessage();
    return loaded;
}

bool ReadPalette(const std::string& path, colour::Palette256& palette, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    // One byte more than a palette holds: a longer file fills all 769 and fails the `n != 768`
    // test, so no separate size check is needed.
    unsigned char bytes[769];
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || n != 768) {
        error = path + ": not a palette file: it must hold exactly 768 bytes";
        return false;
    }
    // The scale is chosen for the whole file. If no byte is above 63 the values are divided by 63,
    // so 63 becomes 1.0; a single byte of 64 or more makes the divisor 255, and 63 then becomes
    // about 0.247.
    bool six_bit = true;
    for (std::size_t i = 0; i < 768; ++i) six_bit = six_bit && bytes[i] <= 63;
    const float top = six_bit ? 63.0f : 255.0f;
    for (std::size_t i = 0; i < 256; ++i)
        palette[i] = {bytes[3 * i] / top, bytes[3 * i + 1] / top, bytes[3 * i + 2] / top};
    return true;
}

bool WriteWorld(const scene::SceneData& scene, const std::string& source, const std::string& path,
                const WorldOptions& options, WrittenFiles& written, common::Diagnostics* diagnostics,
                std::string& error) {
    // Without a PLG directory the files go beside the world: "out/town.wld" gives "out/", and a
    // bare "town.wld" leaves the directory empty, which means the current one.
    std::string dir = options.plg_dir;
    if (dir.empty()) {
        const std::size_t slash = path.find_last_of('/');
        if (slash != std::string::npos) dir = path.substr(0, slash + 1);
    }
    // File names are appended directly to this string, so it must end in a slash unless it is
    // empty.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // Only a directory the options name is created. One that exists already is no error for
    // create_directories.
    if (!options.plg_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            error = options.plg_dir + ": cannot make the directory: " + ec.message();
            return false;
        }
    }
    // Every PLG file is checked before anything is written, so a refusal
    // leaves no world file naming shapes it could not write.
    if (!options.force) {
        std::string refused;
        for (const auto& shape : scene.shapes) {
            if (shape->reference_count == 0) continue;
            const std::string file = dir + scn2wld::PlgFileName(*shape);
            std::error_code ec;
            // symlink_status does not follow links, so a link whose target is gone still counts as
            // an existing file. Files this run wrote itself may be replaced, and the search keeps
            // two shapes with one file name from listing it twice.
            if (!written.count(file) && std::filesystem::exists(std::filesystem::symlink_status(file, ec)) &&
                refused.find(file + "\n") == std::string::npos)
                refused += file + "\n";
        }
        if (!refused.empty()) {
            // Takes off the last newline and turns the others into commas, so "a\nb\n" reads "a,
            // b" in the message.
            refused.pop_back();
            for (std::size_t at; (at = refused.find('\n')) != std::string::npos;) refused.replace(at, 1, ", ");
            error = refused + ": exists and was not written by this run; not replaced (--force replaces it)";
            return false;
        }
    }
    colour::RandomSequence random;
    std::string message;
    scn2wld::WorldPalette palette;
    palette.colours = options.palette;
    if (options.palette) palette.file = options.palette_file;
    if (!scn2wld::WriteWorldFile(path, scene, source, random, message, palette)) {
        while (!message.empty() && message.back() == '\n') message.pop_back();
        error = message;
        return false;
    }
    // Recorded as soon as the world is written, and it stays recorded even if the PLG files below
    // fail, since nothing removes the world again.
    written.insert(path);

    scn2wld::PlgOutput plg;
    plg.directory = dir;
    std::string refused;
    // The same test as above, made again for the file about to be written, because one may have
    // appeared since. `written` grows through `wrote` below, so a name this run has just written
    // passes. Both callbacks hold references to locals and must not outlive this call.
    plg.may_write = [&](const std::string& file) {
        std::error_code ec;
        if (options.force || written.count(file) || !std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
            return true;
        if (refused.empty()) refused = file;
        ReportFileError(diagnostics, file, "plg-refused",
                        "exists and was not written by this run; not replaced (--force replaces it)");
        return false;
    };
    plg.wrote = [&](const std::string& file) { written.insert(file); };
    const std::vector<scn2wld::PlgFailure> failures = scn2wld::WritePlgFiles(scene, plg);
    // Only these two kinds are reported here; a refusal has already been reported by `may_write`.
    for (const scn2wld::PlgFailure& failure : failures) {
        if (failure.kind == scn2wld::PlgFailure::kNotCreated)
            ReportFileError(diagnostics, failure.path, "plg-not-created", "could not be created");
        else if (failure.kind == scn2wld::PlgFailure::kNotWritten)
            ReportFileError(diagnostics, failure.path, "plg-not-written", "could not be written: " + failure.reason);
    }
    if (!failures.empty()) {
        // `refused` holds the first file that was turned down, and merely decides which of the two
        // summaries is given.
        error = refused.empty() ? path + ": some PLG files could not be written" : path + ": some PLG files were refused";
        return false;
    }
    return true;
}

}  // namespace convert
