// Writing a loaded world as scene text.
#pragma once

#include <string>

#include "common/diagnostics.h"
#include "common/output_file.h"
#include "world/world.h"

namespace wld2scn {

// Writes the whole scene for `w` to `out`: header, palette, materials,
// material tables, shapes, objects, lights, cameras, world attributes and
// the closing comment.  The world's segment placements must be up to date
// (UpdateSegments).  `input_name` is named in the header as given.  Write
// failures are left in `out` for the caller's Commit() to report.  Names
// longer than the scene reader keeps are cut, and each cut is reported to
// `diagnostics` when there is one.
void WriteScene(world::World& w, const std::string& input_name, common::OutputFile& out,
                common::Diagnostics* diagnostics = nullptr);

}  // namespace wld2scn
