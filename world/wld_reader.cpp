/*
 * Reads world text line by line and carries out each statement on the World at once, so a name has
 * to be defined on an earlier line than its use. ReadLines passes each line to
 * InterpretWorldStatement, which turns a lack of memory into a flag, and Interpret splits the
 * line, checks its fields when findings are wanted, and picks the handler. An include statement
 * runs ReadLines again from inside a statement, so the state of the current line is saved around
 * it. The current surface map, the latest camera and the load path carry over from line to line,
 * which makes the order of statements matter.
 */
#include "world/wld_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "common/ascii.h"
#include "world/wld_statement.h"

namespace world {

// ---- The reader ---------------------------------------------------------

using namespace statement;

namespace {

// The memory the host can still give, in bytes.
long MemoryAvailable() {
    // Each line is read as a key, a number and a unit, and the scan ends at the first one that
    // does not fit. Without a MemAvailable entry the answer is the free physical pages times the
    // page size, or 0 when sysconf cannot tell either.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    long long kilobytes = 0;
    std::string unit;
    while (meminfo >> key >> kilobytes >> unit)
        if (key == "MemAvailable:") return static_cast<long>(kilobytes * 1024);
    long pages = ::sysconf(_SC_AVPHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page_size > 0 ? pages * page_size : 0;
}

}  // namespace

WorldLoader::WorldLoader(World& w) : world_(w), fig_(plg_, files_, &report_) {
    plg_.SetReport(&report_);
}

void WorldLoader::SetDiagnostics(common::Diagnostics* sink) {
    report_.SetSink(sink);
    if (!sink) return;
    // A file that is there but cannot be read is reported at the statement
    // that names it, or at its own line when reading it stopped there.
    files_.SetProblemHandler([this](const FileProblem& problem) {
        const common::Severity severity =
            problem.fatal ? common::Severity::kError : common::Severity::kWarning;
        // A problem with a line of its own goes straight to the sink under the file and line where
        // reading stopped. The other case uses line_number_, the statement being carried out.
        if (problem.line > 0) {
            common::Diagnostic d;
            d.severity = severity;
            d.file = problem.file;
            d.line = problem.line;
            d.code = "read-failed";
            d.message = problem.what;
            report_.Sink()->Report(d);
        } else {
            report_.Report(severity, line_number_, 0, "cannot-open",
                           "cannot read " + Quoted(problem.file) + ": " + problem.what);
        }
    });
}

// The column comes from the field's address, so `field` must be a view into the line being
// interpreted and not a copy. Columns count from 1: a field that starts five characters into the
// line gives 6, and 0 means that the column is not known.
long WorldLoader::Column(std::string_view field) const {
    if (!line_begin_ || field.data() < line_begin_) return 0;
    return static_cast<long>(field.data() - line_begin_) + 1;
}

void WorldLoader::Warn(std::string_view field, const char* code, std::string message) {
    report_.Warn(line_number_, Column(field), code, std::move(message));
}

void WorldLoader::NoSegment(std::string_view field) {
    if (report_.Active())
        Warn(field, "undefined-name", "no segment named " + Quoted(field) + " is defined before this line");
}

// Only for a file that is not there at all: one that cannot be opened is
// reported by the file problem handler.
void WorldLoader::NotFound(std::string_view field, const char* what, const std::string& dos_name) {
    if (!report_.Active() || !files_.Locate(dos_name).empty()) return;
    std::string tried;
    for (const std::string& name : files_.Candidates(dos_name))
        tried += (tried.empty() ? "" : ", ") + Quoted(name);
    Warn(field, "file-not-found",
         std::string("cannot find ") + what + " " + Quoted(dos_name) + " (looked for " + tried +
             " in any letter case); the statement is skipped");
}

// Handlers call this before they test whether the file was found, so a missing file is recorded
// too, with an empty `found`.
void WorldLoader::NoteFile(const char* statement, const std::string& name, const std::string& found) {
    if (record_files_) files_named_.push_back({statement, name, found});
}

// The polygons of a segment's object index the surface map that applies.
void WorldLoader::CheckMaterials(std::string_view field, const Segment& seg) {
    if (!report_.Active() || !seg.object) return;
    // Starting at -1 lets an object without polygons pass even when no map applies, since -1 is
    // below 0 entries.
    int largest = -1;
    for (Representation* rep = seg.object->reps; rep; rep = rep->next)
        WalkPolygons(*rep, [&](Polygon* p) {
            // Visits the polygon itself, then the chain that starts at its details; the details of
            // those details are not followed.
            for (Polygon* q = p; q; q = q == p ? p->details : q->next)
                largest = std::max<int>(largest, q->material);
            return 0;
        });
    // No map counts as a map of 0 entries. With 5 entries the valid indexes are 0 to 4, so a
    // largest index of 5 is reported.
    const int entries = seg.surface_map ? seg.surface_map->count : 0;
    if (largest < entries) return;
    Warn(field, "surface-index",
         "a polygon uses surface index " + std::to_string(largest) +
             (seg.surface_map ? ", outside the surface map of " + std::to_string(entries) + " entries"
                              : ", but no surface map applies"));
}

// Only reports: Interpret goes on to the statement whatever is found here. `f` must hold at least
// the keyword, or the size minus one would wrap around.
void WorldLoader::CheckFields(int keyword, const Fields& f) {
    const StatementForm& form = FormOf(keyword);
    if (f.size() - 1 < form.least) {
        Warn(f[0], "too-few-fields",
             Quoted(f[0]) + " needs at least " + std::to_string(form.least) +
                 (form.least == 1 ? " field" : " fields") + "; the line does nothing");
        return;
    }
    // One letter describes one field, starting at f[1], and a letter followed by '*' stays in
    // force for the rest of the line. With "wr*" the first field is checked as w and all later
    // ones as r. When the letters run out, the remaining fields go unchecked.
    std::string_view kinds = form.kinds;
    for (std::size_t i = 1; i < f.size() && !kinds.empty(); ++i) {
        char kind = kinds[0];
        if (kinds.size() < 2 || kinds[1] != '*') kinds.remove_prefix(1);
        std::string_view field = f[i];
        if (kind == 't' && SameName(field, "spot")) continue;
        // A surface field that starts with a digit is a colour code, the same test that
        // ColourSurface makes.
        if (kind == 's') {
            if (!common::IsAsciiDigit(field[0])) continue;  // a surface name, looked up when used
            kind = 'c';
        }
        std::size_t used = 0;
        if (kind == 'r') ScanReal(field, used);
        else if (kind == 'w' || kind == 't') ScanWhole(field, used);
        else if (kind == 'c') ScanCode(field, used);
        else continue;
        // `used` is the number of characters that the scan took. For "12ab" read as a whole number
        // it is 2, so the finding quotes "12" as the value and "ab" as the ignored rest.
        if (used == field.size()) continue;
        if (used == 0)
            Warn(field, "not-a-number", Quoted(field) + " is not a number; it is read as 0");
        else
            Warn(field, "partial-number",
                 Quoted(field) + " is read as " + Quoted(field.substr(0, used)) + "; the rest " +
                     Quoted(field.substr(used)) + " is ignored");
    }
}

// Names are folded to lower case here just as the surfacedef statement folds them when it stores
// them; the two must agree or no lookup would match.
Surface* WorldLoader::FindSurfaceDefinition(std::string_view name) const {
    auto found = surface_definitions_.find(common::ToLowerAscii(name));
    return found == surface_definitions_.end() ? nullptr : found->second;
}

// When two maps share a name this gives the later one, because NewSurfaceMap overwrites the entry.
SurfaceMap* WorldLoader::FindNamedSurfaceMap(std::string_view name) const {
    auto found = named_maps_.find(common::ToLowerAscii(name));
    return found == named_maps_.end() ? nullptr : found->second;
}

void WorldLoader::ReadWorldFile(common::TextInput& in, const std::string& path) {
    try {
        // Only the first file read sets the fallback directory, and it does so before its lines
        // run, because they may already name other files.
        if (!top_file_seen_) {
            top_file_seen_ = true;
            files_.SetFallbackDirectory(std::filesystem::path(path).parent_path().string());
        }
        in.SetLineLimit(kMaxLineBytes);
        struct stat info;
        // The device and inode numbers identify the file however its path is spelled, which lets
        // Include notice that it is being read already. Text without a path, or whose path cannot
        // be examined, is read all the same but takes no part in that check.
        bool known = !path.empty() && ::stat(path.c_str(), &info) == 0;
        if (known) reading_.push_back({info.st_dev, info.st_ino});
        report_.Enter(path, "included from here");
        ReadLines(in);
        report_.Leave();
        if (known) reading_.pop_back();
    } catch (const std::bad_alloc&) {
        // The exception ends here as a flag. Stopped sees it, so no further line is read.
        world_.out_of_memory = true;
    }
}

// ReadLines asks this before each line, so a stop inside an included file also ends the files that
// include it.
bool WorldLoader::Stopped() const { return world_.out_of_memory || files_.Stopped(); }

// Lines are taken whole, up to the line limit: a line cut in parts would
// have its tail read as a statement of its own.
void WorldLoader::ReadLines(common::TextInput& in) {
    std::string line;
    long number = 0;
    while (!Stopped() && in.ReadLine(line)) {
        // The count is local to this call, so an included file starts again at 1 while the outer
        // file keeps its own number.
        line_number_ = ++number;
        InterpretWorldStatement(line);
    }
    // This runs at the end of an included file as well as of the top one. A camera named "1"
    // replaces the current camera, which until then is the first one defined if none was set
    // before.
    if (WorldCamera* one = FindCamera(world_, "1")) world_.current_camera = one;
}

void WorldLoader::Include(std::string_view field) {
    const std::string name(field);
    const bool active = report_.Active();
    // The depth limit bounds nesting and the total bounds work. Files that each include the next
    // one twice form no loop, yet ten such levels already mean 1024 reads at the deepest.
    if (include_depth_ >= kMaxIncludeDepth || includes_read_ >= kMaxIncludeFiles) {
        if (active)
            Warn(field, "include-limit",
                 "more than " + std::to_string(include_depth_ >= kMaxIncludeDepth ? kMaxIncludeDepth : kMaxIncludeFiles) +
                     (include_depth_ >= kMaxIncludeDepth ? " include files nested" : " include files") + "; " +
                     Quoted(name) + " is skipped");
        return;
    }
    const std::string dos_name = JoinLoadPath(name);
    common::TextInput in;
    const std::string path = files_.OpenText(in, dos_name);
    NoteFile("include", dos_name, path);
    if (path.empty()) return NotFound(field, "include file", dos_name);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return;
    FileId id{info.st_dev, info.st_ino};
    // reading_ holds the files that are open around this statement, not all those read so far, so
    // including one file twice in a row is allowed.
    for (const FileId& open : reading_)
        if (open == id) {  // already being read: an include loop
            if (active)
                Warn(field, "include-loop",
                     Quoted(path) + " is already being read (an include loop); it is skipped");
            return;
        }
    ++includes_read_;
    reading_.push_back(id);
    ++include_depth_;
    // ReadLines overwrites the line number, and Interpret points line_begin_ into a string that is
    // gone when the included file ends. Both are put back before anything more is reported for
    // this statement.
    const long line = line_number_;
    const char* begin = line_begin_;
    report_.Enter(path, "included from here");
    ReadLines(in);
    report_.Leave();
    line_number_ = line;
    line_begin_ = begin;
    --include_depth_;
    reading_.pop_back();
    files_.CheckRead(in, path);
}

// Interpret comes here for version and for a first word that it has no case for; this body leaves
// the world as it is.
void WorldLoader::OtherStatementHook(const Fields&, const std::string&) {}

// Changes that the statement made before memory ran out stay in the world; nothing is rolled back.
void WorldLoader::InterpretWorldStatement(const std::string& line) {
    try {
        Interpret(line);
    } catch (const std::bad_alloc&) {
        // The statement ends where memory ran out, and the load with it.
        world_.out_of_memory = true;
    }
}

void WorldLoader::Interpret(const std::string& line) {
    std::string_view text = line;
    // The rest of the line after '#' is left out of the fields only. Title is given the untouched
    // line, so a '#' in a title is kept.
    std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    // The field list of the last line is used again; an include file read
    // from this line finds none and makes its own.
    Fields f = std::move(spare_fields_);
    // The destructor returns the list on each way out, including a bad_alloc passing through.
    // After an include the outer line's list replaces the one that the inner lines left.
    struct GiveBack {
        Fields& f;
        Fields& spare;
        ~GiveBack() { spare = std::move(f); }
    } give_back{f, spare_fields_};
    SplitFields(text, f);
    const int keyword = f.empty() ? -1 : FindKeyword(f[0]);
    if (report_.Active() && !f.empty()) {
        // The start of the line is noted only when findings are wanted, and before the first
        // Column call that relies on it.
        line_begin_ = line.data();
        report_.SetPlace(line_number_, Column(f[0]));
        if (keyword < 0)
            Warn(f[0], "unknown-statement", "unknown statement " + Quoted(f[0]) + "; the line is skipped");
        else
            CheckFields(keyword, f);
    }
    // A word alone does nothing, whatever it is. The cases below may therefore use f[1] without a
    // test, while later fields have to be tested or read through `num`.
    if (f.size() < 2) return;

    const FieldValues num{f};
    auto code = [&](std::size_t i) { return ReadCode(f[i]); };
    World& w = world_;

    switch (keyword) {
        case kObject: Object(f); break;
        case kPolyobj: PolyObject(f, false); break;
        case kPolyobj2: PolyObject(f, true); break;
        case kCamera: Camera(f); break;
        case kHither:
            // Sets the near distance of the latest camera, as yon sets the far one.
            if (latest_camera_) latest_camera_->hither = num.Coordinate(1);
            break;
        case kYon:
            // Remembered for later cameras too: a camera line without a far distance of its own
            // takes this value.
            default_far_ = num.Coordinate(1);
            if (latest_camera_) latest_camera_->yon = default_far_;
            break;
        case kLight:
        case kMlight: Light(f); break;
        case kAmbient: w.ambient = ToLevel(ReadReal(f[1])); break;
        case kInclude: Include(f[1]); break;
        case kLoadpath: files_.SetLoadPath(std::string(f[1])); break;
        case kAnglestep: w.angle_step = ToAngle(ReadReal(f[1])); break;
        case kSpacestep:
        case kStepsize: w.step_size = num.Coordinate(1); break;
        case kFlymode: w.fly_mode = code(1) != 0; break;
        case kScreencolor:
        // The sky is the last horizon colour and the ground is the first. horizon_color_count must
        // be at least 1 here, and with exactly 1 both statements set the same entry.
        case kSkycolor: w.horizon_colors[w.horizon_color_count - 1] = code(1); break;
        case kScreenclear: w.screen_clear = code(1) != 0; break;
        case kGroundcolor: w.horizon_colors[0] = code(1); break;
        case kPalette: {
            const std::string name = JoinLoadPath(std::string(f[1]));
            RawFile file = files_.OpenRaw(name);
            // NoteFile makes the same test, but testing here first saves the search by Locate when
            // nothing is recorded.
            if (record_files_) NoteFile("palette", name, files_.Locate(name));
            if (!file) {
                NotFound(f[1], "palette file", name);
                break;
            }
            // A file that ends early leaves the later entries as they were and still counts as
            // loaded; only a read error is reported.
            for (auto& entry : w.palette)
                if (std::fread(entry.data(), 1, entry.size(), file.get()) != entry.size()) break;
            if (std::ferror(file.get())) files_.OpenFailed(files_.Locate(name), EIO);
            w.palette_loaded = true;
            break;
        }
        case kSurfacedef: {
            if (!num.Has(2)) break;
            Surface* s = InitSurface(w);
            if (!s) break;
            DecodeColorWord(static_cast<std::uint16_t>(code(2) & 0xFFFFu), *s);
            // Defining a name again affects later lookups only. Map entries hold pointers, so
            // those set earlier keep the older surface.
            surface_definitions_[common::ToLowerAscii(f[1])] = s;
            break;
        }
        case kSurfacemap: NewSurfaceMap(f); break;
        case kSurface: SetSurface(f); break;
        case kUsemap:
            // An unknown name leaves no current map, so the surface lines after it do nothing
            // instead of changing the map used before.
            current_map_ = FindNamedSurfaceMap(f[1]);
            if (!current_map_ && report_.Active())
                Warn(f[1], "undefined-name",
                     "no surface map named " + Quoted(f[1]) + " is defined; no map is current now");
            break;
        case kAttach: {
            if (!num.Has(2)) break;
            Segment* child = FindSegment(w, f[1]);
            Segment* parent = FindSegment(w, f[2]);
            // Both names are looked up first and each is reported by itself, so a line with two
            // unknown names gives two findings.
            if (!child) NoSegment(f[1]);
            if (!parent) NoSegment(f[2]);
            if (child && parent) AttachSegment(w, child, parent);
            break;
        }
        case kDetach:
            if (Segment* s = FindSegment(w, f[1])) DetachSegment(w, s);
            else NoSegment(f[1]);
            break;
        case kAttachview: {
            Segment* s = FindSegment(w, f[1]);
            if (!s) NoSegment(f[1]);
            else if (latest_camera_) AttachSegment(w, latest_camera_->segment, s);
            else if (report_.Active())
                Warn(f[0], "no-camera", "no camera is defined before this line; nothing is attached");
            break;
        }
        case kPosition:
            if (Segment* s = FindSegment(w, f[1]))
                SetSegmentPosition(s, num.Coordinate(2), num.Coordinate(3), num.Coordinate(4));
            else NoSegment(f[1]);
            break;
        case kRotate:
            if (Segment* s = FindSegment(w, f[1])) {
                // Clearing the old rotation makes the angles absolute. Without it, repeating the
                // same line would turn the segment further.
                ResetSegmentRotation(s);
                TurnSegmentYXZ(s, num.Angle(2), num.Angle(3), num.Angle(4));
            } else {
                NoSegment(f[1]);
            }
            break;
        case kSegment: NewSegment(f); break;
        case kFigure: Figure(f); break;
        case kOptions:
            options_text_ = std::string(f[1]);
            // The letters are taken in order and the last one wins, so "Hh" leaves the horizon
            // off. Unlike names, their case matters.
            for (char c : f[1]) {
                if (c == 'H') w.horizon = true;
                if (c == 'h') w.horizon = false;
            }
            break;
        case kTitle: Title(f, line); break;
        case kWorldscale: w.scale = num.Coordinate(1); break;
        case kVersion:
        default: OtherStatementHook(f, line); break;
    }
}

// Makes one segment for each object in the named file, all with the same name, parent, angles and
// position. The objects come either from the shapes kept from an earlier reading or from the text,
// and `place` treats both alike.
void WorldLoader::Object(const Fields& f) {
    const FieldValues num{f};

    auto [name, file] = SplitNamedFile(f[1]);
    // The name ends at its first '.' and gets .plg after it, so car.v2 becomes car.plg. In ../car
    // the cut leaves nothing of the name, which is why a '.' followed later by a slash is
    // reported.
    const std::size_t dot = file.find('.');
    if (dot != std::string_view::npos && report_.Active() &&
        file.find_first_of("/\\", dot) != std::string_view::npos)
        Warn(f[1], "name-cut",
             "the file name " + Quoted(file) + " is cut at its first '.', to " + Quoted(file.substr(0, dot)));
    file = file.substr(0, dot);
    const std::string dos_name = JoinLoadPath(std::string(file)) + ".plg";
    const bool active = report_.Active();
    // A file read whole before makes its objects from memory; findings come
    // from reading the text, so a listener always has it read.
    PlgShapeFiles::File* known = active ? nullptr : plg_shapes_.Find(dos_name);
    common::TextInput in;
    const std::string path = known ? known->path : files_.OpenTextOnce(in, dos_name);
    NoteFile("object", dos_name, path);
    if (path.empty()) return NotFound(f[1], "PLG file", dos_name);
    // The scale goes into the shape itself, while angles and position go to its segment. A shape
    // made from memory is therefore given the same scale through Make.
    const std::array<float, 3> scale{num.Scale(2), num.Scale(3), num.Scale(4)};
    plg_.SetPlgTransform(scale[0], scale[1], scale[2], 0.0, 0.0, 0.0);
    // Findings about the statement itself come once, for its first object.
    int loaded = 0;
    // Steps out of the shape file while reporting, so that the finding belongs to the world file's
    // line, then enters it again for the objects still to come.
    auto about_statement = [&](auto&& report) {
        if (!active || loaded != 1) return;
        report_.Leave();
        report();
        report_.Enter(path, "loaded from here");
    };
    // Named here: some compilers refuse a lambda that captures a structured
    // binding.
    const std::string_view segment_name = name ? *name : std::string_view("No Name");
    // Gives each object its segment; false when the segment cannot be made.
    auto place = [&](WorldObject* object) {
        // Counted before anything can be reported, because about_statement recognises the first
        // object by a count of 1.
        ++loaded;
        // The segment is made at once below its parent and with its name.
        // The parent can be looked up first: the new segment, named "No
        // Name" until the end, would change no lookup of a field's name.
        const bool hang = num.Has(13) && !SameName(f[13], "fixed");
        // "fixed" in field 13 asks for no parent. A parent name that is not found also leaves the
        // pointer null, but is reported below.
        Segment* parent = hang ? FindSegment(world_, f[13]) : nullptr;
        Segment* seg = CreateNamedSegment(world_, object, parent, segment_name);
        if (!seg) return false;
        SurfaceMap* map = num.Has(12) ? FindNamedSurfaceMap(f[12]) : nullptr;
        // "." stands for no map in the lines scn2wld writes.
        if (!map && num.Has(12) && f[12] != ".")
            about_statement([&] {
                Warn(f[12], "undefined-name", "no surface map named " + Quoted(f[12]) + " is defined");
            });
        // The map named in field 12 comes first, then the object's own, then the current map,
        // which may be null.
        if (!map) map = object->surface_map ? object->surface_map : current_map_;
        seg->surface_map = map;
        if (hang && !parent) about_statement([&] { NoSegment(f[13]); });
        Turn(seg, num.Angle(5), num.Angle(6), num.Angle(7));
        SetSegmentPosition(seg, num.Coordinate(8), num.Coordinate(9), num.Coordinate(10));
        if (active) {
            report_.Leave();
            // The check needs the segment's final surface map, so it comes after the choice above.
            // It points at f[1], a field of the world file, hence the step out of the shape file.
            CheckMaterials(f[1], *seg);
            report_.Enter(path, "loaded from here");
        }
        return true;
    };
    if (known) {
        for (PlgShape& shape : known->objects) {
            WorldObject* object = shape.Make(world_, scale);
            // The first object or segment that cannot be made ends the statement; those placed
            // before it remain.
            if (!object || !place(object)) break;
        }
        return;
    }
    // A file whose text is kept is remembered as its objects, when it reads
    // to its end without a fault.
    PlgShapeFiles::File read{path, {}};
    std::vector<double> coords;
    // Shapes are kept only when nobody listens for findings. If one shape cannot be taken, `keep`
    // turns false and the rest of the file is still loaded, just not remembered.
    bool keep = !active && files_.Kept(dos_name);
    if (keep) plg_.KeepCoordinates(&coords);
    if (active) report_.Enter(path, "loaded from here");
    while (WorldObject* object = plg_.ReadPlgObject(world_, in)) {
        if (keep) {
            read.objects.emplace_back();
            keep = read.objects.back().Take(*object, coords);
            // The list is emptied after each object, so that the next one does not also take the
            // coordinates of those before it.
            coords.clear();
            if (!keep) plg_.KeepCoordinates(nullptr);
        }
        if (!place(object)) {
            keep = false;
            break;
        }
    }
    // `coords` ends with this call but plg_ does not, so the pointer has to be withdrawn before
    // returning.
    plg_.KeepCoordinates(nullptr);
    if (active) {
        report_.Leave();
        // A file whose load failed is not also called empty.
        if (loaded == 0 && !plg_.LastLoadFailed())
            Warn(f[1], "empty-file", Quoted(path) + " holds no shape; nothing is loaded");
    }
    files_.CheckRead(in, path);
    // A partial list must not be kept: later statements that name this file would make the same
    // partial set from memory without reading the text again.
    if (keep && !plg_.LastLoadFailed() && !in.Failed() && !in.LineTooLong() && !Stopped())
        plg_shapes_.Keep(dos_name, std::move(read));
}

// Gives the same result as TurnSegmentYXZ, but remembers the rotations of recent angle triples, so
// that many objects with equal angles need the calculation once.
void WorldLoader::Turn(Segment* s, FixedAngle x, FixedAngle y, FixedAngle z) {
    static constexpr Matrix34 kIdentity{};
    // A stored result holds only for a segment that starts unturned. Any other rotation, and a
    // null segment, takes the direct way. The nine rotation numbers alone are compared, so the
    // segment's position does not matter.
    if (!s || !std::equal(&s->joint.R[0][0], &s->joint.R[0][0] + 9, &kIdentity.R[0][0]))
        return TurnSegmentYXZ(s, x, y, z);
    const std::array<FixedAngle, 3> angles{x, y, z};
    const std::uint64_t mixed = (static_cast<std::uint32_t>(x) * 0x9E3779B97F4A7C15ull) ^
                                (static_cast<std::uint32_t>(y) * 0xC2B2AE3D27D4EB4Full) ^
                                (static_cast<std::uint32_t>(z) * 0x165667B19E3779F9ull);
    // A triple has just one possible slot, and the shift brings high bits into the remainder. Two
    // triples that share a slot replace each other, which costs only a new calculation, since the
    // angles are compared in full before a result is used.
    const auto slot = static_cast<std::size_t>((mixed ^ (mixed >> 29)) % kTurnSlots);
    if (!turns_.empty() && turns_[slot].used && turns_[slot].angles == angles) {
        // Copies the rotation and nothing else of the stored joint, because the rest belongs to
        // the segment that filled the slot. The dirty mark is set by hand since the matrix is
        // written directly.
        std::copy(&turns_[slot].turned.R[0][0], &turns_[slot].turned.R[0][0] + 9, &s->joint.R[0][0]);
        s->dirty = true;
        return;
    }
    TurnSegmentYXZ(s, x, y, z);
    if (turns_.empty()) turns_.resize(kTurnSlots);
    turns_[slot] = {angles, s->joint, true};
}

// A field that starts with a digit makes a new surface at each use, even for an equal colour. A
// name gives the one surface defined under it, shared by all its users, or null when there is
// none.
Surface* WorldLoader::ColourSurface(std::string_view field) {
    if (!field.empty() && field[0] >= '0' && field[0] <= '9') {
        Surface* s = CreateSurface(world_, 0);
        if (s) DecodeColorWord(static_cast<std::uint16_t>(ReadCode(field) & 0xFFFFu), *s);
        return s;
    }
    Surface* s = FindSurfaceDefinition(field);
    if (!s && report_.Active())
        Warn(field, "undefined-name",
             "no surface named " + Quoted(field) + " is defined; the polygon has no surface");
    return s;
}

void WorldLoader::PolyObject(const Fields& f, bool two_sided) {
    // The fields are the keyword, the vertex count, one colour or two, then x, y and z for each
    // vertex. A two-sided triangle thus needs 3 + 1 + 9 = 13 fields.
    const std::size_t extra = two_sided ? 1 : 0;
    const int n = ReadWhole(f[1]);
    // A line without all the coordinates that its count promises makes
    // nothing.
    if (n <= 0 || f.size() < 3 + extra + 3 * static_cast<std::size_t>(n)) {
        if (report_.Active() && f.size() >= 3 + extra)
            Warn(f[1], "too-few-fields",
                 n <= 0 ? "a polygon of " + std::to_string(n) + " vertices; nothing is made"
                        : "a polygon of " + std::to_string(n) + " vertices needs " +
                              std::to_string(3 * n) + " coordinates, the line has " +
                              std::to_string(f.size() - 3 - extra) + "; nothing is made");
        return;
    }

    WorldObject* object = InitObject(world_);
    if (!object) return;
    Segment* seg = CreateSegment(world_, object);
    // From here on each step is tried only if the ones before it succeeded, so the single test of
    // `map` below covers a failure anywhere in the chain.
    Representation* rep = seg ? InitRepresentation(world_, n, 0) : nullptr;
    Polygon* front = rep ? InitPolygon(world_, n) : nullptr;
    Polygon* back = front && two_sided ? InitPolygon(world_, n) : nullptr;
    SurfaceMap* map = nullptr;
    if (front && (back || !two_sided)) map = CreateSurfaceMap(world_, two_sided ? 2 : 1);
    if (!map) {
        // Withdraw what was made, so no object without a shape remains.
        RemoveObject(world_, object);
        // The segment may be missing here, because making it can be the step that failed.
        if (seg) DiscardSegment(world_, seg);
        return;
    }
    InsertRepresentation(*object, rep, 0);
    rep->sort_mode = kSortConvex;
    AddPolygon(*rep, front);
    object->surface_map = map;
    seg->surface_map = map;
    map->SetEntry(0, ColourSurface(f[2]));
    front->material = 0;
    if (two_sided) {
        map->SetEntry(1, ColourSurface(f[3]));
        back->material = 1;
        AddPolygon(*rep, back);
    }
    for (int i = 0; i < n; ++i) {
        std::size_t x = 3 + extra + 3 * static_cast<std::size_t>(i);
        SetVector(rep->vertices[i], ToCoordinate(ReadReal(f[x])), ToCoordinate(ReadReal(f[x + 1])),
                  ToCoordinate(ReadReal(f[x + 2])));
        front->indices[i] = static_cast<std::int16_t>(i);
        // The back uses the same vertices in reverse order, 3 2 1 0 for a square, so that its
        // normal points the other way.
        if (back) back->indices[i] = static_cast<std::int16_t>(n - 1 - i);
    }
    // The normals and the bounds are worked out from the vertices and indices, so they have to
    // follow the loop that fills them.
    ComputePolygonNormal(*front, rep->vertices);
    if (back) ComputePolygonNormal(*back, rep->vertices);
    ComputeObjectBounds(*object);
}

void WorldLoader::Camera(const Fields& f) {
    const FieldValues num{f};
    WorldCamera* camera = CreateCamera(world_);
    if (!camera) return;
    // Fields 9 and 10 may be missing. The far default is the value of the last yon statement, so a
    // yon line before the camera counts as well as one after it.
    camera->hither = num.Coordinate(9, default_near_);
    camera->yon = num.Coordinate(10, default_far_);
    camera->zoom = num.Has(8) ? static_cast<float>(ReadReal(f[8])) : 4.0f;
    camera->name = std::string(f[1]);
    AddCamera(world_, camera);
    Segment* seg = camera->segment;
    // A camera turns x, y, z, unlike the other statements.
    RotateSegment(seg, num.Angle(5), kAxisX, kParentAxes, nullptr);
    RotateSegment(seg, num.Angle(6), kAxisY, kParentAxes, nullptr);
    RotateSegment(seg, num.Angle(7), kAxisZ, kParentAxes, nullptr);
    SetSegmentPosition(seg, num.Coordinate(2, 0), num.Coordinate(3, 0), num.Coordinate(4, 0));
    latest_camera_ = camera;
    // The first camera defined becomes the current one if none is set; ReadLines may still change
    // that at the end of the file.
    if (!world_.current_camera) world_.current_camera = camera;
}

// The three coordinates mean a position for a point light and a direction for any other type.
void WorldLoader::Light(const Fields& f) {
    const FieldValues num{f};
    const std::int32_t x = num.Coordinate(1), y = num.Coordinate(2), z = num.Coordinate(3);
    int type = 0;
    // The type is the word "spot", which counts as 1, or a number. Without the field it stays 0, a
    // point light.
    if (num.Has(4)) type = SameName(f[4], "spot") ? 1 : ReadWhole(f[4]);

    WorldLight* light = CreateLight(world_);
    if (!light) return;
    if (num.Has(5)) light->intensity = ToLevel(ReadReal(f[5]));
    Segment* seg = light->segment;
    if (num.Has(6)) {
        // The field is a name, or a name and a parent joined by '='. An unknown parent is reported
        // and the light is still made and named.
        NamePair parts = SplitAtEquals(f[6]);
        if (parts.rest) {
            if (Segment* parent = FindSegment(world_, *parts.rest)) AttachSegment(world_, seg, parent);
            else NoSegment(*parts.rest);
        }
        light->name = std::string(parts.name);
    }
    if (type == 0) {
        light->type = kPointLight;
        SetSegmentPosition(seg, x, y, z);
        return;
    }
    IdentityMatrix(seg->joint);
    Vector3 v;
    SetVector(v, x, y, z);
    // A zero vector has no direction, so the light keeps the identity rotation set above.
    if (VectorLength(v) == 0) return;
    NormaliseVector(v);
    Vector3 w;
    // Widened to 64 bits because negating the smallest 32-bit number would overflow.
    std::int64_t ax = x, ay = y;
    if ((ax < 0 ? -ax : ax) > (ay < 0 ? -ay : ay))
        SetVector(w, v.z, v.y, static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v.x)));
    else
        SetVector(w, v.x, v.z, static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v.y)));
    Vector3 u;
    UnitNormal(u, w, v);
    SetMatrixColumn(seg->joint, u, 0);
    SetMatrixColumn(seg->joint, w, 1);
    SetMatrixColumn(seg->joint, v, 2);
    // The columns are written straight into the joint, so the segment has to be marked by hand, as
    // in Turn.
    seg->dirty = true;
}

