// What a scene read reports when someone listens: the files of the read,
// the chain of INCLUDEs that led to the current one, and the places of the
// records that the checks at the end of a shape and of the read need.
// The reader makes one only when a listener is set, so a read without one
// spends nothing on any of this.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "common/diagnostics.h"
#include "scene/scene_model.h"

namespace scene {

// A place in the files of one read; file -1 when there is none.
struct Place {
    int file = -1;
    long line = 0;
    long column = 0;
};

// The kinds of record an identifier names.
enum class RecordKind { kMaterial, kMaterialTable, kShape, kFacet, kObject };

class ReadDiagnostics {
public:
    explicit ReadDiagnostics(common::Diagnostics& sink) : sink_(sink) {}

    // A file begins to be read, included at `from` (file -1 for the first).
    int Enter(const std::string& name, const Place& from);
    void Leave();
    // The file being read, -1 when none.
    int Current() const { return chain_.empty() ? -1 : chain_.back().file; }

    // A finding, then a note for each INCLUDE that led to its file.
    void Report(common::Severity severity, const Place& at, const char* code,
                const std::string& message);
    void Warn(const Place& at, const char* code, const std::string& message) {
        Report(common::Severity::kWarning, at, code, message);
    }
    void Note(const Place& at, const std::string& message);

    // An IDENTIFIER read at `at`: a second definition is reported.
    void Defined(RecordKind kind, u32 id, const Place& at);
    // A reference that found nothing.
    void Unresolved(RecordKind kind, u32 id, const Place& at);

    // Places kept for the checks below.
    void ObjectAt(const SceneObject* o, const Place& at);
    void TableOfObjectAt(const SceneObject* o, const Place& at);
    void LodAt(const Shape* s, const Place& at);
    void VertexIndexAt(i16 index, const Place& at);
    void MaterialIndexAt(i16 index, const Place& at);

    // A shape's body has ended: its vertex indices against its vertices,
    // its facets' materials against its material table.
    void ShapeEnded(const Shape& shape);
    // The read has ended: loops of levels of detail, objects the writer
    // drops, facets' materials against the tables of the objects that
    // bring their own.
    void ReadEnded(const SceneData& scene);

private:
    struct Link {
        int file;
        Place from;  // where the INCLUDE of this file stands
    };
    struct Indexed {
        i16 index;
        Place at;
    };
    static std::string Hex(u32 id);

    common::Diagnostics& sink_;
    std::vector<std::string> files_;
    std::vector<Link> chain_;
    std::unordered_map<u32, Place> defined_[5];
    std::unordered_map<const SceneObject*, Place> objects_;
    std::unordered_map<const SceneObject*, Place> object_tables_;
    std::unordered_map<const Shape*, Place> lods_;
    std::vector<Indexed> vertex_indices_;    // of the shape being read
    std::vector<Indexed> material_indices_;  // of the shape being read
};

}  // namespace scene
