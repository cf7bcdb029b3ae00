#include "common/output_file.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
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

// Writes all of data to fd, carrying a short write on and retrying an
// interrupted one: 0, or the errno of the failure.
int WriteFully(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno != EINTR) return errno ? errno : EIO;
        } else if (n == 0) {
            return EIO;
        } else {
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    return 0;
}

}  // namespace

// Writes full buffers on a thread of its own, in the order they were
// handed over, while the owner fills another.  Two buffers can wait in
// line, so that a write held up by the system does not stop the owner at
// once.  After a failure the buffers still in line are dropped.
class OutputFile::Writer {
public:
    explicit Writer(int fd) : fd_(fd) {
        for (auto& slot : slots_) slot.data = std::make_unique_for_overwrite<char[]>(kBufferSize);
        thread_ = std::thread([this] { Run(); });
    }
    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        work_.notify_one();
        thread_.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Puts buffer's first `size` bytes in line, and gives the owner an
    // empty buffer in its place; waits while every buffer is in line.
    // 0, or the errno of the first failure (and then nothing is taken).
    int Hand(std::unique_ptr<char[]>& buffer, std::size_t size) {
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [this] { return waiting_ < kSlots || error_; });
            if (error_) return error_;
            Slot& slot = slots_[(first_ + waiting_) % kSlots];
            std::swap(buffer, slot.data);
            slot.size = size;
            ++waiting_;
        }
        work_.notify_one();
        return 0;
    }
    // Waits until everything handed over is written: 0, or the errno of the
    // first failure.
    int Wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return waiting_ == 0; });
        return error_;
    }