void WorldLoader::NewSegment(const Fields& f) {
    const FieldValues num{f};
    Segment* seg = CreateSegment(world_, nullptr);
    if (!seg) return;
    NamePair parts = SplitAtEquals(f[1]);
    if (parts.rest) {
        if (Segment* parent = FindSegment(world_, *parts.rest)) AttachSegment(world_, seg, parent);
        else NoSegment(*parts.rest);
    }
    // The name is set after the parent has been looked up. In door=door the second word therefore
    // finds an earlier segment of that name and not the one being made.
    SetSegmentName(world_, seg, parts.name);
    TurnSegmentYXZ(seg, num.Angle(2), num.Angle(3), num.Angle(4));
    SetSegmentPosition(seg, num.Coordinate(5), num.Coordinate(6), num.Coordinate(7));
}

void WorldLoader::Figure(const Fields& f) {
    const FieldValues num{f};

    const NamedFile named = SplitNamedFile(f[1]);
    std::optional<std::string> name;
    if (named.name) name = std::string(*named.name);
    // Looked up before the figure is read, so that a segment inside the figure with the same name
    // cannot be taken for its parent.
    Segment* parent = num.Has(11) ? FindSegment(world_, f[11]) : nullptr;
    if (!parent && num.Has(11)) NoSegment(f[11]);
    // The scale must be set before ReadFigure runs, while position and angles are applied
    // afterwards, to the figure's root.
    fig_.SetFigureScale(num.Scale(2), num.Scale(3), num.Scale(4));
    // Unlike the object statement this does not cut the name at a '.', so car.v2 is opened as
    // car.v2.fig.
    const std::string dos_name = JoinLoadPath(std::string(named.file)) + ".fig";
    common::TextInput in;
    const std::string path = files_.OpenText(in, dos_name);
    NoteFile("figure", dos_name, path);
    if (path.empty()) return NotFound(f[1], "FIG file", dos_name);
    const bool active = report_.Active();
    if (active) report_.Enter(path, "loaded from here");
    Segment* root = fig_.ReadFigure(world_, in, parent, name ? &*name : nullptr);
    if (active) report_.Leave();
    // Comes before the test of `root`, so that the reading is checked even when it gave no figure.
    files_.CheckRead(in, path);
    if (!root) return;
    SetSegmentPosition(root, num.Coordinate(8), num.Coordinate(9), num.Coordinate(10));
    TurnSegmentYXZ(root, num.Angle(5), num.Angle(6), num.Angle(7));
}

