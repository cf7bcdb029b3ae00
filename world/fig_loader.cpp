/*
 * Reads a figure, a text of statements in nested braces, into a tree of segments. ReadFigure goes
 * through the file character by character with a stack of open blocks, one segment each, and hands
 * the text before each ';' to Interpret. Interpret picks the statement by its first word, takes
 * its fields apart with MatchPattern, and gives the block's segment a shape, a position, a
 * rotation or a name. Warnings are placed by line_ and column_, which must be set before Warn is
 * called. The outcome of the latest plgfile or name statement stays in status_.
 */
#include "world/fig_loader.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "common/ascii.h"
#include "world/number_fields.h"

namespace world {

namespace {

// Blanks and line ends inside a statement count too. Characters past the limit are dropped, and
// the statement is interpreted from what was kept.
constexpr std::size_t kMaxStatement = 255;

using common::IsAsciiSpace;

// Only the beginning is compared, so a longer word such as "position" is also taken for "pos".
bool StartsWithIgnoringCase(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && SameName(text.substr(0, word.size()), word);
}

using Target = std::variant<std::string*, float*, std::int32_t*>;

// Matches `text` against a statement pattern: words and punctuation must
// stand as written, a blank stands for any run of blanks and line ends
// (including none), %s is one word, %f a real and %d or %ld a whole
// number, each of which may be preceded by blanks.  Fills the targets in
// order and returns how many were filled before the first mismatch; `stop`
// gets the place in `text` where matching ended.
int MatchPattern(std::string_view text, std::string_view pattern,
                 const std::vector<Target>& targets, std::size_t* stop = nullptr) {
    // `t` is the place reached in the text and `next` the target to fill. Against "pos =
    // %ld,%ld,%ld" the text "pos = 10, 20,30" fills 3 targets, while "pos = 10 ,20,30" fills 1:
    // blanks may stand before a number, but this pattern allows none before a comma.
    std::size_t t = 0;
    std::size_t next = 0;
    auto skip_spaces = [&] {
        while (t < text.size() && IsAsciiSpace(text[t])) ++t;
    };
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        char pc = pattern[p];
        if (pc == ' ') {
            skip_spaces();
            continue;
        }
        if (pc != '%') {
            if (t >= text.size() || text[t] != pc) break;
            ++t;
            continue;
        }
        // With no target left, matching ends before the field, and `stop` shows it as unread.
        if (next >= targets.size()) break;
        ++p;
        if (p < pattern.size() && pattern[p] == 'l') ++p;
        char kind = p < pattern.size() ? pattern[p] : '\0';
        skip_spaces();
        std::string_view rest = text.substr(t);
        // Stays 0 when the scan finds no word or number. The target then keeps the value the
        // caller preset, which is how omitted fields get their defaults.
        std::size_t used = 0;
        // The target's type must agree with the letter in the pattern, since std::get throws when
        // the variant holds another type.
        const Target& target = targets[next];
        if (kind == 's') {
            while (used < rest.size() && !IsAsciiSpace(rest[used])) ++used;
            if (used == 0) break;
            *std::get<std::string*>(target) = std::string(rest.substr(0, used));
        } else if (kind == 'f') {
            float value = ScanRealSingle(rest, used);
            if (used == 0) break;
            *std::get<float*>(target) = value;
        } else {
            std::int32_t value = ScanDecimal(rest, used);
            if (used == 0) break;
            *std::get<std::int32_t*>(target) = value;
        }
        t += used;
        ++next;
    }
    if (stop) *stop = t;
    return static_cast<int>(next);
}

// The start of a statement's text for a message: up to its first line end,
// at most 40 characters.
std::string Excerpt(std::string_view t) {
    while (!t.empty() && IsAsciiSpace(t.front())) t.remove_prefix(1);
    // Without a line end find gives npos, the largest size_t, so the minimum is 40.
    t = t.substr(0, std::min(t.find('\n'), std::size_t{40}));
    while (!t.empty() && IsAsciiSpace(t.back())) t.remove_suffix(1);
    return Quoted(t);
}

// True when the text from `stop` on holds more than blanks.
bool HasRest(std::string_view t, std::size_t stop) {
    for (std::size_t i = stop; i < t.size(); ++i)
        if (!IsAsciiSpace(t[i])) return true;
    return false;
}

}  // namespace

