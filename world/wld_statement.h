// A WLD line as a statement: its keyword, its fields and the form of its
// fields, for the world reader and its findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "world/fixed.h"
#include "world/number_fields.h"

namespace world::statement {

enum Keyword {
    kObject, kPolyobj, kPolyobj2, kCamera, kHither, kYon, kLight, kMlight, kAmbient,
    kInclude, kLoadpath, kAnglestep, kSpacestep, kStepsize, kFlymode, kScreencolor,
    kScreenclear, kSkycolor, kGroundcolor, kPalette, kSurfacedef, kSurfacemap, kSurface,
    kUsemap, kAttach, kDetach, kAttachview, kPosition, kRotate, kSegment, kFigure,
    kOptions, kTitle, kWorldscale, kVersion, kKeywordCount
};

// The keyword `word` names, in any letter case; -1 for none.
int FindKeyword(std::string_view word);

// The fields of a line: split at spaces, tabs and commas, runs counting as
// one.  Fields past the last one any statement reads are not kept, so a
// long line of short fields costs no more than the line.  `fields` is
// emptied first, and keeps its room from line to line.
void SplitFields(std::string_view text, std::vector<std::string_view>& fields);

// A statement's fields read as numbers, each with its default when the
// line stops before it.
struct FieldValues {
    const std::vector<std::string_view>& f;
    bool Has(std::size_t i) const { return i < f.size(); }
    float Scale(std::size_t i) const { return Has(i) ? static_cast<float>(ReadReal(f[i])) : 1.0f; }
    FixedAngle Angle(std::size_t i) const { return Has(i) ? ToAngle(ReadReal(f[i])) : 0; }
    std::int32_t Coordinate(std::size_t i, std::int32_t fallback = 0) const {
        return Has(i) ? ToCoordinate(ReadReal(f[i])) : fallback;
    }
};

// "name=rest" split at its first "=": the name and, when there is one, the
// rest.
struct NamePair {
    std::string_view name;
    std::optional<std::string_view> rest;
};
NamePair SplitAtEquals(std::string_view field);

// An "[name=]file" field of object and figure.
struct NamedFile {
    std::optional<std::string_view> name;
    std::string_view file;
};
NamedFile SplitNamedFile(std::string_view field);

// The kinds of a statement's fields, field 1 first: r real, w whole
// number, c code, s colour (a code, or a surface name), t light type
// ("spot" or a whole number), n name, f file, - not read.  A kind followed
// by "*" repeats to the end of the line.  First comes the least number of
// fields after the keyword that makes the statement do anything.
struct StatementForm {
    std::size_t least;
    std::string_view kinds;
};
const StatementForm& FormOf(int keyword);

}  // namespace world::statement
