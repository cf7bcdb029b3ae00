/*
 * Draws a world into an image of palette indices, with a depth buffer and one flat shade per
 * polygon. Render fills in the background, then hands each segment that has an object and is not
 * invisible to Drawer. Drawer picks a level of detail, brings the vertices into view coordinates,
 * clips and projects each polygon, drops those facing away, and gets a colour from Lighting and
 * SurfaceColour before Rasterizer fills the triangles. Polygon works on the points that Segment
 * has just computed, so the two must run in that order. Segment matrices are read as they stand
 * and must be up to date beforehand.
 */
#include "render/renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>

#include "common/triangulate.h"

namespace render {

namespace {

constexpr double kFixedOne = world::kFixedOneReal;
// Detail polygons lie on the polygon they belong to; this much nearer they
// win the depth test against it and against nothing else of note.
constexpr double kDetailBias = 1.0 + 1e-5;

Vec3 ToVec(const world::Vector3& v) {
    return {static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z)};
}

// Applies the rotation part alone and leaves out the translation m.T, which suits directions such
// as normals but not positions.
Vec3 Rotate(const world::Matrix34& m, Vec3 v) {
    return {(m.R[0][0] * v.x + m.R[0][1] * v.y + m.R[0][2] * v.z) / kFixedOne,
            (m.R[1][0] * v.x + m.R[1][1] * v.y + m.R[1][2] * v.z) / kFixedOne,
            (m.R[2][0] * v.x + m.R[2][1] * v.y + m.R[2][2] * v.z) / kFixedOne};
}

// 1 / distance varies linearly across the screen, while distance itself does not, so w can be
// interpolated between corners.
struct ScreenPoint {
    double x, y;  // pixels, y down
    double w;     // 1 / distance along the view
};

struct Light {
    bool point;
    Vec3 where;      // position of a point light, or the direction light travels
    double intensity;
};

// The light that reaches a surface: ambient plus each light by the cosine
// between the front normal and the direction toward the light.
class Lighting {
public:
    // The lights are read once, here; a later change to the world's lights does not reach an
    // existing Lighting.
    explicit Lighting(const world::World& w) : ambient_(w.ambient / kFixedOne) {
        for (const world::WorldLight* l = w.lights; l; l = l->next) {
            if (!l->on || !l->segment || (l->type != world::kDirectionalLight && l->type != world::kPointLight)) continue;
            const world::Matrix34& m = l->segment->world;
            if (l->type == world::kPointLight) {
                lights_.push_back({true, ToVec(m.T), l->intensity / kFixedOne});
            } else {
                // The third column of the matrix is the segment's own z axis in world coordinates,
                // and the light travels along it.
                Vec3 direction = Normalised(Vec3{m.R[0][2] / kFixedOne, m.R[1][2] / kFixedOne,
                                                 m.R[2][2] / kFixedOne});
                // A direction of zero length, or one that is not a number, fails this test and
                // adds no light.
                if (Dot(direction, direction) > 0.0)
                    lights_.push_back({false, direction, l->intensity / kFixedOne});
            }
        }
    }

    // Distance does not weaken a point light, and nothing casts a shadow. The sum may exceed 1.0;
    // SurfaceColour limits the shade.
    double At(Vec3 point, Vec3 front_normal) const {
        double level = ambient_;
        for (const Light& l : lights_) {
            Vec3 toward = l.point ? Normalised(l.where - point) : l.where * -1.0;
            double cosine = Dot(front_normal, toward);
            // A light behind the surface has a negative cosine and would otherwise darken it.
            if (cosine > 0.0) level += l.intensity * cosine;
        }
        return level;
    }

private:
    double ambient_;
    std::vector<Light> lights_;
};

class Rasterizer {
public:
    // The depth buffer takes its size from the pixels, so the image must already have its final
    // size.
    Rasterizer(Image& image) : image_(image), depth_(image.pixels.size(), 0.0f) {}