// Uses report_ without a test, so callers first make sure that there is an active listener.
void FigLoader::Warn(const char* code, std::string message) {
    report_->Warn(line_, column_, code, std::move(message));
}

const char* FigLoader::StatusText(int status) {
    switch (status) {
        case kNoError: return "No error";
        case kCantOpenPlg: return "Couldn't open plg file";
        case kBadPlg: return "Error reading plg file";
        case kBadSyntax: return "Bad syntax";
        default: return "";
    }
}

Segment* FigLoader::ReadFigure(World& w, common::TextInput& in, Segment* parent,
                               const std::string* figure_name) {
    // Null is returned only when this first segment cannot be created. A load cut short still
    // returns the partly built tree, so the caller has to look at w.out_of_memory and at Stopped()
    // of the file locator.
    Segment* root = CreateSegment(w, nullptr);
    if (!root) return nullptr;
    if (parent) AttachSegment(w, root, parent);

    // One entry per open block, innermost last: its segment and the text of
    // the statement collected in it so far.  Kept on the heap, so blocks may
    // nest as deeply as the file likes.
    // With a listener, each block also keeps where its statement begins.
    struct Block {
        // May be null when no segment could be created; Interpret then skips the block's
        // statements.
        Segment* segment;
        std::string text;
        long line = 0, column = 0;
    };
    std::vector<Block> blocks;
    blocks.push_back({root, {}});
    const bool active = report_ && report_->Active();
    long line = 1, column = 0;  // of the character just read
    // A statement cut off by "}" or the end of the file is dropped.
    auto dropped = [&](const Block& block, const char* where) {
        if (!HasRest(block.text, 0)) return;
        line_ = block.line;
        column_ = block.column;
        Warn("dropped-statement",
             "the statement " + Excerpt(block.text) + " has no ';' before " + where + " and is dropped");
    };

    for (int c = in.Get(); c >= 0; c = in.Get()) {
        // Refers into the vector, so it is fetched anew for each character and must not be used
        // after a push or a pop.
        Block& block = blocks.back();
        if (active) {
            ++column;
            if (block.line == 0 && !IsAsciiSpace(static_cast<char>(c)) && c != '#' && c != ';' && c != '{' &&
                c != '}') {
                block.line = line;
                block.column = column;
            }
        }
        switch (c) {
            // A comment is skipped with its line end, which is why the line is counted here and
            // not under '\n'. Nothing is put in its place: "pos = 1,# x" followed by a line "2,3;"
            // is collected as "pos = 1,2,3".
            case '#':
                while (c >= 0 && c != '\n') c = in.Get();
                ++line, column = 0;
                break;
            case ';':
                // The messages of Interpret point to where the statement began, not to its ';'.
                line_ = block.line;
                column_ = block.column;
                Interpret(w, block.segment, block.text, figure_name);
                block.text.clear();
                block.line = 0;
                // Nothing more is read once memory has run out or a fatal file problem was met,
                // for instance in the PLG file just loaded.
                if (w.out_of_memory || files_.Stopped()) return root;
                break;
            case '{': {
                Segment* child = CreateSegment(w, nullptr);
                if (child && block.segment) AttachSegment(w, child, block.segment);
                // Pushed even when `child` is null, so that the matching '}' removes this entry
                // and not its parent's. Text the parent had collected before the '{' waits in its
                // own entry and goes on after the '}'.
                blocks.push_back({child, {}});
                break;
            }
            case '}':
                if (active) dropped(block, "'}'");
                // The outermost entry was pushed without a '{', so a '}' that finds it alone
                // closes the figure itself.
                if (blocks.size() == 1) {  // the end of the figure
                    if (active) WarnAfterEnd(in, line, column);
                    return root;
                }
                blocks.pop_back();
                break;
            case '\n':
                ++line, column = 0;
                [[fallthrough]];
            default:
                if (block.text.size() < kMaxStatement) block.text.push_back(static_cast<char>(c));
                break;
        }
    }
    // Blocks still open here simply end with the file; only the innermost one is checked for an
    // unfinished statement.
    if (active) dropped(blocks.back(), "the end of the file");
    return root;
}

