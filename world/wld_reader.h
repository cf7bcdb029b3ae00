// The WLD world file reader: interprets world files line by line, follows
// their include statements and loads the PLG and FIG files they name, and
// builds segments, objects, surfaces, surface maps, lights and cameras in a
// World.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text_input.h"
#include "world/dos_path.h"
#include "world/fig_loader.h"
#include "world/load_report.h"
#include "world/plg_loader.h"
#include "world/plg_shapes.h"
#include "world/number_fields.h"
#include "world/world.h"

namespace world {

// ---- The reader ---------------------------------------------------------

class WorldLoader {
public:
    static constexpr int kMaxIncludeDepth = 32;
    // Include files read in one run; files that include others several
    // times over could otherwise multiply the work without bound.
    static constexpr std::size_t kMaxIncludeFiles = 10000;
    static constexpr std::size_t kMaxTitleLines = 20;
    static constexpr std::size_t kTitleWidth = 79;

    explicit WorldLoader(World& w);

    // Where findings go: every statement not carried out, every file not
    // found or not readable, include loops, failed PLG and FIG loads,
    // surface indices outside their map.  Without a listener (the default)
    // nothing is checked.  Takes over the file problem handler.
    void SetDiagnostics(common::Diagnostics* sink);

    // A file that a statement names, with the host file it was found as
    // ("" when none was).
    struct FileUse {
        std::string statement;  // include, palette, object, figure
        std::string name;       // as the statement gives it, load path joined
        std::string found;
    };
    // Starts keeping the list of files named (off by default).
    void RecordFiles() { record_files_ = true; }
    const std::vector<FileUse>& FilesNamed() const { return files_named_; }
    WorldLoader(const WorldLoader&) = delete;
    WorldLoader& operator=(const WorldLoader&) = delete;

    // Reads a world file to its end, one statement per line, then makes the
    // camera named "1", if any, the current camera.  `path` is the name the
    // file was opened by ("" when unknown): the first one given decides the
    // directory where relative names not found from the current directory
    // are looked for, and it keeps the file from including itself.
    void ReadWorldFile(common::TextInput& in, const std::string& path = "");

    // Interprets one line (without its line end).  A statement that cannot
    // be carried out is skipped in silence.  When memory runs out the
    // statement ends there and World::out_of_memory is set.
    void InterpretWorldStatement(const std::string& line);

    // True once memory ran out or a file problem was fatal (see
    // FileLocator): the load then reads no further line, and the world lacks
    // part of what its files describe.
    bool Stopped() const;

    // The load path, one backslash and the name; see FileLocator.
    std::string JoinLoadPath(const std::string& name) const { return files_.JoinLoadPath(name); }

    // Where the files that statements name are looked for and how they
    // are opened (problem handler, files held in memory).
    FileLocator& Files() { return files_; }

    // What the title and options statements keep, which the World does not
    // hold: the title lines as read, and the last options text.
    const std::vector<std::string>& TitleLines() const { return title_lines_; }
    const std::optional<std::string>& OptionsText() const { return options_text_; }

private:
    // The latest definition of that name (ASCII case ignored), or null.
    Surface* FindSurfaceDefinition(std::string_view name) const;
    SurfaceMap* FindNamedSurfaceMap(std::string_view name) const;

    using Fields = std::vector<std::string_view>;
    using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

    void ReadLines(common::TextInput& in);
    void Interpret(const std::string& line);
    void Include(std::string_view field);
    void OtherStatementHook(const Fields& fields, const std::string& line);

    void Object(const Fields& f);
    void PolyObject(const Fields& f, bool two_sided);
    void Camera(const Fields& f);
    void Light(const Fields& f);
    void NewSegment(const Fields& f);
    void Figure(const Fields& f);
    void NewSurfaceMap(const Fields& f);
    void SetSurface(const Fields& f);
    void Title(const Fields& f, const std::string& line);
    Surface* ColourSurface(std::string_view field);
    // TurnSegmentYXZ, with the rotations that turns from the identity give
    // kept by their angles: object lines repeat their turns.
    void Turn(Segment* s, FixedAngle x, FixedAngle y, FixedAngle z);

    // ---- Findings (only with a listener) ----
    long Column(std::string_view field) const;
    void Warn(std::string_view field, const char* code, std::string message);
    void CheckFields(int keyword, const Fields& f);
    void NoSegment(std::string_view field);
    void NotFound(std::string_view field, const char* what, const std::string& dos_name);
    void CheckMaterials(std::string_view field, const Segment& seg);
    void NoteFile(const char* statement, const std::string& name, const std::string& found);

    World& world_;
    LoadReport report_;
    FileLocator files_;
    PlgLoader plg_;
    PlgShapeFiles plg_shapes_;  // PLG files read whole, as their objects
    FigLoader fig_;

    // Named lists: lower-cased name to the latest definition.
    std::unordered_map<std::string, Surface*> surface_definitions_;
    std::unordered_map<std::string, SurfaceMap*> named_maps_;
    SurfaceMap* current_map_ = nullptr;
    std::int16_t current_map_size_ = 0;
    std::int32_t default_near_ = 10;
    std::int32_t default_far_ = 1000000000;
    WorldCamera* latest_camera_ = nullptr;
    std::vector<std::string> title_lines_;
    std::optional<std::string> options_text_;

    std::vector<FileId> reading_;  // files being read, outermost first
    int include_depth_ = 0;        // include files open at the moment
    std::size_t includes_read_ = 0;
    bool top_file_seen_ = false;

    Fields spare_fields_;  // room for the fields of the next line
    // Rotations of turns from the identity, in slots chosen by the angles;
    // a turn whose slot holds another is computed and takes the slot, so
    // no choice of angles makes a lookup cost more than one comparison.
    struct KeptTurn {
        std::array<FixedAngle, 3> angles{};
        Matrix34 turned;
        bool used = false;
    };
    static constexpr std::size_t kTurnSlots = 1024;
    std::vector<KeptTurn> turns_;  // kTurnSlots of them once a turn is kept
    const char* line_begin_ = nullptr;  // the line being interpreted, for columns
    long line_number_ = 0;
    bool record_files_ = false;
    std::vector<FileUse> files_named_;
};

}  // namespace world
