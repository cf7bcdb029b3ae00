#include "common/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace common {

namespace {

mode_t CurrentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& path) {
    Abandon();
    path_ = path;
    target_ = path;
    error_ = 0;

    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or pipe: write straight to it.
        stream_ = std::fopen(path.c_str(), "w");
        if (!stream_) {
            error_ = errno;
            return false;
        }
        return true;
    }

    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }

    std::string pattern = target_ + ".tmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        int err = errno;
        // The directory may refuse new entries while the file itself is
        // writable: fall back to writing the target in place.
        if (exists) {
            stream_ = std::fopen(path.c_str(), "w");
            if (stream_) return true;
            err = errno;
        } else {
            // Report the reason a plain create would give.
            int probe = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (probe >= 0) {
                ::close(probe);
                ::unlink(path.c_str());
            } else {
                err = errno;
            }
        }
        error_ = err;
        return false;
    }
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    ::fchmod(fd, mode);
    stream_ = ::fdopen(fd, "w");
    if (!stream_) {
        error_ = errno;
        ::close(fd);
        ::unlink(name.data());
        return false;
    }
    temp_ = name.data();
    return true;
}

void OutputFile::Fail(int err) {
    if (error_ == 0) error_ = err ? err : EIO;
}

void OutputFile::Printf(const char* format, ...) {
    if (!stream_ || error_) return;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stream_, format, args);
    va_end(args);
    if (n < 0 || std::ferror(stream_)) Fail(errno);
}

void OutputFile::Write(const char* data, std::size_t size) {
    if (!stream_ || error_ || size == 0) return;
    if (std::fwrite(data, 1, size, stream_) != size) Fail(errno);
}

bool OutputFile::Commit() {
    if (!stream_) return false;
    if (!error_ && std::fflush(stream_) != 0) Fail(errno);
    if (!error_ && std::ferror(stream_)) Fail(errno);
    int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) Fail(errno);
    if (!temp_.empty()) {
        if (!error_ && std::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
        if (error_) ::unlink(temp_.c_str());
        temp_.clear();
    }
    return error_ == 0;
}

void OutputFile::Abandon() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

std::string OutputFile::ErrorText() const {
    return path_ + ": " + std::strerror(error_ ? error_ : EIO);
}

}  // namespace common