// Text after the "}" that ends a figure is never read.
void FigLoader::WarnAfterEnd(common::TextInput& in, long line, long column) {
    // Continues on the same input and position as ReadFigure. Blanks and comments do not count as
    // text, and the first other character gives the single warning.
    for (int c = in.Get(); c >= 0; c = in.Get()) {
        ++column;
        if (c == '#') {
            while (c >= 0 && c != '\n') c = in.Get();
            ++line, column = 0;
        } else if (c == '\n') {
            ++line, column = 0;
        } else if (!IsAsciiSpace(static_cast<char>(c))) {
            line_ = line;
            column_ = column;
            Warn("after-end", "the figure ends at the '}' before this; the rest of the file is not read");
            return;
        }
    }
}

void FigLoader::Interpret(World& w, Segment* seg, const std::string& text,
                          const std::string* figure_name) {
    // Skips the whole statement, so a plgfile for a missing segment does not load its shape
    // either.
    if (!seg) return;
    std::string_view t = text;
    std::size_t start = 0;
    while (start < t.size() && IsAsciiSpace(t[start])) ++start;
    t.remove_prefix(start);

    const bool active = report_ && report_->Active();
    // A statement that reads only part of its text.
    auto mismatch = [&](int read, int fields, std::size_t stop, const char* form) {
        // Silent when all fields were read and nothing but blanks follows. `form` is used only
        // when fields are missing, so a caller that passes equal counts may leave it empty.
        if (!active || (read == fields && !HasRest(t, stop))) return;
        Warn("bad-statement", read == fields
                                  ? "the rest " + Excerpt(t.substr(stop)) + " of the statement is ignored"
                                  : Excerpt(t) + " does not have the form '" + form + "'; it is ignored");
    };

    if (StartsWithIgnoringCase(t, "plgfile")) {
        std::string file;
        // The defaults for fields left out: "plgfile = a.plg scale 2,3" reads 3 fields and gives
        // the scale 2,3,1 and no shift.
        float scale[3] = {1.0f, 1.0f, 1.0f};
        std::int32_t shift[3] = {0, 0, 0};
        std::size_t stop = 0;
        int n = MatchPattern(t, "plgfile = %s scale %f,%f,%f shift %ld,%ld,%ld",
                             {&file, &scale[0], &scale[1], &scale[2], &shift[0], &shift[1],
                              &shift[2]}, &stop);
        // Only the file name is required; without it no shape can be loaded.
        if (n < 1) {
            mismatch(n, 7, stop, "plgfile = file");
            status_ = kBadSyntax;
            return;
        }
        // Scale and shift may be missing, so fewer than 7 fields are worth a warning only when
        // unread text follows. The other branch covers text left over after all 7.
        if (active && n < 7 && HasRest(t, stop))
            Warn("bad-statement", "the rest " + Excerpt(t.substr(stop)) +
                                      " does not have the form 'scale x,y,z shift x,y,z'; it is ignored");
        else
            mismatch(n, n, stop, "");
        // Must come before ReadPlgObject, which loads with this transform. The shift is multiplied
        // by the loader's scale but not by the statement's: with scale_[0] = 0.5, a scale of 2 and
        // a shift of 100 become 1 and 50.
        plg_.SetPlgTransform(scale[0] * scale_[0], scale[1] * scale_[1], scale[2] * scale_[2],
                             static_cast<float>(shift[0]) * scale_[0],
                             static_cast<float>(shift[1]) * scale_[1],
                             static_cast<float>(shift[2]) * scale_[2]);
        common::TextInput plg;
        const std::string dos_name = files_.JoinLoadPath(file);
        const std::string path = files_.OpenText(plg, dos_name);
        if (path.empty()) {
            // An empty path also comes from a file that exists but could not be opened. The
            // locator has reported that one itself, so only a name that Locate cannot find is
            // warned about here.
            if (active && files_.Locate(dos_name).empty()) {
                std::string tried;
                for (const std::string& name : files_.Candidates(dos_name))
                    tried += (tried.empty() ? "" : ", ") + Quoted(name);
                Warn("file-not-found", "cannot find PLG file " + Quoted(dos_name) + " (looked for " + tried +
                                           " in any letter case); the statement is skipped");
            }
            status_ = kCantOpenPlg;
            return;
        }
        if (active) {
            report_->SetPlace(line_, column_);
            report_->Enter(path, "loaded from here");
        }
        WorldObject* object = plg_.ReadPlgObject(w, plg);
        if (active) {
            // Closes the Enter above on success and failure alike, before the next warning, which
            // is about a statement of the figure.
            report_->Leave();
            if (!object && !plg_.LastLoadFailed())
                Warn("empty-file", Quoted(path) + " holds no shape; nothing is loaded");
        }
        // Comes before the null test, so a read error is reported whether or not a shape was made.
        // It is fatal and makes ReadFigure stop after this statement.
        files_.CheckRead(plg, path);
        if (!object) {
            status_ = kBadPlg;
            return;
        }
        // When several plgfile statements in one block succeed, the last one decides the segment's
        // object.
        seg->object = object;
        status_ = kNoError;
    } else if (StartsWithIgnoringCase(t, "pos")) {
        std::int32_t p[3] = {0, 0, 0};
        std::size_t stop = 0;
        const int n = MatchPattern(t, "pos = %ld,%ld,%ld", {&p[0], &p[1], &p[2]}, &stop);
        mismatch(n, 3, stop, "pos = x,y,z");
        // All or nothing: with fewer than three numbers the segment keeps its position, and
        // status_ is left as it was.
        if (n < 3) return;
        SetSegmentPosition(seg, TruncateToInt32(static_cast<float>(p[0]) * scale_[0]),
                           TruncateToInt32(static_cast<float>(p[1]) * scale_[1]),
                           TruncateToInt32(static_cast<float>(p[2]) * scale_[2]));
    } else if (StartsWithIgnoringCase(t, "rot")) {
        float r[3] = {0.0f, 0.0f, 0.0f};
        std::size_t stop = 0;
        const int n = MatchPattern(t, "rot = %f,%f,%f", {&r[0], &r[1], &r[2]}, &stop);
        mismatch(n, 3, stop, "rot = x,y,z");
        if (n < 3) return;
        // Angles are passed on without scale_, unlike positions and shifts.
        TurnSegmentYXZ(seg, ToAngle(r[0]), ToAngle(r[1]), ToAngle(r[2]));
    } else if (StartsWithIgnoringCase(t, "name")) {
        std::size_t equals = t.find('=');
        if (equals == std::string_view::npos) {
            if (active) Warn("bad-statement", Excerpt(t) + " does not have the form 'name = part'; it is ignored");
            status_ = kBadSyntax;
            return;
        }
        // Taken by hand because a %s field would end at the first blank. With the figure name
        // "robot", "name = left arm" gives "robot.left arm".
        std::size_t part = equals + 1;
        while (part < t.size() && IsAsciiSpace(t[part])) ++part;
        // Without a figure name the statement is still accepted, but the segment gets no name.
        if (figure_name) {
            std::string name = *figure_name;
            name += '.';
            name += t.substr(part);
            SetSegmentName(w, seg, name);
        }
        // Reached only with a listener; otherwise an unknown statement passes in silence. status_
        // does not change in either case.
        status_ = kNoError;
    } else if (active && !t.empty() && !StartsWithIgnoringCase(t, "segnum") &&
               !StartsWithIgnoringCase(t, "partnum")) {
        // segnum and partnum statements are recognised and have no effect.
        Warn("unknown-statement", "unknown statement " + Excerpt(t) + "; it is ignored");
    }
}

}  // namespace world
