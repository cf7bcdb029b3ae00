/*
 * Turns what the scene reader notices into warnings and notes for a diagnostics sink. Places are
 * recorded as records are read, and the checks that need a whole shape or a whole scene run when
 * that shape or scene has ended. A stack of open files lets a finding name the INCLUDEs that led
 * to it.
 */
#include "scene/read_diagnostics.h"

#include <algorithm>
#include <cstdio>

namespace scene {

namespace {

// Indexed by the value of RecordKind, as is kArticles, so both must follow the order of that
// enumeration.
const char* const kKindNames[] = {"material", "material table", "shape", "facet", "object"};
const char* const kArticles[] = {"a ", "a ", "a ", "a ", "an "};

const char* KindName(RecordKind kind) { return kKindNames[static_cast<int>(kind)]; }

}  // namespace

std::string ReadDiagnostics::Hex(u32 id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(id));
    return text;
}

int ReadDiagnostics::Enter(const std::string& name, const Place& from) {
    // Names are only ever added, even after Leave, so a file number kept in a Place stays valid. A
    // file included twice gets two numbers.
    files_.push_back(name);
    const int file = static_cast<int>(files_.size()) - 1;
    chain_.push_back({file, from});
    return file;
}

void ReadDiagnostics::Leave() {
    if (!chain_.empty()) chain_.pop_back();
}

void ReadDiagnostics::Report(common::Severity severity, const Place& at, const char* code,
                             const std::string& message) {
    common::Diagnostic d;
    d.severity = severity;
    d.file = at.file >= 0 ? files_[static_cast<std::size_t>(at.file)] : std::string();
    d.line = at.line;
    d.column = at.column;
    d.code = code;
    d.message = message;
    sink_.Report(d);
    // The INCLUDEs that led to the file of the finding, innermost first;
    // a deep chain (a file that includes itself) is cut short.
    constexpr std::size_t kNotes = 8;
    std::size_t i = chain_.size();
    while (i > 0 && chain_[i - 1].file != at.file) --i;
    // Entry 0 is the outermost file and has no INCLUDE to show, hence i > 1. In a chain of 12,
    // eight notes are written for i = 12 down to 5, then i = 4 reports 3 more. If the file has
    // already been left, the search ends at 0 and no notes follow.
    for (std::size_t shown = 0; i > 1; --i, ++shown) {
        if (shown == kNotes) {
            Note(chain_[1].from, "and " + std::to_string(i - 1) + " more INCLUDEs, the first one here");
            break;
        }
        Note(chain_[i - 1].from, "included from here");
    }
}

void ReadDiagnostics::Note(const Place& at, const std::string& message) {
    common::Diagnostic d;
    d.severity = common::Severity::kNote;
    d.file = at.file >= 0 ? files_[static_cast<std::size_t>(at.file)] : std::string();
    d.line = at.line;
    d.column = at.column;
    d.code = "note";
    d.message = message;
    sink_.Report(d);
}

void ReadDiagnostics::Defined(RecordKind kind, u32 id, const Place& at) {
    // emplace leaves an existing entry alone, so a third definition is still compared with the
    // first. Each kind has its own map, so a shape and a material may share an identifier.
    auto [first, added] = defined_[static_cast<int>(kind)].emplace(id, at);
    if (added) return;
    Warn(at, "duplicate-identifier",
         std::string("identifier ") + Hex(id) + " of " + kArticles[static_cast<int>(kind)] + KindName(kind) +
             " is defined again; references after this find this one");
    Note(first->second, "defined first here");
}

void ReadDiagnostics::Unresolved(RecordKind kind, u32 id, const Place& at) {
    Warn(at, "undefined-identifier",
         std::string("no ") + KindName(kind) + " with identifier " + Hex(id) +
             " is defined before this reference; it refers to nothing");
}

