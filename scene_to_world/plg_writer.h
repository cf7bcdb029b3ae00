// PLG shape files written from a scene's shapes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "scene/scene_model.h"

namespace scn2wld {

// Writes one shape as one PLG object: header, vertices, polygons.
void WritePlgObject(const scene::Shape& shape, common::OutputFile& out);

// "<identifier>.plg": the name of the PLG file of a shape.
std::string PlgFileName(const scene::Shape& shape);
// The whole PLG file of a shape: the shape, then the shapes it replaces as
// levels of detail.
void WritePlgFile(const scene::Shape& shape, common::OutputFile& out);

// Where PLG files go and which may be written.
struct PlgOutput {
    std::string directory;  // empty: the current directory
    // Asked before each file is created; false skips the file (the callback
    // reports why).  Unset: every file may be written.
    std::function<bool(const std::string& path)> may_write;
    // Told of each file written completely.
    std::function<void(const std::string& path)> wrote;
};

// A PLG file that was not written, and why.
struct PlgFailure {
    enum Kind { kRefused, kNotCreated, kNotWritten } kind;
    std::string path;
    std::string reason;  // the output file's error text, for kNotWritten
};

// The warning line for a failure ("Warning: could not create '<path>'" or
// "Warning: could not write <reason>"), empty for a refused file, whose
// refusal the may_write callback reports.
std::string PlgFailureMessage(const PlgFailure& failure);

// Writes "<identifier>.plg" for every shape that an object instances, with
// the shapes it replaces as levels of detail.  A file that cannot be written
// does not stop the others.  Gives the files that could not be written
// completely or were refused, in the order tried; empty when all were.
[[nodiscard]] std::vector<PlgFailure> WritePlgFiles(const scene::SceneData& scene,
                                                    const PlgOutput& output = {});

}  // namespace scn2wld
