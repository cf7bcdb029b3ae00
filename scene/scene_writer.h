// The scene writer: writes a SceneData as SCN text in the writer's fixed
// layout.
#pragma once

#include <string>

#include "scene/scene_model.h"

namespace scene {

class SceneWriter {
public:
    // 0 when the whole scene was written; -1 when the file could not be
    // created or a write failed; -2 for a null scene.  WriterMessage() then
    // says why.
    [[nodiscard]] int WriteSceneFile(const std::string& file_name, const SceneData* scene);

    const std::string& WriterMessage() const { return message_; }

private:
    std::string message_ = "data structure pointer is NULL";
};

}  // namespace scene
