// Telling SCN, WLD, PLG and FIG files apart: by the extension of the name,
// else by the first lines of the content.
#pragma once

#include <string>
#include <string_view>

#include "common/text_input.h"

namespace check {

enum class FileKind { kUnknown, kScn, kWld, kPlg, kFig };

// "SCN scene", "WLD world", "PLG shape file", "FIG figure", "unknown".
const char* KindName(FileKind kind);
// "scn", "wld", "plg", "fig", "unknown": the form JSON output uses.
const char* KindKey(FileKind kind);

// The kind the extension names (letter case ignored), else kUnknown.
FileKind KindByName(std::string_view path);
// The kind the start of a file looks like, else kUnknown (also for binary
// content).
FileKind KindByContent(std::string_view head);
// KindByName, else KindByContent on the first few kilobytes of the file.
FileKind DetectKind(const std::string& path);

// The first few kilobytes of a file ("" when it cannot be read).
std::string FileHead(const std::string& path);
// True when the text holds a NUL byte: no text file of these formats does.
bool LooksBinary(std::string_view head);
// True when `path` names a file that is there and is no directory; else
// false with the reason in `error`.
bool CanReadAsFile(const std::string& path, std::string& error);
// Opens `path` into `in` as DOS text; false with the system's reason in
// `error` when it cannot be opened.
bool OpenText(common::TextInput& in, const std::string& path, std::string& error);

}  // namespace check
