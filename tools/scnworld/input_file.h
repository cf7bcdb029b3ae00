// The input files of a subcommand: a name as given, or "-" for standard
// input, which is copied to a temporary file first since the readers open
// their files by name (and a scene's reader reads its input twice over
// when it includes itself).
#pragma once

#include <string>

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

}  // namespace scnworld
