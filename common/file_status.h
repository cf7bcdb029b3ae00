// Questions about a path that the readers ask before they open it.
#pragma once

#include <sys/stat.h>

#include <string>

namespace common {

// True when the path names a directory (following symbolic links).
inline bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace common
