// PLG shape files written from a scene's shapes.
#pragma once

#include <cstdio>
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

// Writes "<identifier>.plg" in the current directory for every shape that an
// object instances, with the shapes it replaces as levels of detail.  A file
// that cannot be written is reported on `warnings` and the others go on.
// False when any file could not be written completely.
bool WritePlgFiles(const scene::SceneData& scene, std::FILE* warnings);

}  // namespace scn2wld