    // Fills a triangle where it is nearer than what is there.
    void Triangle(const ScreenPoint& a, ScreenPoint b, ScreenPoint c, std::uint8_t colour,
                  double bias) {
        // This is twice the signed area. The negated comparison below rejects NaN as well as zero.
        double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (!(std::fabs(area) > 0.0) || !std::isfinite(area)) return;
        // Swapping two corners reverses the winding, so the edge functions come out positive
        // inside for either order of corners.
        if (area < 0) {
            std::swap(b, c);
            area = -area;
        }
        const double width = image_.width, height = image_.height;
        // The box is limited to the image while still in double, because a corner far off the
        // screen could overflow the int casts below.
        double x0 = std::max(0.0, std::floor(std::min({a.x, b.x, c.x})));
        double x1 = std::min(width - 1.0, std::ceil(std::max({a.x, b.x, c.x})));
        double y0 = std::max(0.0, std::floor(std::min({a.y, b.y, c.y})));
        double y1 = std::min(height - 1.0, std::ceil(std::max({a.y, b.y, c.y})));
        if (x0 > x1 || y0 > y1) return;
        const int left = static_cast<int>(x0), right = static_cast<int>(x1);
        const int top = static_cast<int>(y0), bottom = static_cast<int>(y1);

        // Edge functions: positive inside; each weighs the opposite corner.
        const double dx0 = -(c.y - b.y), dy0 = c.x - b.x;
        const double dx1 = -(a.y - c.y), dy1 = a.x - c.x;
        const double dx2 = -(b.y - a.y), dy2 = b.x - a.x;
        // Pixel centres on an edge, within rounding, count as inside, so
        // that the triangles of one polygon leave no crack between them.
        const double slack0 = -1e-7 * (std::fabs(dx0) + std::fabs(dy0));
        const double slack1 = -1e-7 * (std::fabs(dx1) + std::fabs(dy1));
        const double slack2 = -1e-7 * (std::fabs(dx2) + std::fabs(dy2));
        // The three edge functions add up to the area, so dividing by it turns them into weights
        // that add up to 1. The bias scales the depth, which makes a detail polygon slightly
        // nearer.
        const double scale = bias / area;
        const double wa = a.w * scale, wb = b.w * scale, wc = c.w * scale;
        for (int y = top; y <= bottom; ++y) {
            const double py = y + 0.5, px = left + 0.5;
            double e0 = dy0 * (py - b.y) + dx0 * (px - b.x);
            double e1 = dy1 * (py - c.y) + dx1 * (px - c.x);
            double e2 = dy2 * (py - a.y) + dx2 * (px - a.x);
            std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.width) +
                            static_cast<std::size_t>(left);
            // The index and the edge functions advance in the loop header, so the continue below
            // cannot leave them behind.
            for (int x = left; x <= right; ++x, ++i, e0 += dx0, e1 += dx1, e2 += dx2) {
                if (e0 < slack0 || e1 < slack1 || e2 < slack2) continue;
                float depth = static_cast<float>(e0 * wa + e1 * wb + e2 * wc);
                // Larger means nearer. At equal depth the polygon drawn first stays.
                if (depth > depth_[i]) {
                    depth_[i] = depth;
                    image_.pixels[i] = colour;
                }
            }
        }
    }

private:
    Image& image_;
    std::vector<float> depth_;  // 1 / distance; 0 is infinitely far
};

// Keeps the part of a polygon (view coordinates) on the side of the plane
// z = limit that `keep_above` names.
void ClipZ(const std::vector<Vec3>& in, std::vector<Vec3>& out, double limit, bool keep_above) {
    // The output is cleared before the input is read, so the two must be different vectors.
    out.clear();
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = in[i];
        const Vec3& q = in[(i + 1) % n];
        bool p_in = keep_above ? p.z >= limit : p.z <= limit;
        bool q_in = keep_above ? q.z >= limit : q.z <= limit;
        if (p_in) out.push_back(p);
        if (p_in != q_in) {
            // The ends lie on different sides, so their z differ and the divisor is not zero. With
            // limit 10, p.z 4 and q.z 16, t is 0.5. The new point takes the limit itself as z,
            // free of rounding.
            double t = (limit - p.z) / (q.z - p.z);
            out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, limit});
        }
    }
}

// Holds references to the world, the view and the image, which must outlive it. The point vectors
// are members so that their memory is reused from one polygon to the next.
class Drawer {
public:
    Drawer(const world::World& w, const View& view, Image& image)
        : world_(w), view_(view), image_(image), raster_(image), lighting_(w) {
        half_width_ = image.width / 2.0;
        half_height_ = image.height / 2.0;
    }

