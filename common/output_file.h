// Output files that never leave a half-written result in place.
//
// A file that does not exist yet is written as an unnamed file in its
// directory and given its name only after every write has succeeded, so
// a failed or killed run leaves nothing.  A regular file that exists (and
// a name the system cannot make unnamed files for) is written to a
// temporary file in the same directory and renamed over the target after
// every write and the close have succeeded.  Devices, pipes and other
// special files (/dev/stdout, /dev/full) are written directly.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace common {

// Makes a file size limit fail a write like a full disk (SIGXFSZ ignored):
// the output's temporary is removed and the target left as it was, instead
// of the signal ending the program half-way.  Programs call it at start.
void FailWritesAtFileSizeLimit();

class OutputFile {
public:
    OutputFile();
    ~OutputFile();  // an uncommitted file is abandoned: its temporary is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output; false when it cannot be created (errno kept in Error()).
    [[nodiscard]] bool Open(const std::string& path);
    // Writes into memory instead: Commit() puts everything written into
    // `text`, which must outlive the commit.
    [[nodiscard]] bool OpenMemory(std::string& text);
    bool IsOpen() const { return fd_ >= 0 || memory_target_ != nullptr; }

    // Buffered output, handed to the system kBufferSize bytes at a time
    // (into memory: straight into the text).  A new or replaced regular
    // file that fills its first buffer is written from then on by a thread
    // of its own, while the caller fills the next buffer.  A failure is
    // remembered (with the thread, up to two buffers later); later writes
    // are dropped and Commit() reports it.
    static constexpr std::size_t kBufferSize = 256 * 1024;
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Write(const char* data, std::size_t size) {
        if (size <= kBufferSize - used_ && buffer_) {
            std::memcpy(buffer_.get() + used_, data, size);
            used_ += size;
        } else {
            WriteLong(data, size);
        }
    }
    void Put(std::string_view text) { Write(text.data(), text.size()); }

    // Room for n bytes (at most kBufferSize) straight in the buffer, for a
    // caller that formats in place: Used(end) then takes the bytes up to
    // end.  The buffer is handed on first when less than n is left.  Null
    // when there is no buffer (writing into memory, or none could be had);
    // the caller then uses Write().
    char* Room(std::size_t n) {
        if (buffer_ && n <= kBufferSize - used_) return buffer_.get() + used_;
        return RoomLong(n);
    }
    void Used(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }
    // The same, and where the room ends: the caller may write up to `end`
    // before it calls Used.
    char* Room(std::size_t n, char*& end) {
        char* room = Room(n);
        if (room) end = buffer_.get() + kBufferSize;
        return room;
    }

    // Flushes, closes and moves the file into place.  False when any write,
    // the close or the rename failed; the target is then left as it was
    // (for a regular file) and the temporary is removed.
    [[nodiscard]] bool Commit();
    // Drops the output: the temporary is removed, the target is untouched.
    void Abandon();

    bool Failed() const { return error_ != 0; }
    // "name: reason" for the first failure.
    std::string ErrorText() const;
    int Error() const { return error_; }
    const std::string& Path() const { return path_; }

private:
    class Writer;  // the thread that writes full buffers, and its second buffer

    void Fail(int err);
    bool OpenDirect(const std::string& path);
    bool OpenUnnamed();
    bool Started(int fd);  // the file is open: sets up the buffer
    void Drain();          // hands the buffer's bytes to the file
    bool StartWriter();    // true when the writer thread runs
    void StopWriter();     // waits for the last write and ends the thread
    void WriteLong(const char* data, std::size_t size);
    char* RoomLong(std::size_t n);
    void WriteAll(const char* data, std::size_t size);
    bool CloseFile();
    void NameUnnamed();

    int fd_ = -1;
    bool unnamed_ = false;   // fd_ is a file without a name yet
    std::string path_;       // the name the caller gave
    std::string target_;     // the file the output makes or replaces (symlinks resolved)
    std::string temp_;       // the temporary's name; empty when there is none
    std::string* memory_target_ = nullptr;  // set when writing into memory
    std::string memory_text_;               // what was written into memory
    int error_ = 0;
    std::unique_ptr<char[]> buffer_;  // none while closed, or failed
    std::size_t used_ = 0;
    std::unique_ptr<Writer> writer_;  // none until a buffer of a regular file fills
    bool in_line_ = false;            // no writer thread for this output
};

}  // namespace common
