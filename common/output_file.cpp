#include "common/output_file.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace common {

void FailWritesAtFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

namespace {

std::string DirectoryOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes a new file whose name is `name` with its last six characters
// (XXXXXX) replaced by letters and digits, as mkstemp does, but with the
// given mode for the create.  -1 with errno set when none could be made.
int MakeTemporary(std::string& name, mode_t mode) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Names differ from run to run by the clock; a name taken meanwhile by
    // another process is skipped by O_EXCL.
    std::uint64_t state = static_cast<std::uint64_t>(
                              std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          reinterpret_cast<std::uintptr_t>(&name);
    const std::size_t first = name.size() - 6;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        state += 0x9E3779B97F4A7C15ull;  // the splitmix64 sequence
        std::uint64_t x = state;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
        for (std::size_t i = 0; i < 6; ++i, x /= 62) name[first + i] = kLetters[x % 62];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Follows symbolic links by hand, so that a dangling link still names the
// file it would create.
std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat lst {};
        if (::lstat(current.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) break;
        std::vector<char> buffer(static_cast<std::size_t>(lst.st_size > 0 ? lst.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) break;
        std::string link(buffer.data(), static_cast<std::size_t>(n));
        current = link[0] == '/' ? link : DirectoryOf(current) + "/" + link;
    }
    return current;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Names under /dev and /proc are devices or stand for open descriptors.
bool IsSpecialPath(const std::string& path) {
    return StartsWith(path, "/dev/") || StartsWith(path, "/proc/");
}

// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N stands for, or -1.
int DescriptorOf(const std::string& path) {
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!StartsWith(path, prefix)) continue;
        std::string digits = path.substr(std::string(prefix).size());
        if (digits.empty() || digits.size() > 6 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoi(digits);
    }
    return -1;
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::OpenDirect(const std::string& path) {
    int fd = DescriptorOf(path);
    if (fd >= 0) {
        // Write through the descriptor itself, so that an output redirected
        // with >> keeps what the file held.
        int copy = ::dup(fd);
        if (copy >= 0) {
            stream_ = ::fdopen(copy, "w");
            if (stream_) return Started();
            error_ = errno;
            ::close(copy);
            return false;
        }
    }
    stream_ = std::fopen(path.c_str(), "w");
    if (!stream_) {
        error_ = errno;
        return false;
    }
    return Started();
}

bool OutputFile::Open(const std::string& path) {
    Abandon();
    path_ = path;
    target_ = path;
    error_ = 0;
    if (path.empty()) {
        error_ = ENOENT;
        return false;
    }

    // One lstat tells most names apart: a name that is no link needs no
    // stat and no walk along links.
    struct stat st {};
    const bool present = ::lstat(path.c_str(), &st) == 0;
    const bool link = present && S_ISLNK(st.st_mode);
    bool exists = present && (!link || ::stat(path.c_str(), &st) == 0);
    if (IsSpecialPath(path) || (exists && !S_ISREG(st.st_mode))) return OpenDirect(path);
    if (link) target_ = ResolveLinks(path);
    if (IsSpecialPath(target_)) return OpenDirect(path);
    if (exists && ::access(target_.c_str(), W_OK) != 0) {
        // A file that a plain open could not write is not replaced either.
        error_ = errno;
        return false;
    }

    // The temporary's name is held in temp_ before the file is made, so that
    // nothing can fail between making it and knowing it.
    // A new file is made with the mode a plain create would give it (the
    // system applies the umask); one that replaces a file takes that
    // file's mode below.
    const mode_t create_mode = exists ? 0600 : 0666;
    temp_ = target_ + ".tmpXXXXXX";
    int fd = MakeTemporary(temp_, create_mode);
    if (fd < 0 && errno == ENAMETOOLONG) {
        // The name is near the system's limit: use a short temporary name.
        temp_.clear();
        temp_ = DirectoryOf(target_) + "/.tmpXXXXXX";
        fd = MakeTemporary(temp_, create_mode);
    }
    if (fd < 0) {
        int err = errno;
        temp_.clear();
        // The directory may refuse new entries while the file itself is
        // writable: fall back to writing the target in place.
        if (exists) {
            stream_ = std::fopen(path.c_str(), "w");
            if (stream_) return Started();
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
    if (exists) ::fchmod(fd, st.st_mode & 07777);
    stream_ = ::fdopen(fd, "w");
    if (!stream_) {
        error_ = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    return Started();
}

bool OutputFile::Started() {
    // The stream writes what it is given at once; the buffering is ours.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    used_ = 0;
    try {
        buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    } catch (const std::bad_alloc&) {
        buffer_.reset();  // writes then go to the stream one by one
    }
    return true;
}

bool OutputFile::OpenMemory(std::string& text) {
    Abandon();
    path_ = target_ = "(memory)";
    error_ = 0;
    stream_ = ::open_memstream(&memory_buffer_, &memory_size_);
    if (!stream_) {
        error_ = errno;
        return false;
    }
    memory_target_ = &text;
    return true;
}

void OutputFile::ReleaseMemory() {
    std::free(memory_buffer_);
    memory_buffer_ = nullptr;
    memory_size_ = 0;
    memory_target_ = nullptr;
}

void OutputFile::Drain() {
    if (used_ == 0) return;
    if (!error_ && std::fwrite(buffer_.get(), 1, used_, stream_) != used_) Fail(errno);
    used_ = 0;
}

void OutputFile::WriteLong(const char* data, std::size_t size) {
    if (!stream_ || error_ || size == 0) return;
    Drain();
    if (buffer_ && size < kBufferSize) {
        std::memcpy(buffer_.get(), data, size);
        used_ = size;
        return;
    }
    if (!error_ && std::fwrite(data, 1, size, stream_) != size) Fail(errno);
}

void OutputFile::Fail(int err) {
    if (error_ == 0) error_ = err ? err : EIO;
}

void OutputFile::Printf(const char* format, ...) {
    if (!stream_ || error_) return;
    va_list args;
    va_start(args, format);
    // Straight into the buffer when the text fits in what is left, or in
    // the whole buffer once it has been drained.
    for (int attempt = 0; buffer_ && attempt < 2; ++attempt) {
        va_list again;
        va_copy(again, args);
        const std::size_t room = kBufferSize - used_;
        const int n = std::vsnprintf(buffer_.get() + used_, room, format, again);
        va_end(again);
        if (n < 0) {
            Fail(errno);
            va_end(args);
            return;
        }
        if (static_cast<std::size_t>(n) < room) {
            used_ += static_cast<std::size_t>(n);
            va_end(args);
            return;
        }
        if (used_ == 0) break;  // longer than the buffer
        Drain();
    }
    Drain();
    const int n = error_ ? 0 : std::vfprintf(stream_, format, args);
    va_end(args);
    if (n < 0 || std::ferror(stream_)) Fail(errno);
}

bool OutputFile::Commit() {
    if (!stream_) return false;
    Drain();
    buffer_.reset();
    if (!error_ && std::fflush(stream_) != 0) Fail(errno);
    if (!error_ && std::ferror(stream_)) Fail(errno);
    int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) Fail(errno);
    if (memory_target_) {
        if (!error_) memory_target_->assign(memory_buffer_ ? memory_buffer_ : "", memory_size_);
        ReleaseMemory();
    }
    if (!temp_.empty()) {
        if (!error_ && std::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
        if (error_) ::unlink(temp_.c_str());
        temp_.clear();
    }
    return error_ == 0;
}

void OutputFile::Abandon() {
    buffer_.reset();
    used_ = 0;
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    ReleaseMemory();
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

std::string OutputFile::ErrorText() const {
    return path_ + ": " + std::strerror(error_ ? error_ : EIO);
}

}  // namespace common