    // The segment must have an object; Render checks this before the call.
    void Segment(const world::Segment& s) {
        const world::WorldObject& object = *s.object;
        const world::Matrix34& m = s.world;
        world::Vector3 centre_world;
        world::TransformPoint(centre_world, m, object.centre);
        const double depth = Dot(ToVec(centre_world) - view_.eye, view_.forward);
        const double radius = object.radius + 1.0;
        // This test looks at depth alone. Objects off to the side go on and are dropped by the box
        // test in Rasterizer.
        if (depth + radius < view_.near || depth - radius > view_.far) return;
        const world::Representation* rep = ChooseRepresentation(object, depth);
        if (!rep) return;

        // Both arrays follow the order of rep->vertices, so one index finds a corner's world point
        // for lighting and its view point for projection.
        world_points_.resize(rep->vertices.size());
        view_points_.resize(rep->vertices.size());
        for (std::size_t i = 0; i < rep->vertices.size(); ++i) {
            world::Vector3 p;
            world::TransformPoint(p, m, rep->vertices[i]);
            world_points_[i] = ToVec(p);
            Vec3 d = world_points_[i] - view_.eye;
            view_points_[i] = {Dot(d, view_.right), Dot(d, view_.up), Dot(d, view_.forward)};
        }
        for (const world::Polygon* p = rep->polygons; p; p = p->next) {
            Polygon(s, object, *p, 1.0);
            // Details come after their own polygon with the nearer bias; details of a detail are
            // not followed.
            for (const world::Polygon* d = p->details; d; d = d->next) Polygon(s, object, *d, kDetailBias);
        }
    }

private:
    // The level of detail for the object's size on the screen: the largest
    // level whose size is at most the projected diameter in pixels, or the
    // smallest level when the object is smaller than all of them.
    const world::Representation* ChooseRepresentation(const world::WorldObject& o,
                                                      double depth) const {
        // With radius 100, depth 1000, tan_half_height 0.5 and half_height_ 240 this gives 200 /
        // 500 * 240 = 96 pixels. A centre level with or behind the eye counts as infinitely large
        // and so gets the largest level.
        double pixels = depth > 0.0
                            ? 2.0 * o.radius / (depth * view_.tan_half_height) * half_height_
                            : std::numeric_limits<double>::infinity();
        const world::Representation* chosen = nullptr;
        const world::Representation* smallest = nullptr;
        for (const world::Representation* r = o.reps; r; r = r->next) {
            // Levels without vertices are passed over. If no other level exists the result is null
            // and Segment draws nothing.
            if (r->vertices.empty()) continue;
            if (!smallest || r->size < smallest->size) smallest = r;
            if (r->size <= pixels && (!chosen || r->size > chosen->size)) chosen = r;
        }
        return chosen ? chosen : smallest;
    }

    const world::Surface& SurfaceOf(const world::Segment& s, const world::WorldObject& o,
                                    int material) const {
        // A segment's map replaces the object's map as a whole: a material missing from it gets
        // the default surface, not the object's entry.
        const world::SurfaceMap* map = s.surface_map ? s.surface_map : o.surface_map;
        const world::Surface* entry = map ? map->Entry(material) : nullptr;
        return entry ? *entry : world_.default_surface;
    }

    void Polygon(const world::Segment& s, const world::WorldObject& o, const world::Polygon& p,
                 double bias) {
        // Takes the smaller of the declared count and the indices held, with a negative count read
        // as 0.
        const std::size_t count =
            std::min(p.indices.size(), static_cast<std::size_t>(std::max<int>(p.index_count, 0)));
        if (count < 3) return;
        polygon_.clear();
        Vec3 centroid;
        for (std::size_t i = 0; i < count; ++i) {
            const int index = p.indices[i];
            // One index out of range drops the whole polygon.
            if (index < 0 || static_cast<std::size_t>(index) >= view_points_.size()) return;
            polygon_.push_back(view_points_[static_cast<std::size_t>(index)]);
            centroid = centroid + world_points_[static_cast<std::size_t>(index)];
        }
        // Clipping at the near plane has to precede the projection: with a positive near limit it
        // keeps v.z above zero in the divisions below.
        ClipZ(polygon_, clipped_, view_.near, true);
        // ClipZ cannot work in place, so polygon_, no longer needed, receives the result and the
        // swap brings it back to clipped_.
        if (std::isfinite(view_.far)) {
            ClipZ(clipped_, polygon_, view_.far, false);
            clipped_.swap(polygon_);
        }
        if (clipped_.size() < 3) return;

        screen_.clear();
        double area = 0.0;
        // A point with x = z * tan_half_width lands on the right edge, (1 + 1) * half_width_. The
        // y term is subtracted because screen rows count downward.
        for (const Vec3& v : clipped_) {
            screen_.push_back({(v.x / (v.z * view_.tan_half_width) + 1.0) * half_width_,
                               (1.0 - v.y / (v.z * view_.tan_half_height)) * half_height_,
                               1.0 / v.z});
        }
        // Summing over the whole outline gives twice its signed area, which tells the facing of a
        // concave polygon too, where a single corner could turn the wrong way.
        for (std::size_t i = 0; i < screen_.size(); ++i) {
            const ScreenPoint& a = screen_[i];
            const ScreenPoint& b = screen_[(i + 1) % screen_.size()];
            area += a.x * b.y - b.x * a.y;
        }
        // Counter-clockwise on a screen whose y runs down: a negative area.
        if (!(area < 0.0)) return;

        const world::Surface& surface = SurfaceOf(s, o, p.material);
        double light = 1.0;
        if (surface.kind != world::kUnlit) {
            // The front side is the one opposite to p.normal, hence the factor -1.
            Vec3 front = Normalised(Rotate(s.world, ToVec(p.normal)) * -1.0);
            // The centroid averages the corners before clipping, so the shade does not shift as a
            // polygon crosses the near plane.
            light = lighting_.At(centroid * (1.0 / static_cast<double>(count)), front);
        }
        const auto colour = static_cast<std::uint8_t>(SurfaceColour(surface, light));
        // A concave outline is covered by its ears, not by a fan, which
        // would spill over its notches.
        flat_.clear();
        // The points keep the order of screen_, so the corner indices from Triangulate are valid
        // there too.
        for (const ScreenPoint& v : screen_) flat_.push_back({v.x, v.y, 0.0});
        const std::vector<std::uint32_t> corners = common::Triangulate(flat_);
        for (std::size_t i = 0; i + 2 < corners.size(); i += 3)
            raster_.Triangle(screen_[corners[i]], screen_[corners[i + 1]], screen_[corners[i + 2]], colour, bias);
    }

