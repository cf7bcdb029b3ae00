// The input files of a subcommand: a name as given, or "-" for standard
// input, which is copied to a temporary file first since the readers open
// their files by name (and a scene's reader reads its input twice over
// when it includes itself).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "check/file_kind.h"

namespace scnworld {

class InputFile {
public:
    // False, with the reason in `error`, when "-" cannot be copied.
    bool Open(const std::string& name, std::string& error);
    ~InputFile();
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The path to read and the name to show.
    const std::string& Path() const { return path_; }
    const std::string& Name() const { return name_; }
    bool IsStdin() const { return !temp_.empty(); }

private:
    std::string path_, name_, temp_;
};

// Opens each of `names` in turn and hands it, with its kind, to `read`.  A
// file that cannot be opened, or that `read` fails on, is reported on
// standard error as "scnworld: NAME: reason" and the others go on.  False
// when any file failed.
bool ReadEachInput(
    const std::vector<std::string>& names,
    const std::function<bool(const InputFile&, check::FileKind, std::string& error)>& read);

}  // namespace scnworld
