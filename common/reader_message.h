// The scene reader's message as one line in the form the new programs
// use: "Error encountered on line N of file 'F':\n\tWHAT" as "F:N: WHAT",
// "could not open 'F': WHY" as "F: WHY", anything else after `path`.
#pragma once

#include <string>

namespace common {

std::string ReaderMessageLine(const std::string& message, const std::string& path);

}  // namespace common
