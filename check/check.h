// Reading a file with the reader of its kind, the same readers the classic
// programs use, with every finding reported to a listener.
#pragma once

#include <string>

#include "check/file_kind.h"
#include "common/diagnostics.h"

namespace check {

// Reads `path` as a file of `kind` and reports to `sink` every error,
// warning and note the readers find.  False, with the reason in `error`,
// when the file cannot be opened or read at all; a file of unknown kind is
// reported as an error finding.
bool CheckFile(const std::string& path, FileKind kind, common::Diagnostics& sink,
               std::string& error);

}  // namespace check