// These places are keyed by the record's address and looked up in ReadEnded, so the records must
// not move before then.
void ReadDiagnostics::ObjectAt(const SceneObject* o, const Place& at) { objects_[o] = at; }
void ReadDiagnostics::TableOfObjectAt(const SceneObject* o, const Place& at) { object_tables_[o] = at; }
void ReadDiagnostics::LodAt(const Shape* s, const Place& at) { lods_[s] = at; }
// Indices are held back until ShapeEnded, which checks them against the shape's vertex count and
// material table.
void ReadDiagnostics::VertexIndexAt(i16 index, const Place& at) { vertex_indices_.push_back({index, at}); }
void ReadDiagnostics::MaterialIndexAt(i16 index, const Place& at) { material_indices_.push_back({index, at}); }

void ReadDiagnostics::ShapeEnded(const Shape& shape) {
    // With 8 vertices, 0 to 7 pass and 8 or -1 is reported.
    const long vertices = shape.vertex_count;
    for (const Indexed& v : vertex_indices_)
        if (v.index < 0 || v.index >= vertices)
            Warn(v.at, "vertex-index",
                 "vertex index " + std::to_string(v.index) + " is outside the shape's " +
                     std::to_string(vertices) + (vertices == 1 ? " vertex" : " vertices"));
    if (const MaterialTable* table = shape.material_table) {
        for (const Indexed& m : material_indices_)
            if (m.index < 0 || m.index >= table->count)
                Warn(m.at, "material-index",
                     "material index " + std::to_string(m.index) + " is outside the shape's material table of " +
                         std::to_string(table->count) + " entries");
    }
    // Emptied even when there was no table to check against; otherwise the next shape would be
    // blamed for this one's indices.
    vertex_indices_.clear();
    material_indices_.clear();
}

void ReadDiagnostics::ReadEnded(const SceneData& scene) {
    // Levels of detail: each shape names the next smaller one; a chain
    // that comes back to a shape on it never ends.  Each shape is walked
    // once: 1 while its chain is being followed, 2 when done.
    std::unordered_map<const Shape*, int> state;
    for (const auto& start : scene.shapes) {
        std::vector<const Shape*> path;
        const Shape* s = start.get();
        // Looking up a new shape enters it as 0. The walk stops at the end of the chain or at a
        // shape seen before.
        while (s && state[s] == 0) {
            state[s] = 1;
            path.push_back(s);
            s = s->lod_replaces;
        }
        // State 1 means the shape is on the current path. For A, B, C and back to B, the warning
        // names B. Reaching a shape in state 2 is no new loop, so each loop is reported once.
        if (s && state[s] == 1) {
            auto at = lods_.find(s);
            Warn(at != lods_.end() ? at->second : Place{}, "lod-loop",
                 "the levels of detail loop: shape " + Hex(s->identifier) +
                     " is replaced by a chain that leads back to it");
        }
        for (const Shape* p : path) state[p] = 2;
    }

    for (const auto& object : scene.objects) {
        const SceneObject& o = *object;
        auto at = objects_.find(&o);
        const Place place = at != objects_.end() ? at->second : Place{};
        if (!o.shape && o.reference_count == 0)
            Warn(place, "dropped-object",
                 "an object without shape that nothing refers to; the scene writer leaves it out");
        // Only a table that replaces the shape's own is checked here; the shape's own was checked
        // in ShapeEnded.
        if (o.shape && o.material_table && o.material_table != o.shape->material_table &&
            o.shape->facets) {
            // Starting at -1 keeps a shape without facets from warning, even with an empty table.
            // Taking the largest index gives one warning per object instead of one per facet.
            int largest = -1;
            for (const Facet& f : *o.shape->facets)
                largest = std::max<int>(largest, std::max(f.front_material, f.back_material));
            if (largest >= o.material_table->count) {
                auto table_at = object_tables_.find(&o);
                // Falls back to the object's own place when none was recorded for its table.
                Warn(table_at != object_tables_.end() ? table_at->second : place, "material-index",
                     "the shape's facets use material index " + std::to_string(largest) +
                         ", outside this material table of " + std::to_string(o.material_table->count) +
                         " entries");
            }
        }
    }
}

}  // namespace scene
