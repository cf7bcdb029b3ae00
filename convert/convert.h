// Conversions between scenes and the other formats: WLD worlds, glTF 2.0
// and Wavefront OBJ.  The scene model is the hub: every reader gives a
// SceneData, every writer takes one.  Axes, winding, units and colour
// spaces follow docs/formats.md.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "colour/colour.h"
#include "common/diagnostics.h"
#include "scene/scene_model.h"

namespace convert {

enum class Format { kScene, kWorld, kGltf, kGlb, kObj };

// The format a file name's extension names (case ignored), if any.
std::optional<Format> FormatFromName(const std::string& name);
// The format a --from/--to word names: scn, wld, gltf, glb or obj.
std::optional<Format> FormatFromWord(const std::string& word);
// The usual extension of a format, with its dot.
const char* Extension(Format format);

// A scene read from some format, with the name of the file it first came
// from (a world converted to glTF and back still names the world).
struct Loaded {
    std::unique_ptr<scene::SceneData> scene;
    std::string source;
};

// Each reader gives the scene, or no scene and `error` set to
// "file: what".  Findings that do not stop the read go to `diagnostics`;
// the scene reader's own warning lines ("Unknown tag ...") go to
// `scene_warnings`.  Either may be null.
Loaded ReadSceneText(const std::string& path, std::FILE* scene_warnings, std::string& error);
Loaded ReadWorld(const std::string& path, common::Diagnostics* diagnostics, std::string& error);
// Materials of glTF and OBJ files take the hue of the nearest entry of
// `palette` (the built-in palette when null).
Loaded ReadGltf(const std::string& path, common::Diagnostics* diagnostics, std::string& error,
                const colour::Palette256* palette = nullptr);
Loaded ReadObj(const std::string& path, common::Diagnostics* diagnostics, std::string& error,
               const colour::Palette256* palette = nullptr);

// Reads a WLD palette file: 768 bytes, red, green and blue of 256 entries,
// as 6-bit levels (every byte 0 to 63) or else 8-bit ones.
bool ReadPalette(const std::string& path, colour::Palette256& palette, std::string& error);

// Writes a scene file in normal form, as scntest does.
bool WriteSceneText(const scene::SceneData& scene, const std::string& path, std::string& error);

// Writes a glTF file: binary (.glb) or JSON with its buffer embedded.
bool WriteGltf(const scene::SceneData& scene, const std::string& source, const std::string& path,
               bool binary, std::string& error);

// Writes an OBJ file and, beside it, its MTL file (same name, .mtl).
bool WriteObj(const scene::SceneData& scene, const std::string& path, std::string& error);

// How a world is written.
struct WorldOptions {
    std::string plg_dir;       // where the PLG files go; empty: beside the world file
    bool force = false;        // overwrite PLG files this run did not write
    const colour::Palette256* palette = nullptr;  // another palette for colours
    std::string palette_file;                     // and the file the world names for it
};

// Files this run has written, so that a later output of the same run may
// replace them while files from elsewhere are kept.
using WrittenFiles = std::set<std::string>;

// Writes the world file and its PLG files as scn2wld does, the PLG files
// beside the world file (or in options.plg_dir).  A PLG file that exists and
// that this run did not write is refused unless options.force.  `source`
// names the scene in the world file's header.  Each PLG file refused or
// not written is reported to `diagnostics` as an error.
bool WriteWorld(const scene::SceneData& scene, const std::string& source, const std::string& path,
                const WorldOptions& options, WrittenFiles& written, common::Diagnostics* diagnostics,
                std::string& error);

}  // namespace convert
