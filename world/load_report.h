// Where the world loaders report what they find: a diagnostics listener and
// the stack of files being read, so that a finding in a file read on behalf
// of another (an include file, a PLG or FIG file) is followed by notes that
// name the statements which led there.
//
// Without a listener every loader skips its checks: Active() is false and
// nothing is formatted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"

namespace world {

class LoadReport {
public:
    explicit LoadReport(common::Diagnostics* sink = nullptr) : sink_(sink) {}

    bool Active() const { return sink_ != nullptr; }
    void SetSink(common::Diagnostics* sink) { sink_ = sink; }
    common::Diagnostics* Sink() const { return sink_; }

    // A file begins to be read; `why` is the note written at the place of
    // the enclosing file's current statement ("included from here").
    void Enter(const std::string& file, const char* why) {
        files_.push_back({file, 0, 0, why});
    }
    void Leave() {
        if (!files_.empty()) files_.pop_back();
    }
    // True while only the file given first is being read.
    bool AtTop() const { return files_.size() <= 1; }
    const std::string& File() const {
        static const std::string none;
        return files_.empty() ? none : files_.back().name;
    }

    // The statement being read in the current file; the notes of findings
    // in files it opens point here.
    void SetPlace(long line, long column) {
        if (!files_.empty()) {
            files_.back().line = line;
            files_.back().column = column;
        }
    }

    // A finding at a place of the current file, then one note for each
    // file that led to it, innermost first.
    void Report(common::Severity severity, long line, long column, const char* code,
                std::string message) {
        if (!sink_) return;
        common::Diagnostic d;
        d.severity = severity;
        d.file = File();
        d.line = line;
        d.column = column;
        d.code = code;
        d.message = std::move(message);
        sink_->Report(d);
        for (std::size_t i = files_.size(); i-- > 1;) {
            const Frame& outer = files_[i - 1];
            common::Diagnostic note;
            note.severity = common::Severity::kNote;
            note.file = outer.name;
            note.line = outer.line;
            note.column = outer.column;
            note.code = "opened-here";
            note.message = files_[i].why;
            sink_->Report(note);
        }
    }

    void Warn(long line, long column, const char* code, std::string message) {
        Report(common::Severity::kWarning, line, column, code, std::move(message));
    }

private:
    struct Frame {
        std::string name;
        long line;
        long column;
        const char* why;
    };
    common::Diagnostics* sink_;
    std::vector<Frame> files_;
};

// A word quoted for a message.
inline std::string Quoted(std::string_view word) {
    std::string q = "'";
    q += word;
    q += '\'';
    return q;
}

}  // namespace world
