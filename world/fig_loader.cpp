#include "world/fig_loader.h"

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "world/wld_reader.h"

namespace world {

namespace {

constexpr std::size_t kMaxStatement = 255;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && SameName(text.substr(0, word.size()), word);
}

using Target = std::variant<std::string*, float*, std::int32_t*>;

// Matches `text` against a statement pattern: words and punctuation must
// stand as written, a blank stands for any run of blanks and line ends
// (including none), %s is one word, %f a real and %d or %ld a whole
// number, each of which may be preceded by blanks.  Fills the targets in
// order and returns how many were filled before the first mismatch.
int MatchPattern(std::string_view text, std::string_view pattern,
                 const std::vector<Target>& targets) {
    std::size_t t = 0;
    std::size_t next = 0;
    auto skip_spaces = [&] {
        while (t < text.size() && IsSpace(text[t])) ++t;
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
        if (next >= targets.size()) break;
        ++p;
        if (p < pattern.size() && pattern[p] == 'l') ++p;
        char kind = p < pattern.size() ? pattern[p] : '\0';
        skip_spaces();
        std::string_view rest = text.substr(t);
        std::size_t used = 0;
        const Target& target = targets[next];
        if (kind == 's') {
            while (used < rest.size() && !IsSpace(rest[used])) ++used;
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
    return static_cast<int>(next);
}

}  // namespace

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
    Segment* root = CreateSegment(w, nullptr);
    if (!root) return nullptr;
    if (parent) AttachSegment(w, root, parent);

    // One entry per open block, innermost last: its segment and the text of
    // the statement collected in it so far.  Kept on the heap, so blocks may
    // nest as deeply as the file likes.
    struct Block {
        Segment* segment;
        std::string text;
    };
    std::vector<Block> blocks;
    blocks.push_back({root, {}});

    for (int c = in.Get(); c >= 0; c = in.Get()) {
        Block& block = blocks.back();
        switch (c) {
            case '#':
                while (c >= 0 && c != '\n') c = in.Get();
                break;
            case ';':
                Interpret(w, block.segment, block.text, figure_name);
                block.text.clear();
                if (w.out_of_memory || files_.Stopped()) return root;
                break;
            case '{': {
                Segment* child = CreateSegment(w, nullptr);
                if (child && block.segment) AttachSegment(w, child, block.segment);
                blocks.push_back({child, {}});
                break;
            }
            case '}':
                if (blocks.size() == 1) return root;  // the end of the figure
                blocks.pop_back();
                break;
            default:
                if (block.text.size() < kMaxStatement) block.text.push_back(static_cast<char>(c));
                break;
        }
    }
    return root;
}

void FigLoader::Interpret(World& w, Segment* seg, const std::string& text,
                          const std::string* figure_name) {
    if (!seg) return;
    std::string_view t = text;
    std::size_t start = 0;
    while (start < t.size() && IsSpace(t[start])) ++start;
    t.remove_prefix(start);

    if (StartsWithIgnoringCase(t, "plgfile")) {
        std::string file;
        float scale[3] = {1.0f, 1.0f, 1.0f};
        std::int32_t shift[3] = {0, 0, 0};
        int n = MatchPattern(t, "plgfile = %s scale %f,%f,%f shift %ld,%ld,%ld",
                             {&file, &scale[0], &scale[1], &scale[2], &shift[0], &shift[1],
                              &shift[2]});
        if (n < 1) {
            status_ = kBadSyntax;
            return;
        }
        plg_.SetPlgTransform(scale[0] * scale_[0], scale[1] * scale_[1], scale[2] * scale_[2],
                             static_cast<float>(shift[0]) * scale_[0],
                             static_cast<float>(shift[1]) * scale_[1],
                             static_cast<float>(shift[2]) * scale_[2]);
        common::TextInput plg;
        const std::string path = files_.OpenText(plg, files_.JoinLoadPath(file));
        if (path.empty()) {
            status_ = kCantOpenPlg;
            return;
        }
        WorldObject* object = plg_.ReadPlgObject(w, plg);
        files_.CheckRead(plg, path);
        if (!object) {
            status_ = kBadPlg;
            return;
        }
        seg->object = object;
        status_ = kNoError;
    } else if (StartsWithIgnoringCase(t, "pos")) {
        std::int32_t p[3] = {0, 0, 0};
        if (MatchPattern(t, "pos = %ld,%ld,%ld", {&p[0], &p[1], &p[2]}) < 3) return;
        SetSegmentPosition(seg, TruncateToInt32(static_cast<float>(p[0]) * scale_[0]),
                           TruncateToInt32(static_cast<float>(p[1]) * scale_[1]),
                           TruncateToInt32(static_cast<float>(p[2]) * scale_[2]));
    } else if (StartsWithIgnoringCase(t, "rot")) {
        float r[3] = {0.0f, 0.0f, 0.0f};
        if (MatchPattern(t, "rot = %f,%f,%f", {&r[0], &r[1], &r[2]}) < 3) return;
        RotateSegment(seg, ToAngle(r[1]), 1, 1, nullptr);
        RotateSegment(seg, ToAngle(r[0]), 0, 1, nullptr);
        RotateSegment(seg, ToAngle(r[2]), 2, 1, nullptr);
    } else if (StartsWithIgnoringCase(t, "name")) {
        std::size_t equals = t.find('=');
        if (equals == std::string_view::npos) {
            status_ = kBadSyntax;
            return;
        }
        std::size_t part = equals + 1;
        while (part < t.size() && IsSpace(t[part])) ++part;
        if (figure_name) {
            std::string name = *figure_name;
            name += '.';
            name += t.substr(part);
            SetSegmentName(w, seg, name);
        }
        status_ = kNoError;
    }
    // segnum and partnum statements are recognised and have no effect.
}

}  // namespace world