private:
    // Each slot's buffer counts in the peak memory of every large output.
    static constexpr std::size_t kSlots = 2;
    struct Slot {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
    };

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return waiting_ > 0 || quit_; });
            if (waiting_ == 0) return;
            // The slot being written stays counted, so the owner never
            // swaps it.
            const Slot& slot = slots_[first_];
            const bool drop = error_ != 0 || quit_;  // failed, or abandoned
            lock.unlock();
            const int err = drop ? 0 : WriteFully(fd_, slot.data.get(), slot.size);
            lock.lock();
            if (err) error_ = err;
            first_ = (first_ + 1) % kSlots;
            --waiting_;
            done_.notify_one();
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable work_;  // a buffer was put in line, or quit_ set
    std::condition_variable done_;  // a buffer was written
    Slot slots_[kSlots];            // in line: first_ and the waiting_ - 1 after it
    std::size_t first_ = 0;
    std::size_t waiting_ = 0;
    int error_ = 0;  // the first failure; written under the lock
    bool quit_ = false;
    std::thread thread_;
};

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::OpenDirect(const std::string& path) {
    int fd = DescriptorOf(path);
    if (fd >= 0) {
        // Write through the descriptor itself, so that an output redirected
        // with >> keeps what the file held.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) return Started(copy);
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    return Started(fd);
}

// A new file as an unnamed file of the target's directory, named at the
// commit: one directory entry instead of a temporary's and a rename.  False
// (and nothing made) where the system has no unnamed files, or no
// /proc/self/fd to name them through; the caller then uses a temporary.
bool OutputFile::OpenUnnamed() {
#ifdef O_TMPFILE
    const std::string::size_type slash = target_.rfind('/');
    const std::size_t base = slash == std::string::npos ? target_.size() : target_.size() - slash - 1;
    if (base == 0 || base > NAME_MAX) return false;  // let the create report it
    const int fd = ::open(DirectoryOf(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    unnamed_ = true;
    return Started(fd);
#else
    return false;
#endif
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
    if (!exists && OpenUnnamed()) return true;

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
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd >= 0) return Started(fd);
            err = errno;
        } else {
            // Report the reason a plain create would give.
            int probe = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    return Started(fd);
}

bool OutputFile::Started(int fd) {
    fd_ = fd;
    used_ = 0;
    try {
        buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    } catch (const std::bad_alloc&) {
        buffer_.reset();  // writes then go to the file one by one
    }
    return true;
}

bool OutputFile::OpenMemory(std::string& text) {
    Abandon();
    path_ = target_ = "(memory)";
    error_ = 0;
    memory_text_.clear();
    memory_target_ = &text;
    return true;
}

void OutputFile::WriteAll(const char* data, std::size_t size) {
    if (memory_target_) {
        try {
            memory_text_.append(data, size);
        } catch (const std::length_error&) {
            Fail(ENOMEM);
        }
        return;
    }
    // What the thread has been given is written first.
    if (writer_) {
        if (const int err = writer_->Wait()) Fail(err);
    }
    if (error_) return;
    if (const int err = WriteFully(fd_, data, size)) Fail(err);
}

void OutputFile::Drain() {
    if (used_ == 0) return;
    if (error_) {
    } else if (writer_) {
        if (const int err = writer_->Hand(buffer_, used_)) Fail(err);
    } else {
        WriteAll(buffer_.get(), used_);
        StartWriter();
    }
    used_ = 0;
}

// A regular file that has filled most of its first buffer is large enough
// for the thread to pay: small files, devices, pipes and memory are
// written in line, and so is a file where no thread or buffers can be had.
bool OutputFile::StartWriter() {
    if (in_line_ || error_ || !buffer_ || (!unnamed_ && temp_.empty()) || used_ < kBufferSize / 2)
        return false;
    try {
        writer_ = std::make_unique<Writer>(fd_);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    in_line_ = true;
    return false;
}

void OutputFile::StopWriter() {
    if (!writer_) return;
    if (const int err = writer_->Wait()) Fail(err);
    writer_.reset();
}

void OutputFile::WriteLong(const char* data, std::size_t size) {
    if (!IsOpen() || error_ || size == 0) return;
    Drain();
    if (buffer_ && size < kBufferSize) {
        std::memcpy(buffer_.get(), data, size);
        used_ = size;
        return;
    }
    WriteAll(data, size);
}

char* OutputFile::RoomLong(std::size_t n) {
    if (!buffer_ || n > kBufferSize) return nullptr;
    Drain();
    return buffer_.get();
}

void OutputFile::Fail(int err) {
    if (error_ == 0) error_ = err ? err : EIO;
}

void OutputFile::Printf(const char* format, ...) {
    if (!IsOpen() || error_) return;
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
    // Longer than the buffer, or no buffer: formatted on its own.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n < 0) {
        Fail(errno);
        va_end(args);
        return;
    }
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    WriteLong(text.data(), static_cast<std::size_t>(n));
}

bool OutputFile::CloseFile() {
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is gone after close whatever it returns; EINTR is no
    // failure of the data.
    return ::close(fd) == 0 || errno == EINTR;
}

// Gives the unnamed file its name.  Where a file took the name meanwhile,
// or /proc is not there to name it through, the data is copied to a
// temporary, which is renamed over the target as usual.
void OutputFile::NameUnnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (!CloseFile()) {
            Fail(errno);
            ::unlink(target_.c_str());
        }
        return;
    }
    if (errno != EEXIST && (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)) {
        Fail(errno);
        CloseFile();
        return;
    }
    temp_ = target_ + ".tmpXXXXXX";
    int copy = MakeTemporary(temp_, 0666);
    if (copy < 0) {
        Fail(errno);
        temp_.clear();
        CloseFile();
        return;
    }
    std::vector<char> block(64 * 1024);
    for (off_t at = 0; !error_;) {
        const ssize_t n = ::pread(fd_, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) Fail(errno);
            break;
        }
        std::swap(fd_, copy);
        WriteAll(block.data(), static_cast<std::size_t>(n));
        std::swap(fd_, copy);
        at += n;
    }
    CloseFile();
    if (::close(copy) != 0 && errno != EINTR) Fail(errno);
    if (!error_ && std::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
    if (error_) ::unlink(temp_.c_str());
    temp_.clear();
}

bool OutputFile::Commit() {
    if (!IsOpen()) return false;
    if (writer_) {
        Drain();
        StopWriter();
    } else if (used_ > 0 && !error_) {
        WriteAll(buffer_.get(), used_);  // a small file never starts the thread
    }
    used_ = 0;
    buffer_.reset();
    if (memory_target_) {
        if (!error_) memory_target_->swap(memory_text_);
        memory_text_.clear();
        memory_text_.shrink_to_fit();
        memory_target_ = nullptr;
        return error_ == 0;
    }
    if (unnamed_) {
        unnamed_ = false;
        if (error_) {
            CloseFile();  // the data goes with the descriptor
        } else {
            NameUnnamed();
        }
        return error_ == 0;
    }
    if (!CloseFile()) Fail(errno);
    if (!temp_.empty()) {
        if (!error_ && std::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
        if (error_) ::unlink(temp_.c_str());
        temp_.clear();
    }
    return error_ == 0;
}

void OutputFile::Abandon() {
    writer_.reset();  // waits for the write in flight
    in_line_ = false;
    buffer_.reset();
    used_ = 0;
    if (fd_ >= 0) CloseFile();
    unnamed_ = false;
    memory_target_ = nullptr;
    memory_text_.clear();
    memory_text_.shrink_to_fit();
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

std::string OutputFile::ErrorText() const {
    return path_ + ": " + std::strerror(error_ ? error_ : EIO);
}

}  // namespace common
