// What a file holds, at a glance: counts of its records, the world's
// bounding box and the files a world names.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "check/file_kind.h"

namespace check {

struct Summary {
    std::string file;
    FileKind kind = FileKind::kUnknown;
    bool read = false;  // false when the reader gave up (`problem` says why)
    std::string problem;
    // Counts in the order they are shown, by the names a scene uses.
    std::vector<std::pair<std::string, long>> counts;
    std::optional<std::array<long, 6>> box;  // min x y z, max x y z
    struct FileUse {
        std::string statement, name, found;  // found: "" when not found
    };
    std::vector<FileUse> files;
};

// Reads the file with the reader of its kind and sums it up.  False, with
// the reason in `error`, when the file cannot be opened.
bool Describe(const std::string& path, FileKind kind, Summary& summary, std::string& error);

std::string SummaryText(const Summary& s);
nlohmann::json SummaryJson(const Summary& s);

}  // namespace check
