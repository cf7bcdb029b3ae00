/*
 * Works out which of four kinds a file is, and does the first checks before it is read. DetectKind
 * goes by the extension and reads the start of the file only when that says nothing. KindByContent
 * then tries scene, world, figure and shape in this order, and the first match wins, so moving a
 * test can change the answer for other kinds. The functions at the end look at the path and open
 * it, putting the system's reason in `error` when that fails.
 */
#include "check/file_kind.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/ascii.h"

namespace check {

namespace {

using common::EqualsFolded;

// The size is written out, so it must be raised with each word added. Too large a size would leave
// empty words at the end.
constexpr std::array<std::string_view, 12> kSceneBlocks = {
    "PALETTE", "MAP",   "MATERIAL", "MATERIAL_TABLE", "SHAPE",           "OBJECT",
    "CAMERA",  "LIGHT", "SOUND",    "WORLD_ATTRIBUTES", "WORLD_INFORMATION", "INCLUDE"};

constexpr std::array<std::string_view, 35> kWorldKeywords = {
    "object", "polyobj", "polyobj2", "camera", "hither", "yon", "light", "mlight", "ambient",
    "include", "loadpath", "anglestep", "spacestep", "stepsize", "flymode", "screencolor",
    "screenclear", "skycolor", "groundcolor", "palette", "surfacedef", "surfacemap", "surface",
    "usemap", "attach", "detach", "attachview", "position", "rotate", "segment", "figure",
    "options", "title", "worldscale", "version"};

template <std::size_t N>
bool OneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    for (std::string_view w : words)
        if (EqualsFolded(word, w)) return true;
    return false;
}

// The lines of `text` with everything from `comment` on cut off, blank
// ones left out.
std::vector<std::string_view> ContentLines(std::string_view text, char comment) {
    // The lines are views into `text`, which must outlive them. Eight are enough, as the callers
    // look at the first two at most.
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < 8) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Without a comment, find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find(comment));
        std::size_t first = 0;
        while (first < line.size() && common::IsAsciiSpace(line[first])) ++first;
        // No line kept is empty or begins with a space, which is why KindByContent may look at
        // first[0] without a test. Spaces at the end, and a carriage return, remain.
        if (first < line.size()) lines.push_back(line.substr(first));
    }
    return lines;
}

std::string_view FirstWord(std::string_view line, std::string_view separators) {
    // With no separator, end is npos and the whole line is the word.
    std::size_t end = line.find_first_of(separators);
    return line.substr(0, end);
}

}  // namespace

const char* KindName(FileKind kind) {
    switch (kind) {
        case FileKind::kScn: return "SCN scene";
        case FileKind::kWld: return "WLD world";
        case FileKind::kPlg: return "PLG shape file";
        case FileKind::kFig: return "FIG figure";
        default: return "unknown";
    }
}

const char* KindKey(FileKind kind) {
    switch (kind) {
        case FileKind::kScn: return "scn";
        case FileKind::kWld: return "wld";
        case FileKind::kPlg: return "plg";
        case FileKind::kFig: return "fig";
        default: return "unknown";
    }
}

FileKind KindByName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    // The directory is cut off first, so that a dot in it is not taken for an extension:
    // old.scn/readme has none.
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) return FileKind::kUnknown;
    std::string_view ext = base.substr(dot + 1);
    if (EqualsFolded(ext, "scn")) return FileKind::kScn;
    if (EqualsFolded(ext, "wld")) return FileKind::kWld;
    if (EqualsFolded(ext, "plg")) return FileKind::kPlg;
    if (EqualsFolded(ext, "fig")) return FileKind::kFig;
    return FileKind::kUnknown;
}

FileKind KindByContent(std::string_view head) {
    for (char c : head)
        if (c == '\0') return FileKind::kUnknown;  // binary

    // A scene begins with a block tag and its "{", after comments.
    std::vector<std::string_view> scn = ContentLines(head, '/');
    if (!scn.empty()) {
        // The brace is a separator too, so "SHAPE{" gives the word SHAPE and leaves "{" as the
        // rest.
        std::string_view word = FirstWord(scn[0], " \t\r{");
        std::string_view rest = scn[0].substr(word.size());
        while (!rest.empty() && common::IsAsciiSpace(rest.front())) rest.remove_prefix(1);
        // The brace may stand on the next line that has content.
        if (rest.empty() && scn.size() > 1) rest = scn[1];
        // Words such as OBJECT, LIGHT and INCLUDE are in both lists, and case is ignored. The
        // brace is what tells a scene from a world here.
        if (OneOf(word, kSceneBlocks) && !rest.empty() && rest.front() == '{') return FileKind::kScn;
    }

    std::vector<std::string_view> lines = ContentLines(head, '#');
    // Looked for in the head itself, because ContentLines has cut this line off as a comment.
    if (head.substr(0, 7) == "##MULTI" || head.substr(0, 7) == "##multi") return FileKind::kPlg;
    if (lines.empty()) return FileKind::kUnknown;
    if (OneOf(FirstWord(lines[0], " \t\r,"), kWorldKeywords)) return FileKind::kWld;
    // A figure: statements ended by ";" in braces.
    std::string_view first = lines[0];
    if (first[0] == '{' ||
        (first.find(';') != std::string_view::npos &&
         (EqualsFolded(first.substr(0, 3), "pos") || EqualsFolded(first.substr(0, 3), "rot") ||
          EqualsFolded(first.substr(0, 4), "name") || EqualsFolded(first.substr(0, 7), "plgfile"))))
        return FileKind::kFig;
    // A shape: a name and two counts.
    std::string_view rest = first.substr(FirstWord(first, " \t\r").size());
    int numbers = 0;
    // Each pass takes one run of digits, which must end at a space or the end of the line. "patch
    // 25600 25281" gives two numbers, while "patch 12x 3" stops at the x with none. What follows
    // the second number is not looked at.
    for (std::size_t i = 0; i < rest.size() && numbers < 2;) {
        while (i < rest.size() && common::IsAsciiSpace(rest[i])) ++i;
        std::size_t start = i;
        while (i < rest.size() && common::IsAsciiDigit(rest[i])) ++i;
        if (i == start || (i < rest.size() && !common::IsAsciiSpace(rest[i]))) break;
        ++numbers;
    }
    if (numbers == 2) return FileKind::kPlg;
    return FileKind::kUnknown;
}

std::string FileHead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cut to what was read: a shorter file would otherwise end in zero bytes and look binary. A
    // file that could not be opened gives an empty string.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

bool LooksBinary(std::string_view head) { return head.find('\0') != std::string_view::npos; }

FileKind DetectKind(const std::string& path) {
    FileKind kind = KindByName(path);
    if (kind != FileKind::kUnknown) return kind;
    return KindByContent(FileHead(path));
}

bool CanReadAsFile(const std::string& path, std::string& error) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // stat succeeds on a directory as well, so it is refused here with the system's own wording.
    if (S_ISDIR(info.st_mode)) {
        error = std::strerror(EISDIR);
        return false;
    }
    return true;
}

bool OpenText(common::TextInput& in, const std::string& path, std::string& error) {
    if (in.Open(path)) return true;
    // errno is read directly after the failed Open, before another call can change it.
    error = std::strerror(errno);
    return false;
}

}  // namespace check
