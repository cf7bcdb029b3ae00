// The view a picture is taken from: an eye, three unit axes in world
// coordinates, the extent of the view and its near and far distances.
//
// World axes: x to the right, y up, z away from the viewer of an unrotated
// camera (left-handed).  A camera's own x, y and z axes (the columns of its
// segment's world rotation) are the screen's right, up and viewing
// direction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "world/world.h"

namespace render {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double f) { return {a.x * f, a.y * f, a.z * f}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The unit vector of v; (0, 0, 0) for a zero vector.
Vec3 Normalised(Vec3 v);

struct View {
    Vec3 eye;
    Vec3 right{1, 0, 0}, up{0, 1, 0}, forward{0, 0, 1};
    double tan_half_width = 1.0;   // tan of half the (horizontal) field of view
    double tan_half_height = 1.0;  // the same upward: tan_half_width / aspect
    double near = 10.0;
    double far = 1e9;
};

// Calls f for every segment of the world's tree, each parent before its
// children, without recursion (trees may be very deep).
template <typename F>
void ForEachSegment(const world::World& w, F&& f) {
    const world::Segment* s = w.segments;
    while (s) {
        f(*s);
        if (s->first_child()) {
            s = s->first_child();
            continue;
        }
        while (s && !s->next_sibling()) s = s->parent();
        if (s) s = s->next_sibling();
    }
}

// Field of view in degrees for a camera zoom, as the scene export writes it.
double ZoomToFieldOfView(float zoom);

// The view of a world camera: its segment's world placement, the field of
// view of its zoom (or `fov_degrees`) across the picture's width, its aspect
// ratio (width over height), hither and yon.
View CameraView(const world::WorldCamera& camera, std::optional<double> fov_degrees);
// A view from `from` toward `at`, with the world's y axis up.
View LookAtView(Vec3 from, Vec3 at, double fov_degrees, double aspect);
// A view from outside, above and to the south-east, that frames the boxes
// of every visible object of the world.
View FramingView(const world::World& w, double fov_degrees, double aspect);

// Cameras in the order the scene export writes them: the one named "1"
// first, then the others newest first.
std::vector<world::WorldCamera*> ExportOrder(const world::World& w);
// The camera of that name (letters in any case), else, for a number N, the
// Nth camera of ExportOrder (from 1); null when there is none.
world::WorldCamera* SelectCamera(const world::World& w, const std::string& selector);

}  // namespace render
