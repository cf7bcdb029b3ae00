// Loading of FIG figure files: trees of segments carrying PLG objects.
//
// A figure file is a stream of statements ended by ";", grouped in blocks
// in braces; every block is a segment hung from the segment of the block
// around it, and the text outside all blocks belongs to the root.  "#"
// starts a comment that runs to the end of the line.
#pragma once

#include <array>
#include <string>

#include "common/text_input.h"
#include "world/dos_path.h"
#include "world/load_report.h"
#include "world/plg_loader.h"
#include "world/world.h"

namespace world {

class FigLoader {
public:
    // Outcome of the last plgfile or name statement.
    enum Status { kNoError = 0, kCantOpenPlg = -1, kBadPlg = -2, kBadSyntax = -3 };
    static const char* StatusText(int status);

    // PLG objects are read with `plg` and found through `files`; findings go
    // to `report` when it has a listener.
    FigLoader(PlgLoader& plg, FileLocator& files, LoadReport* report = nullptr)
        : plg_(plg), files_(files), report_(report) {}

    // Scale of the following figures: it multiplies the scale and shift of
    // every plgfile statement and every pos statement.
    void SetFigureScale(float x, float y, float z) { scale_ = {x, y, z}; }

    // Builds the figure read from `in` under a new root segment, hung from
    // `parent` when there is one, and returns the root.  With a figure name,
    // a "name = part;" statement names its segment "figure.part".
    Segment* ReadFigure(World& w, common::TextInput& in, Segment* parent,
                        const std::string* figure_name);

    int LastStatus() const { return status_; }

private:
    void Interpret(World& w, Segment* seg, const std::string& text,
                   const std::string* figure_name);
    // A finding about the statement that begins at line_, column_.
    void Warn(const char* code, std::string message);
    void WarnAfterEnd(common::TextInput& in, long line, long column);

    PlgLoader& plg_;
    FileLocator& files_;
    LoadReport* report_;
    long line_ = 0, column_ = 0;  // where the statement being interpreted begins
    std::array<float, 3> scale_{1.0f, 1.0f, 1.0f};
    int status_ = kNoError;
};

}  // namespace world
