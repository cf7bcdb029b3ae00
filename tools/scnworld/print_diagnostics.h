// The findings of a subcommand's readers and writers, one line each on
// standard error: "scnworld: file:line:column: kind: what".
#pragma once

#include <cstdio>
#include <string>

#include "common/diagnostics.h"

namespace scnworld {

class PrintDiagnostics : public common::Diagnostics {
public:
    void Report(const common::Diagnostic& d) override {
        std::string where = d.file;
        if (d.line > 0) where.append(":").append(std::to_string(d.line));
        if (d.line > 0 && d.column > 0) where.append(":").append(std::to_string(d.column));
        const char* kind = d.severity == common::Severity::kError     ? "error"
                           : d.severity == common::Severity::kWarning ? "warning"
                                                                      : "note";
        std::fprintf(stderr, "scnworld: %s: %s: %s\n", where.c_str(), kind, d.message.c_str());
    }
};

}  // namespace scnworld