    const world::World& world_;
    const View& view_;
    Image& image_;
    Rasterizer raster_;
    Lighting lighting_;
    double half_width_ = 0, half_height_ = 0;
    std::vector<Vec3> world_points_, view_points_, polygon_, clipped_;
    std::vector<ScreenPoint> screen_;
    std::vector<std::array<double, 3>> flat_;
};

// Sky above the ground plane's horizon, ground below: a pixel shows the sky
// when its ray climbs.  Without a horizon everything is the sky (screen)
// colour.
void DrawBackground(const world::World& w, const View& view, Image& image) {
    // The lower bound of 1 keeps count - 1 a valid index. The last colour is the sky and the first
    // the ground; with one colour they are the same.
    const int count = std::clamp<int>(w.horizon_color_count, 1, static_cast<int>(w.horizon_colors.size()));
    const auto sky = static_cast<std::uint8_t>(w.horizon_colors[static_cast<std::size_t>(count - 1)] % 256);
    const auto ground = static_cast<std::uint8_t>(w.horizon_colors[0] % 256);
    if (!w.horizon) {
        std::fill(image.pixels.begin(), image.pixels.end(), sky);
        return;
    }
    std::size_t i = 0;
    for (int y = 0; y < image.height; ++y) {
        const double sy = (1.0 - (y + 0.5) / image.height * 2.0) * view.tan_half_height;
        // Only the height of the ray matters, and this part of it is the same for the whole row. A
        // ray that is exactly level shows the ground.
        const double row = view.forward.y + sy * view.up.y;
        for (int x = 0; x < image.width; ++x, ++i) {
            const double sx = ((x + 0.5) / image.width * 2.0 - 1.0) * view.tan_half_width;
            image.pixels[i] = row + sx * view.right.y > 0.0 ? sky : ground;
        }
    }
}

}  // namespace

int SurfaceColour(const world::Surface& s, double light) {
    if (s.kind == world::kUnlit) return s.value;
    // The palette is used as 16 rows of 16 shades. Hue 0 selects row 15, while hue 16 keeps its
    // low four bits and selects row 0.
    const int row = s.hue == 0 ? 15 : (s.hue & 15);
    const double brightness = s.kind == world::kMetal || s.kind == world::kGlass ? 255.0 : s.value;
    // Value 200 in light 0.5 gives 100 / 16, so step 6; with hue 3 the index is 3 * 16 + 6 = 54.
    // Metal and glass ignore the value and start from 255.
    const double step = std::floor(brightness * light / 16.0);
    // Comparing before the cast keeps huge values out of the int conversion, and NaN fails both
    // tests and becomes 0.
    const int clamped = step >= 15.0 ? 15 : step > 0.0 ? static_cast<int>(step) : 0;
    return row * 16 + clamped;
}

Image Render(const world::World& w, const View& view, const RenderOptions& options) {
    Image image;
    image.width = options.width;
    image.height = options.height;
    // Width and height must not be negative, since the casts would turn them into huge sizes.
    image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height), 0);
    DrawBackground(w, view, image);
    // An empty depth range, or a NaN limit, leaves the background alone.
    if (!(view.far > view.near)) return image;

    // The count uses the same condition as the drawing pass, so that done ends equal to total;
    // change both together.
    std::size_t total = 0;
    ForEachSegment(w, [&](const world::Segment& s) {
        if (s.object && !s.invisible) ++total;
    });
    Drawer drawer(w, view, image);
    std::size_t done = 0;
    ForEachSegment(w, [&](const world::Segment& s) {
        if (!s.object || s.invisible) return;
        drawer.Segment(s);
        ++done;
        if (options.progress && (done & 255) == 0)
            options.progress(static_cast<double>(done) / static_cast<double>(total));
    });
    if (options.progress) options.progress(1.0);
    return image;
}

}  // namespace render
