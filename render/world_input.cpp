/*
 * Loads a world for drawing by one of two routes, chosen by the file name. A world file goes
 * straight to the loader; a scene is read, written out as world and PLG text in memory, and that
 * text is given to the same loader. Both routes end in the same completeness check, and only a
 * load that passes it gets the segment update. Failures come back as false with one line in the
 * error string.
 */
#include "render/world_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "colour/colour.h"
#include "common/ascii.h"
#include "common/diagnostics.h"
#include "common/file_status.h"
#include "common/output_file.h"
#include "common/reader_message.h"
#include "common/text_input.h"
#include "scene/scene_reader.h"
#include "scene_to_world/plg_writer.h"
#include "scene_to_world/world_writer.h"
#include "world/dos_path.h"
#include "world/wld_reader.h"

namespace render {

namespace {

using common::IsDirectory;

// The scene reader's message on one line with its file first:

// The scene reader's findings: the first error, with its position, stands
// for a failed read.  Warnings reach standard error through the reader's
// warning stream.
class SceneFindings : public common::Diagnostics {
public:
    // Later errors are ignored. The empty test is enough to tell, since Located always puts at
    // least a colon and a space in its result.
    void Report(const common::Diagnostic& d) override {
        if (d.severity == common::Severity::kError && first_error_.empty()) first_error_ = Located(d);
    }
    const std::string& FirstError() const { return first_error_; }

private:
    static std::string Located(const common::Diagnostic& d) {
        std::string where = d.file;
        if (d.line > 0) where.append(":").append(std::to_string(d.line));
        if (d.line > 0 && d.column > 0) where.append(":").append(std::to_string(d.column));
        return where + ": " + d.message;
    }
    std::string first_error_;
};

// A world that lacks what memory or a fatal file problem kept out is not
// drawn.
bool Complete(const world::World& w, const world::WorldLoader& loader, std::string& error) {
    if (w.out_of_memory) {
        error = "out of memory";
        return false;
    }
    if (loader.Stopped()) {
        error = "the world could not be read completely";
        return false;
    }
    return true;
}

bool LoadWorldFile(const std::string& path, world::World& w, common::Diagnostics* diagnostics,
                   std::string& error) {
    common::TextInput in;
    // Tested before opening, because some platforms let a directory be opened and fail only on
    // reading. No call has set errno here, so EISDIR is named directly.
    if (IsDirectory(path)) {
        error = path + ": " + std::strerror(EISDIR);
        return false;
    }
    if (!in.Open(path)) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    world::WorldLoader loader(w);
    // Must be in place before the read, so that problems met while loading reach the caller's
    // diagnostics.
    loader.Files().SetProblemHandler(world::ProblemReporter(diagnostics));
    loader.ReadWorldFile(in, path);
    // Read errors and overlong lines are known only after the loader has consumed the input. They
    // come before the completeness check because they give a more exact message.
    if (in.Failed()) {
        error = path + ": " + std::strerror(in.ReadError());
        return false;
    }
    if (in.LineTooLong()) {
        error = path + ":" + std::to_string(in.TooLongLine()) + ": line longer than " +
                std::to_string(world::kMaxLineBytes >> 20) + " MB";
        return false;
    }
    return Complete(w, loader, error);
}

bool LoadSceneFile(const std::string& path, world::World& w, std::FILE* scene_warnings, std::string& error) {
    if (IsDirectory(path)) {
        error = path + ": " + std::strerror(EISDIR);
        return false;
    }
    // Opened only to learn whether it can be, so that a missing or unreadable file is reported
    // with the system's own reason from errno.
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    scene::SceneReader reader;
    SceneFindings findings;
    reader.SetWarningStream(scene_warnings);
    reader.SetDiagnostics(&findings);
    std::unique_ptr<scene::SceneData> scene = reader.ReadSceneFile(path);
    if (!scene) {
        // The located error is preferred; the reader's own message serves when no error was
        // reported through the findings.
        error = findings.FirstError().empty() ? common::ReaderMessageLine(reader.ReaderMessage(), path)
                                              : findings.FirstError();
        return false;
    }

    // The files scn2wld would write, into memory.
    world::MemoryFiles files;
    std::string world_text;
    common::OutputFile out;
    colour::RandomSequence random;
    if (!out.OpenMemory(world_text)) {
        error = out.ErrorText();
        return false;
    }
    scn2wld::WriteWorld(out, *scene, path, random);
    if (!out.Commit()) {
        error = out.ErrorText();
        return false;
    }
    for (const auto& shape : scene->shapes) {
        // A shape that nothing refers to gets no PLG file.
        if (shape->reference_count == 0) continue;
        std::string text;
        common::OutputFile plg;
        if (!plg.OpenMemory(text)) {
            error = plg.ErrorText();
            return false;
        }
        scn2wld::WritePlgFile(*shape, plg);
        if (!plg.Commit()) {
            error = plg.ErrorText();
            return false;
        }
        // Stored under the name PlgFileName gives, the key by which the loader can find it. The
        // text is moved only after Commit has succeeded.
        files.Add(scn2wld::PlgFileName(*shape), std::move(text));
    }

    world::WorldLoader loader(w);
    // Has to precede ReadWorldFile, which loads the shapes from these buffers. Both files and
    // world_text must outlive that call.
    loader.Files().UseMemoryFiles(&files);
    common::TextInput in;
    in.OpenText(world_text);
    loader.ReadWorldFile(in, "");
    return Complete(w, loader, error);
}

}  // namespace

bool IsSceneFile(const std::string& path) {
    // Keeps size() - 4 below from wrapping around on a short name. The bare name ".scn" still
    // counts as a scene.
    if (path.size() < 4) return false;
    return common::EqualsFolded(std::string_view(path).substr(path.size() - 4), ".scn");
}

bool LoadWorld(const std::string& path, world::World& w, const Reports& reports, std::string& error) {
    world::BuildSineTable();
    bool loaded = IsSceneFile(path) ? LoadSceneFile(path, w, reports.scene_warnings, error)
                                    : LoadWorldFile(path, w, reports.diagnostics, error);
    // On failure w may already hold part of a world, so callers should not draw it.
    if (!loaded) return false;
    world::UpdateSegments(w.segments);
    return true;
}

}  // namespace render
