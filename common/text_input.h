// Reading of text files that come from DOS, the way DOS text mode reads
// them: CR LF arrives as a single line feed and a Ctrl-Z (0x1A) ends the
// text.  A lone CR is passed through unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_chunk.h"

namespace common {

// The line feeds in data.  Sixteen bytes at a time, each a lane of a byte
// vector that adds 1 where a line feed stands, its lanes added up at least
// every 255 additions so that none overflows; the last sixteen bytes are
// loaded whole, with the lanes counted already masked out.  Shorter data takes
// eight bytes at a time the same way.
inline long CountLineFeeds(const unsigned char* data, std::size_t size) {
    if (size < 16) {
        if (size < 8) {
            long count = 0;
            for (std::size_t i = 0; i < size; ++i) count += data[i] == '\n';
            return count;
        }
        // The last eight bytes without the first ones' share of them.
        long count = CountBytes(BytesEqual(LoadChunk(data), '\n'));
        if (size > 8) count += CountBytes(BytesEqual(LoadChunk(data + size - 8) >> (8 * (16 - size)), '\n'));
        return count;
    }
    using Lanes = unsigned char __attribute__((vector_size(16)));
    auto total = [](const Lanes& sum) {
        std::uint64_t half[2];
        std::memcpy(half, &sum, sizeof half);
        long n = 0;
        for (std::uint64_t h : half) {
            h = (h & 0x00FF00FF00FF00FFull) + ((h >> 8) & 0x00FF00FF00FF00FFull);  // four sums of two lanes
            n += static_cast<long>((h * 0x0001000100010001ull) >> 48);
        }
        return n;
    };
    long count = 0;
    std::size_t i = 0;
    while (size - i > 32) {
        // Two vectors a step, at most 255 steps between sums.
        Lanes a = {}, b = {};
        const std::size_t steps = std::min<std::size_t>((size - i - 1) / 32, 255);
        for (const unsigned char *q = data + i, *const stop = q + 32 * steps; q != stop; q += 32) {
            Lanes x, y;
            std::memcpy(&x, q, sizeof x);
            std::memcpy(&y, q + 16, sizeof y);
            a -= (x == '\n');  // a true lane is all ones: minus 1
            b -= (y == '\n');
        }
        i += 32 * steps;
        count += total(a) + total(b);
    }
    Lanes sum = {};
    if (size - i > 16) {
        Lanes x;
        std::memcpy(&x, data + i, sizeof x);
        sum -= (x == '\n');
        i += 16;
    }
    Lanes x;
    std::memcpy(&x, data + size - 16, sizeof x);
    const Lanes lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    sum -= (x == '\n') & (lane >= static_cast<unsigned char>(16 - (size - i)));
    return count + total(sum);
}

class TextInput {
public:
    TextInput() = default;
    ~TextInput() { Close(); }
    TextInput(const TextInput&) = delete;
    TextInput& operator=(const TextInput&) = delete;

    // False when the file cannot be opened for reading (errno is kept).
    [[nodiscard]] bool Open(const std::string& path);
    // Reads `text` (copied) as if it were the file's bytes.
    void OpenText(const std::string& text);
    void Close();

    // The next character, 0 to 255, or -1 at the end of the text.
    int Get() {
        if (pos_ == len_ && !Fill()) return -1;
        unsigned char c = buffer_[pos_++];
        if (c == 0x0D) {
            if (pos_ == len_ && !Fill()) return 0x0D;
            if (buffer_[pos_] == '\n') {
                ++pos_;
                return '\n';
            }
            return 0x0D;
        }
        if (c == 0x1A) {
            ended_ = true;
            pos_ = len_ = 0;
            return -1;
        }
        return c;
    }

    // Appends to `out`, up to `max` characters in all, the buffered bytes
    // that follow for which accept(byte) holds, without reading the file.
    // `accept` must refuse CR and Ctrl-Z, which Get() translates.
    template <typename Accept>
    void TakeRun(Accept accept, std::string& out, std::size_t max) {
        if (out.size() >= max) return;
        std::size_t end = pos_;
        const std::size_t limit = std::min(len_, pos_ + (max - out.size()));
        while (end < limit && accept(buffer_[end])) ++end;
        out.append(reinterpret_cast<const char*>(buffer_.data() + pos_), end - pos_);
        pos_ = end;
    }

    // The bytes already buffered and not yet taken, for a caller that
    // takes what it can straight from them and then Skip()s that many.
    // Only bytes that Get() returns unchanged may be taken so (not CR and
    // not Ctrl-Z).
    const unsigned char* Buffered(std::size_t& size) const {
        size = len_ - pos_;
        return buffer_.data() + pos_;
    }
    void Skip(std::size_t n) { pos_ += n; }
    // Skip() of buffered bytes that end in a line feed and hold no Ctrl-Z,
    // counted as one line read, as ReadLine would count it.
    void SkipLine(std::size_t n) {
        pos_ += n;
        ++lines_read_;
    }

    // Reads one line, without its line feed, into `line`.  False at the end
    // of the text when nothing was read.
    bool ReadLine(std::string& line);
    // ReadLine as a view: straight into the buffer when the whole line lies
    // there free of CR and Ctrl-Z, else read into `spare`.  The view holds
    // until the next read.
    bool ReadLine(std::string_view& line, std::string& spare);
    // The number of lines ReadLine gave since the file was opened: the
    // number of the last one, however many readers took turns.
    long LinesRead() const { return lines_read_; }

    // With a limit set, a line (the bytes between two line feeds) longer
    // than `bytes` ends the text there and LineTooLong() tells it, so that an
    // endless device or a hostile file cannot make a reader hold it all.
    // 0, the default, sets no limit.
    void SetLineLimit(std::size_t bytes) { line_limit_ = bytes; }
    bool LineTooLong() const { return too_long_; }
    // The number of the line that was too long, counting from 1.
    long TooLongLine() const { return line_feeds_ + 1; }

    // True when reading stopped because of a read error rather than the end
    // of the file; errno of the failure in ReadError().
    bool Failed() const { return read_error_ != 0; }
    int ReadError() const { return read_error_; }

    // Bytes of the file taken so far (a CR LF counts two), for the column
    // of a position: it costs nothing until asked for.
    std::size_t Offset() const { return consumed_ + pos_; }
    // The offset just after the last line feed taken (0 before the first):
    // the start of the current line, found only when asked for.
    std::size_t LineStart() const;

private:
    bool Fill();
    // The end of the plain bytes (not LF, CR or Ctrl-Z) buffered from pos_.
    std::size_t PlainEnd() const;

    std::FILE* stream_ = nullptr;
    std::vector<unsigned char> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::size_t consumed_ = 0;  // bytes of the buffers before the current one
    std::size_t earlier_line_start_ = 0;  // LineStart() as of the buffers before
    // LineStart() searches only the part of the buffer it has not searched:
    // up to searched_ it found the line start found_.
    mutable std::size_t searched_ = 0;
    mutable std::size_t found_ = 0;
    bool ended_ = false;
    bool in_memory_ = false;  // the whole text is in buffer_
    int read_error_ = 0;
    std::size_t line_limit_ = 0;
    std::size_t since_line_feed_ = 0;  // bytes read since the last line feed
    long line_feeds_ = 0;              // counted only while a limit is set
    long lines_read_ = 0;              // lines ReadLine gave
    bool too_long_ = false;
};

}  // namespace common
