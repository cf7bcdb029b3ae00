/*
 * Builds the eye, axes, extent and depth range a picture is drawn from: out of a world camera, two
 * given points, or the boxes of the visible objects. Framing only works out a distance, lets the
 * look-at code build the axes, then replaces its near and far. Cameras are picked by name first
 * and by position in the export order second.
 */
#include "render/view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace render {

namespace {

constexpr double kFixedOne = world::kFixedOneReal;
constexpr double kPi = std::numbers::pi;

Vec3 Column(const world::Matrix34& m, int j) {
    return {m.R[0][j] / kFixedOne, m.R[1][j] / kFixedOne, m.R[2][j] / kFixedOne};
}

Vec3 Translation(const world::Matrix34& m) {
    return {static_cast<double>(m.T.x), static_cast<double>(m.T.y), static_cast<double>(m.T.z)};
}

// The extent of a field of view, kept strictly between 0 and 180 degrees so
// that a zero or negative zoom still gives a view.
double TanHalf(double fov_degrees) {
    // An angle that is not finite becomes 60 degrees. An angle of 90 gives tan 45 = 1: the view
    // reaches as far to each side as it is deep.
    double fov = std::isfinite(fov_degrees) ? std::clamp(fov_degrees, 0.01, 179.0) : 60.0;
    return std::tan(fov / 2.0 * kPi / 180.0);
}

}  // namespace

Vec3 Normalised(Vec3 v) {
    double length = std::sqrt(Dot(v, v));
    // The negated test also catches a NaN length, which a plain comparison with 0 would let
    // through.
    if (!(length > 0.0) || !std::isfinite(length)) return {};
    return v * (1.0 / length);
}

double ZoomToFieldOfView(float zoom) {
    // Zoom is the tangent of half the angle. A negative zoom gives a negative angle, which TanHalf
    // raises to 0.01.
    return std::atan(static_cast<double>(zoom)) * 2.0 * 180.0 / world::kZoomPi;
}

View CameraView(const world::WorldCamera& camera, std::optional<double> fov_degrees) {
    View v;
    // Without a segment the view keeps its defaults: eye at the origin, looking along z.
    if (camera.segment) {
        const world::Matrix34& m = camera.segment->world;
        v.eye = Translation(m);
        v.right = Normalised(Column(m, 0));
        v.up = Normalised(Column(m, 1));
        v.forward = Normalised(Column(m, 2));
    }
    v.tan_half_width = TanHalf(fov_degrees ? *fov_degrees : ZoomToFieldOfView(camera.zoom));
    double aspect = static_cast<double>(camera.aspect);
    if (!(aspect > 0.0) || !std::isfinite(aspect)) aspect = 4.0 / 3.0;
    v.tan_half_height = v.tan_half_width / aspect;
    // A near distance of 0 or less would put the eye itself in view.
    v.near = camera.hither > 0 ? camera.hither : 1e-3;
    v.far = camera.yon;
    return v;
}

View LookAtView(Vec3 from, Vec3 at, double fov_degrees, double aspect) {
    View v;
    v.eye = from;
    Vec3 forward = Normalised(at - from);
    if (Dot(forward, forward) == 0.0) forward = {0, 0, 1};
    Vec3 world_up{0, 1, 0};
    // Looking almost straight up or down, the cross product with y would shrink to nothing and
    // leave no right axis, so z takes its place.
    if (std::fabs(forward.y) > 0.999999) world_up = {0, 0, 1};
    v.forward = forward;
    v.right = Normalised(Cross(world_up, forward));
    // Needs no normalising: forward and right are already perpendicular unit vectors.
    v.up = Cross(forward, v.right);
    v.tan_half_width = TanHalf(fov_degrees);
    v.tan_half_height = v.tan_half_width / aspect;
    double distance = std::sqrt(Dot(at - from, at - from));
    v.near = std::clamp(distance / 1000.0, 1e-3, 10.0);
    v.far = std::numeric_limits<double>::infinity();
    return v;
}

View FramingView(const world::World& w, double fov_degrees, double aspect) {
    Vec3 low{0, 0, 0}, high{0, 0, 0};
    bool any = false;
    ForEachSegment(w, [&](const world::Segment& s) {
        if (!s.object || s.invisible || !s.object->reps) return;
        Vec3 a{static_cast<double>(s.box_min.x), static_cast<double>(s.box_min.y),
               static_cast<double>(s.box_min.z)};
        Vec3 b{static_cast<double>(s.box_max.x), static_cast<double>(s.box_max.y),
               static_cast<double>(s.box_max.z)};
        // The first box replaces the zero start values; otherwise the origin would always be
        // pulled into the frame.
        if (!any) {
            low = a;
            high = b;
            any = true;
        }
        low = {std::min(low.x, a.x), std::min(low.y, a.y), std::min(low.z, a.z)};
        high = {std::max(high.x, b.x), std::max(high.y, b.y), std::max(high.z, b.z)};
    });
    Vec3 centre = (low + high) * 0.5;
    Vec3 half = (high - low) * 0.5;
    double radius = std::max(std::sqrt(Dot(half, half)), 1.0);
    double tan_h = TanHalf(fov_degrees);
    double tan_min = std::min(tan_h, tan_h / aspect);
    // Radius over the sine of the narrower half angle, plus 5 percent, fits the bounding sphere.
    // With 90 degrees and aspect 4/3, tan_min is 0.75, the root 1.667 and the distance 1.75 radii.
    double distance = radius * std::sqrt(1.0 + 1.0 / (tan_min * tan_min)) * 1.05;
    Vec3 from = centre + Normalised(Vec3{0.5, 0.6, -1.0}) * distance;
    View v = LookAtView(from, centre, fov_degrees, aspect);
    v.near = std::max((distance - radius) * 0.5, 1e-3);
    v.far = distance + radius * 2.0 + 1.0;
    return v;
}

std::vector<world::WorldCamera*> ExportOrder(const world::World& w) {
    std::vector<world::WorldCamera*> order;
    world::WorldCamera* one = world::FindCamera(w, "1");
    if (one) order.push_back(one);
    for (world::WorldCamera* c = w.cameras; c; c = c->next)
        if (c != one) order.push_back(c);
    return order;
}

world::WorldCamera* SelectCamera(const world::World& w, const std::string& selector) {
    if (world::WorldCamera* named = world::FindCamera(w, selector)) return named;
    // Nine digits at most keep stoul from overflowing even a 32-bit unsigned long.
    if (selector.empty() || selector.size() > 9 ||
        selector.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
    std::size_t n = std::stoul(selector);
    std::vector<world::WorldCamera*> order = ExportOrder(w);
    if (n == 0 || n > order.size()) return nullptr;
    return order[n - 1];
}

}  // namespace render
