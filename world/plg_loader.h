// Loading of PLG shape files into world objects.
//
// A PLG file holds shapes as text: a header line (name, vertex count,
// polygon count, an unused number, an optional sort mode), the vertex lines
// and the polygon lines.  A file marked "##MULTI" holds several levels of
// detail of one object.  Vertices are scaled and shifted by the load
// transform; polygon colours become surfaces in the object's own map.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "common/text_input.h"
#include "world/load_report.h"
#include "world/world.h"

namespace world {

// A PLG vertex number as the loader stores it: scaled, shifted and cut to
// a fixed-point coordinate.  Objects made again from a file read before
// (plg_shapes.h) store theirs through the same function.
inline std::int32_t PlgCoordinate(double number, float scale, double shift) {
    return TruncateToInt32(number * static_cast<double>(scale) + shift);
}

class NormalPipe;

class PlgLoader {
public:
    PlgLoader();
    ~PlgLoader();
    PlgLoader(const PlgLoader&) = delete;
    PlgLoader& operator=(const PlgLoader&) = delete;

    // Scale and shift of the vertices of the following loads.
    void SetPlgTransform(float scale_x, float scale_y, float scale_z,
                         double shift_x, double shift_y, double shift_z);

    // Reads the next object from the current position of `in`: one shape,
    // or every shape of a "##MULTI" file as its levels of detail.  Null when
    // no header line remains or the load fails; a failed object is taken off
    // the object list again (the surfaces it made stay).
    WorldObject* ReadPlgObject(World& w, common::TextInput& in);

    // Where load failures and doubtful lines are reported; the file is the
    // one `report` is reading.  Nothing is checked while it has no listener.
    void SetReport(LoadReport* report) { report_ = report; }
    // True when the last ReadPlgObject failed (rather than finding no shape).
    bool LastLoadFailed() const { return last_failed_; }
    // While set, the x, y and z of every vertex line read are added to
    // `coords` as the file gives them (before the load transform).
    void KeepCoordinates(std::vector<double>* coords) { coords_ = coords; }

private:
    LoadReport* report_ = nullptr;
    bool last_failed_ = false;
    std::vector<double>* coords_ = nullptr;
    std::array<float, 3> scale_{1.0f, 1.0f, 1.0f};
    std::array<double, 3> shift_{0.0, 0.0, 0.0};
    // The thread that computes the polygon normals of large shapes, kept
    // from the first large shape on for every later one.
    std::unique_ptr<NormalPipe> pipe_;
    bool pipe_tried_ = false;
};

}  // namespace world
