/*
 * Sums up a file by running the reader of its kind and counting what was loaded, then writes the
 * result as text or JSON. Describe picks the path: a scene is read into SceneData, while the other
 * kinds are opened with OpenText and loaded into a local World whose linked lists CountShapes and
 * Length walk. For those kinds a file that cannot be opened makes Describe return false, whereas a
 * failure while reading still gives a Summary, with `read` false and the reason in `problem`.
 * SummaryText and SummaryJson work from the finished Summary alone.
 */
#include "check/info.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/text_input.h"
#include "scene/scene_reader.h"
#include "world/fig_loader.h"
#include "world/fixed.h"
#include "world/plg_loader.h"
#include "world/wld_reader.h"
#include "world/world.h"

namespace check {

namespace {

// Keeps the first error a read reports.
class FirstError : public common::Diagnostics {
public:
    void Report(const common::Diagnostic& d) override {
        // Once set, text holds at least the position, so even an error with an empty message
        // blocks later ones.
        if (d.severity == common::Severity::kError && text.empty())
            text = std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message;
    }
    std::string text;
};

void DescribeScene(const std::string& path, Summary& s) {
    scene::SceneReader reader;
    reader.SetWarningStream(nullptr);
    FirstError first;
    reader.SetDiagnostics(&first);
    std::unique_ptr<scene::SceneData> scene = reader.ReadSceneFile(path);
    if (!scene) {
        // The first error carries its line and column, so it is preferred; the reader's own
        // message covers a failure that reported no error. Trailing line feeds go because
        // SummaryText ends the line itself.
        s.problem = !first.text.empty() ? first.text : reader.ReaderMessage();
        while (!s.problem.empty() && (s.problem.back() == '\n')) s.problem.pop_back();
        return;
    }
    s.read = true;
    long vertices = 0, facets = 0, levels = 0;
    for (const auto& shape : scene->shapes) {
        // A negative count is taken as 0, so that it cannot lower the total: counts of 8 and -1
        // add up to 8.
        vertices += std::max<long>(shape->vertex_count, 0);
        facets += std::max<long>(shape->facet_count, 0);
        // Such a shape is counted twice on purpose of the two totals: under "shapes" and under
        // "levels of detail".
        if (shape->lod_replaces) ++levels;
    }
    s.counts = {{"materials", long(scene->materials.size())},
                {"material tables", long(scene->material_tables.size())},
                {"shapes", long(scene->shapes.size())},
                {"vertices", vertices},
                {"facets", facets},
                {"levels of detail", levels},
                {"objects", long(scene->objects.size())},
                {"lights", long(scene->lights.size())},
                {"cameras", long(scene->cameras.size())},
                {"sounds", long(scene->sounds.size())},
                {"maps", long(scene->maps.size())}};
}

// Vertices, facets and levels of detail of the objects of a world.
void CountShapes(const world::World& w, long& shapes, long& vertices, long& facets, long& levels) {
    // Adds to the totals it is given, so callers must start them at 0.
    for (world::WorldObject* o = w.objects; o; o = o->next) {
        ++shapes;
        for (world::Representation* r = o->reps; r; r = r->next) {
            // The first representation is the shape itself and the others are its levels: an
            // object with three adds 1 shape and 2 levels, with the vertices and facets of all
            // three.
            if (r != o->reps) ++levels;
            vertices += r->vertex_count;
            facets += world::CountPolygons(*r);
        }
    }
}

// Counts a list linked through `next`; a null head gives 0. The list must end in null or the loop
// would not stop.
template <typename T>
long Length(const T* first) {
    long n = 0;
    for (const T* p = first; p; p = p->next) ++n;
    return n;
}

void DescribeWorld(const std::string& path, Summary& s, std::string& error, bool& opened) {
    common::TextInput in;
    if (!OpenText(in, path, error)) return;
    // Set before any reading, so that a later read error is told through `problem` and does not
    // turn into a failed open.
    opened = true;
    world::BuildSineTable();
    world::World w;
    world::WorldLoader loader(w);
    // Recording is switched on before the read because FilesNamed is taken from the loader at the
    // end.
    loader.RecordFiles();
    loader.ReadWorldFile(in, path);
    // A read error does not end the function: the counts below then cover whatever was loaded,
    // beside the problem text.
    s.read = !in.Failed();
    if (!s.read) s.problem = std::strerror(in.ReadError());
    // The loop below follows update_next from this head, so "objects" counts the segments on the
    // returned list, and their boxes are read only after the update.
    world::Segment* visited = world::UpdateSegments(w.segments);

    long shapes = 0, vertices = 0, facets = 0, levels = 0, segments = 0;
    CountShapes(w, shapes, vertices, facets, levels);
    std::array<long, 6> box{};
    bool any = false;
    for (world::Segment* seg = visited; seg; seg = seg->update_next()) {
        ++segments;
        // A segment without a shape still counts as an object but does not widen the box.
        if (!seg->object || !seg->object->reps) continue;
        const long b[6] = {seg->box_min.x, seg->box_min.y, seg->box_min.z,
                           seg->box_max.x, seg->box_max.y, seg->box_max.z};
        // The first box is copied whole, because the initial zeros would pull in the origin: x
        // from 100 to 200 would become 0 to 200. After that, entries 0 to 2 keep the minimum and 3
        // to 5 the maximum.
        for (int i = 0; i < 6; ++i)
            box[std::size_t(i)] = !any ? b[i] : i < 3 ? std::min(box[std::size_t(i)], b[i])
                                                      : std::max(box[std::size_t(i)], b[i]);
        any = true;
    }
    // Left unset when no segment had a shape, which keeps "no box" apart from a box of zeros.
    if (any) s.box = box;
    s.counts = {{"materials", Length(w.surfaces)},
                {"material tables", Length(w.surface_maps)},
                {"shapes", shapes},
                {"vertices", vertices},
                {"facets", facets},
                {"levels of detail", levels},
                {"objects", segments},
                {"lights", Length(w.lights)},
                {"cameras", Length(w.cameras)}};
    for (const auto& use : loader.FilesNamed()) s.files.push_back({use.statement, use.name, use.found});
}

void DescribeShapes(const std::string& path, Summary& s, std::string& error, bool& opened) {
    common::TextInput in;
    if (!OpenText(in, path, error)) return;
    opened = true;
    world::World w;
    world::PlgLoader plg;
    // The call in the condition does the loading. The end of the loop does not say why it ended,
    // so the stream and the loader are both asked afterwards.
    while (plg.ReadPlgObject(w, in)) {
    }
    s.read = !in.Failed() && !plg.LastLoadFailed();
    // When both failed, the system's read error is the one shown.
    if (in.Failed()) s.problem = std::strerror(in.ReadError());
    else if (plg.LastLoadFailed()) s.problem = "a shape could not be loaded (see scnworld check)";
    long shapes = 0, vertices = 0, facets = 0, levels = 0;
    CountShapes(w, shapes, vertices, facets, levels);
    s.counts = {{"shapes", shapes}, {"vertices", vertices}, {"facets", facets},
                {"levels of detail", levels}, {"materials", Length(w.surfaces)}};
}

void DescribeFigure(const std::string& path, Summary& s, std::string& error, bool& opened) {
    common::TextInput in;
    if (!OpenText(in, path, error)) return;
    opened = true;
    world::BuildSineTable();
    world::World w;
    world::PlgLoader plg;
    world::FileLocator files;
    // The fallback is the figure's own directory: "figs/man.fig" gives "figs".
    files.SetFallbackDirectory(std::filesystem::path(path).parent_path().string());
    world::FigLoader fig(plg, files);
    fig.ReadFigure(w, in, nullptr, nullptr);
    s.read = !in.Failed();
    if (!s.read) s.problem = std::strerror(in.ReadError());
    long shapes = 0, vertices = 0, facets = 0, levels = 0;
    CountShapes(w, shapes, vertices, facets, levels);
    s.counts = {{"segments", long(w.SegmentCount())}, {"shapes", shapes},
                {"vertices", vertices}, {"facets", facets}};
}

}  // namespace

bool Describe(const std::string& path, FileKind kind, Summary& s, std::string& error) {
    s.file = path;
    s.kind = kind;
    // Checked here for every kind, since DescribeScene has no `error` to fill: a missing scene
    // would otherwise come back as a summary.
    if (!CanReadAsFile(path, error)) return false;
    bool opened = false;
    switch (kind) {
        case FileKind::kScn: DescribeScene(path, s); return true;
        case FileKind::kWld: DescribeWorld(path, s, error, opened); return opened;
        case FileKind::kPlg: DescribeShapes(path, s, error, opened); return opened;
        case FileKind::kFig: DescribeFigure(path, s, error, opened); return opened;
        default: break;
    }
    // An unknown kind is not an open failure, so the caller gets true and a summary with `read`
    // still false.
    s.problem = "not a SCN, WLD, PLG or FIG file";
    return true;
}

std::string SummaryText(const Summary& s) {
    std::string t = s.file + ": " + KindName(s.kind) + "\n";
    if (!s.problem.empty()) t += "  not read: " + s.problem + "\n";
    for (const auto& [name, count] : s.counts) t += "  " + name + ": " + std::to_string(count) + "\n";
    if (s.box) {
        const auto& b = *s.box;
        t += "  bounding box: " + std::to_string(b[0]) + " " + std::to_string(b[1]) + " " +
             std::to_string(b[2]) + " to " + std::to_string(b[3]) + " " + std::to_string(b[4]) + " " +
             std::to_string(b[5]) + "\n";
    }
    if (!s.files.empty()) {
        t += "  files named:\n";
        for (const auto& f : s.files)
            t += "    " + f.statement + " " + f.name + ": " +
                 (f.found.empty() ? std::string("not found") : "found as " + f.found) + "\n";
    }
    return t;
}

nlohmann::json SummaryJson(const Summary& s) {
    nlohmann::json j = {{"file", s.file}, {"kind", KindKey(s.kind)}, {"read", s.read}};
    if (!s.problem.empty()) j["problem"] = s.problem;
    nlohmann::json counts = nlohmann::json::object();
    for (const auto& [name, count] : s.counts) {
        std::string key = name;
        // Keys carry underscores for spaces: "levels of detail" becomes "levels_of_detail".
        std::replace(key.begin(), key.end(), ' ', '_');
        counts[key] = count;
    }
    j["counts"] = counts;
    if (s.box) {
        const auto& b = *s.box;
        j["bounding_box"] = {{"min", {b[0], b[1], b[2]}}, {"max", {b[3], b[4], b[5]}}};
    }
    // "files" and "counts" are written even when empty, while "problem" and "bounding_box" appear
    // only when set. A file that was not found has null under "found", not an empty string.
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : s.files)
        files.push_back({{"statement", f.statement},
                         {"name", f.name},
                         {"found", f.found.empty() ? nlohmann::json(nullptr) : nlohmann::json(f.found)}});
    j["files"] = files;
    return j;
}

}  // namespace check