void WorldLoader::NewSurfaceMap(const Fields& f) {
    std::int16_t size = f.size() > 2 ? ReadWhole(f[2]) : 10;
    current_map_size_ = size;
    // A size that gives no map also clears the current one, so the surface lines that follow do
    // not change an earlier map by mistake. Without a size field the map gets 10 entries.
    current_map_ = CreateSurfaceMap(world_, size);
    if (!current_map_) {
        if (report_.Active() && size <= 0)
            Warn(f.size() > 2 ? f[2] : f[1], "bad-size",
                 "a surface map of " + std::to_string(size) + " entries is not made; no map is current now");
        return;
    }
    named_maps_[common::ToLowerAscii(f[1])] = current_map_;
    // Entries that no surface line sets then refer to the default surface instead of being null.
    current_map_->Fill(DefaultSurface(world_));
}

void WorldLoader::SetSurface(const Fields& f) {
    std::int16_t index = ReadWhole(f[1]);
    if (f.size() < 3) return;
    // The null test has to come first, since the last comparison reads the map. Valid indexes
    // start at 0, and one equal to the size is already outside.
    if (!current_map_ || index >= current_map_size_ || index < 0 || index >= current_map_->count) {
        if (!report_.Active()) return;
        if (!current_map_)
            Warn(f[0], "no-map", "no surface map is current; the line does nothing");
        else
            Warn(f[1], "surface-index",
                 "surface index " + std::to_string(index) + " is outside the current map (0 to " +
                     std::to_string(std::min<int>(current_map_size_, current_map_->count) - 1) +
                     "); the line does nothing");
        return;
    }
    Surface* s = FindSurfaceDefinition(f[2]);
    if (!s && report_.Active())
        Warn(f[2], "undefined-name",
             "no surface named " + Quoted(f[2]) + " is defined; the entry gets the default surface");
    // An unknown surface name still sets the entry, so it replaces a surface set there before with
    // the default one.
    current_map_->SetEntry(index, s ? s : DefaultSurface(world_));
}

void WorldLoader::Title(const Fields& f, const std::string& line) {
    // Once the limit is reached, further title lines are dropped without a finding.
    if (title_lines_.size() >= kMaxTitleLines) return;
    if (SameName(f[1], "memory")) {
        char text[64];
        // The figure is taken when the line is read, so it does not count memory used by later
        // statements.
        std::snprintf(text, sizeof text, "%ld bytes left", MemoryAvailable());
        title_lines_.emplace_back(text);
    } else {
        // Stores the line as it stands from its first character, cut to kTitleWidth bytes, and not
        // the split fields, which would lose its spacing.
        title_lines_.push_back(line.substr(0, kTitleWidth));
    }
}

}  // namespace world
