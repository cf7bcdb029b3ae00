// The WLD world file written from a scene.
#pragma once

#include <string>

#include "colour/colour.h"
#include "common/output_file.h"
#include "scene/scene_model.h"

namespace scn2wld {

// Writes the world file `world_name` for `scene`; `scene_name` only appears
// in the header comment.  Surface colour words of metal and glass materials
// take their variation from `random`.  False when the file could not be
// created or written completely; `error` then holds the message line for
// standard error.
// Another palette for a world: the colours its nearest-colour searches use,
// and the file its palette statement names.  Unset: the built-in palette
// and no statement.
struct WorldPalette {
    const colour::Palette256* colours = nullptr;
    std::string file;
};

// The same world file written to an open output (a file or memory); the
// caller commits it.
void WriteWorld(common::OutputFile& out, const scene::SceneData& scene,
                const std::string& scene_name, colour::RandomSequence& random,
                const WorldPalette& palette = {});

[[nodiscard]] bool WriteWorldFile(const std::string& world_name, const scene::SceneData& scene,
                    const std::string& scene_name, colour::RandomSequence& random,
                    std::string& error, const WorldPalette& palette = {});

}  // namespace scn2wld
