/*
 * Gives every input a path that can be opened by name, copying standard input to a temporary file
 * when the name is "-". ReadEachInput makes one InputFile per name and passes it to the caller's
 * function; the file's destructor then removes the copy.
 */
#include "tools/scnworld/input_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace scnworld {

bool InputFile::Open(const std::string& name, std::string& error) {
    name_ = name;
    path_ = name;
    // An ordinary name is not opened or tested here; a missing file shows up when it is read.
    if (name != "-") return true;
    name_ = "<stdin>";
    std::string pattern = (std::filesystem::temp_directory_path() / "scnworld-stdin-XXXXXX").string();
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer ending in a null
    // byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = ::mkstemp(buffer.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Set before the copying starts, so that the destructor removes the file even when the copy
    // fails halfway.
    temp_ = path_ = buffer.data();
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        // A write may take less than asked: if 40000 of 65536 bytes go out, the next one starts at
        // 40000 with the remaining 25536.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(fd, chunk + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                error = std::strerror(errno);
                ::close(fd);
                return false;
            }
            done += put;
        }
    }
    // Some file systems report a failed write only on close.
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

InputFile::~InputFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool ReadEachInput(
    const std::vector<std::string>& names,
    const std::function<bool(const InputFile&, check::FileKind, std::string& error)>& read) {
    bool all_read = true;
    for (const std::string& name : names) {
        // Lives for one round of the loop, so a temporary path is gone once `read` has returned
        // and the round ends.
        InputFile input;
        std::string error;
        if (!input.Open(name, error)) {
            std::fprintf(stderr, "scnworld: %s: %s\n", name.c_str(), error.c_str());
            all_read = false;
            continue;
        }
        if (!read(input, check::DetectKind(input.Path()), error)) {
            std::fprintf(stderr, "scnworld: %s: %s\n", input.Name().c_str(), error.c_str());
            all_read = false;
        }
    }
    return all_read;
}

}  // namespace scnworld
