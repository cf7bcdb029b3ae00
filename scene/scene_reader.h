// The scene reader: reads one SCN file, with every file it includes, into a
// SceneData.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "common/diagnostics.h"
#include "scene/scene_model.h"

namespace scene {

class SceneReader {
public:
    // Reads the named file.  Returns the scene, or null after a failure, in
    // which case ReaderMessage() says why.  Misplaced top-level tags are
    // reported on `warnings` ("Unknown tag '%s'\n") and the read goes on.
    [[nodiscard]] std::unique_ptr<SceneData> ReadSceneFile(const std::string& file_name);

    // "No read error" after a successful read, else the failure's text.
    const std::string& ReaderMessage() const { return message_; }

    // Where warnings go; standard output unless changed.
    void SetWarningStream(std::FILE* stream) { warnings_ = stream; }

    // Where errors and warnings go with their true line and column; none
    // by default, and then nothing is checked or formatted for them.
    void SetDiagnostics(common::Diagnostics* sink) { diagnostics_ = sink; }

private:
    common::Diagnostics* diagnostics_ = nullptr;
    std::string message_ = "No read error";
    std::FILE* warnings_ = stdout;
};

}  // namespace scene
