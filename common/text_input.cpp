#include "common/text_input.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace common {

bool TextInput::Open(const std::string& path) {
    Close();
    stream_ = std::fopen(path.c_str(), "rb");
    if (!stream_) return false;
    buffer_.resize(1 << 16);
    pos_ = len_ = consumed_ = earlier_line_start_ = searched_ = found_ = 0;
    ended_ = false;
    read_error_ = 0;
    since_line_feed_ = 0;
    line_feeds_ = 0;
    lines_read_ = 0;
    too_long_ = false;
    return true;
}

void TextInput::OpenText(const std::string& text) {
    Close();
    buffer_.assign(text.begin(), text.end());
    pos_ = 0;
    len_ = buffer_.size();
    in_memory_ = true;
    ended_ = false;
    read_error_ = 0;
    since_line_feed_ = 0;
    line_feeds_ = 0;
    lines_read_ = 0;
    too_long_ = false;
}

void TextInput::Close() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    in_memory_ = false;
    pos_ = len_ = 0;
    ended_ = false;
}

std::size_t TextInput::LineStart() const {
    if (searched_ == 0 || searched_ > pos_) {  // a buffer not searched yet
        searched_ = 0;
        found_ = earlier_line_start_;
    }
    const unsigned char* from = buffer_.data() + searched_;
    if (const void* last = pos_ > searched_ ? ::memrchr(from, '\n', pos_ - searched_) : nullptr)
        found_ = consumed_ + static_cast<std::size_t>(static_cast<const unsigned char*>(last) - buffer_.data()) + 1;
    searched_ = pos_;
    return found_;
}

bool TextInput::Fill() {
    if (!stream_ || ended_) return false;
    if (const void* last = len_ ? ::memrchr(buffer_.data(), '\n', len_) : nullptr)
        earlier_line_start_ = consumed_ + static_cast<std::size_t>(static_cast<const unsigned char*>(last) -
                                                                   buffer_.data()) + 1;
    consumed_ += len_;
    searched_ = 0;
    len_ = std::fread(buffer_.data(), 1, buffer_.size(), stream_);
    pos_ = 0;
    // The error is taken when it happens, with its own errno, even when the
    // read before it gave bytes: those are still handed out, and the text
    // ends after them.
    if (std::ferror(stream_)) {
        if (read_error_ == 0) read_error_ = errno ? errno : EIO;
        ended_ = true;
    }
    if (len_ == 0) {
        ended_ = true;
        return false;
    }
    if (line_limit_ != 0) {
        // The check runs once per buffer, so reading a character costs
        // nothing more.
        const unsigned char* data = buffer_.data();
        const void* last = ::memrchr(data, '\n', len_);
        if (last) {
            line_feeds_ += CountLineFeeds(data, len_);
            since_line_feed_ = len_ - 1 - static_cast<std::size_t>(
                static_cast<const unsigned char*>(last) - data);
        } else {
            since_line_feed_ += len_;
        }
        if (since_line_feed_ > line_limit_) {
            too_long_ = true;
            ended_ = true;
            pos_ = len_ = 0;
            return false;
        }
    }
    return true;
}

std::size_t TextInput::PlainEnd() const {
    // Every byte above Ctrl-Z is plain: eight at a time, the lowest mark
    // of a word being its first byte at or below Ctrl-Z (a mark above it
    // may be false, from the borrow), then one by one.
    std::size_t end = pos_;
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    while (end + 8 <= len_) {
        std::uint64_t word;
        std::memcpy(&word, buffer_.data() + end, sizeof word);
        const std::uint64_t marks = (word - kOnes * 0x1B) & ~word & kHighs;
        if (marks == 0) {
            end += 8;
            continue;
        }
        if constexpr (std::endian::native != std::endian::little) break;
        end += static_cast<std::size_t>(std::countr_zero(marks) >> 3);
        const unsigned char c = buffer_[end];
        if (c == '\n' || c == 0x0D || c == 0x1A) return end;
        ++end;
    }
    while (end < len_) {
        const unsigned char c = buffer_[end];
        if (c <= 0x1A && (c == '\n' || c == 0x0D || c == 0x1A)) break;
        ++end;
    }
    return end;
}

bool TextInput::ReadLine(std::string_view& line, std::string& spare) {
    const std::size_t end = PlainEnd();
    if (end < len_ && buffer_[end] == '\n') {
        line = std::string_view(reinterpret_cast<const char*>(buffer_.data() + pos_), end - pos_);
        pos_ = end + 1;
        ++lines_read_;
        return true;
    }
    const bool any = ReadLine(spare);
    line = spare;
    return any;
}

bool TextInput::ReadLine(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        // The plain bytes of the line that lie in the buffer, in one piece;
        // Get() takes the line feed, CR and Ctrl-Z.
        const std::size_t end = PlainEnd();
        if (end > pos_) {
            line.append(reinterpret_cast<const char*>(buffer_.data() + pos_), end - pos_);
            pos_ = end;
            any = true;
        }
        int c = Get();
        if (c < 0) {
            if (any) ++lines_read_;
            return any;
        }
        if (c == '\n') {
            ++lines_read_;
            return true;
        }
        line.push_back(static_cast<char>(c));
        any = true;
    }
}

}  // namespace common
