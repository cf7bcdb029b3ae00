// One interface through which every reader reports what it finds: errors,
// warnings and notes with their file, line and column.  The classic
// programs pass no listener, and a reader then spends nothing on reports:
// it checks the pointer before it formats anything.
#pragma once

#include <string>

namespace common {

enum class Severity { kError, kWarning, kNote };

// Lines and columns count from 1; 0 means the position is not known.
struct Diagnostic {
    Severity severity = Severity::kWarning;
    std::string file;
    long line = 0;
    long column = 0;
    std::string code;     // a short stable name, e.g. "unknown-tag"
    std::string message;  // the text, with the offending word quoted
};

class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    virtual void Report(const Diagnostic& diagnostic) = 0;
};

// Gives the report to `sink` when there is one.
inline void Report(Diagnostics* sink, const Diagnostic& diagnostic) {
    if (sink != nullptr) sink->Report(diagnostic);
}

}  // namespace common
