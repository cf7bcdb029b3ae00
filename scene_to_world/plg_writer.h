// PLG shape files written from a scene's shapes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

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

// Writes "<identifier>.plg" for every shape that an object instances, with
// the shapes it replaces as levels of detail.  A file that cannot be written
// is reported on `warnings` and the others go on.  False when any file could
// not be written completely or was refused.
bool WritePlgFiles(const scene::SceneData& scene, std::FILE* warnings, const PlgOutput& output = {});

}  // namespace scn2wld
