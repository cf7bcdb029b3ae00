// The world to draw: read from a WLD file with its PLG and FIG files, or
// made from an SCN scene the way scn2wld makes it, in memory.
#pragma once

#include <cstdio>
#include <string>

#include "common/diagnostics.h"
#include "world/world.h"

namespace render {

// True when the name ends in ".scn" (letters in any case): the file is read
// as a scene.  Every other name is read as a WLD world file.
bool IsSceneFile(const std::string& path);

// Builds `w` from the file and runs the segment update walk.  A scene is
// converted into the world file and PLG files that scn2wld would write,
// kept in memory and loaded from there: no file is written.  False when
// the input cannot be read; `error` then holds one line,
// "file:line: what" where the reader knows the line.
// Where the load's warnings go; either may be null.
struct Reports {
    common::Diagnostics* diagnostics = nullptr;  // problems with the files a world names
    std::FILE* scene_warnings = nullptr;         // the scene reader's "Unknown tag" lines
};
bool LoadWorld(const std::string& path, world::World& w, const Reports& reports, std::string& error);

}  // namespace render
