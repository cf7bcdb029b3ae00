#include "common/text_input.h"

#include <cerrno>

namespace common {

bool TextInput::Open(const std::string& path) {
    Close();
    stream_ = std::fopen(path.c_str(), "rb");
    if (!stream_) return false;
    buffer_.resize(1 << 16);
    pos_ = len_ = 0;
    ended_ = false;
    read_error_ = 0;
    return true;
}

void TextInput::Close() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    pos_ = len_ = 0;
    ended_ = false;
}

bool TextInput::Fill() {
    if (!stream_ || ended_) return false;
    len_ = std::fread(buffer_.data(), 1, buffer_.size(), stream_);
    pos_ = 0;
    if (len_ == 0) {
        if (std::ferror(stream_)) read_error_ = errno ? errno : EIO;
        ended_ = true;
        return false;
    }
    return true;
}

bool TextInput::ReadLine(std::string& line) {
    line.clear();
    int c = Get();
    if (c < 0) return false;
    while (c >= 0 && c != '\n') {
        line.push_back(static_cast<char>(c));
        c = Get();
    }
    return true;
}

}  // namespace common
