// Helpers of the fuzz targets: a scratch directory per process, made the
// current directory, and files written into it.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The scratch directory, made once and entered; everything a target writes
// goes there.
inline const std::string& Scratch() {
    static const std::string dir = [] {
        std::string pattern = "/tmp/scnworld-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()) || ::chdir(pattern.c_str()) != 0) std::abort();
        return pattern;
    }();
    return dir;
}

inline void WriteFile(const std::string& name, std::string_view data) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) std::abort();
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

inline std::string ReadFile(const std::string& name) {
    std::string text;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// Removes every file of the scratch directory.
inline void Clear() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(".")) {
        while (const dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    for (const std::string& name : names) ::unlink(name.c_str());
}

// Fails the run with a message, so that libFuzzer saves the input.
[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz
