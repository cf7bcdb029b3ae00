// The findings of a check run: every diagnostic the readers report, kept in
// order, counted by severity and written in the form compilers use or as
// JSON.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/diagnostics.h"

namespace check {

class Findings : public common::Diagnostics {
public:
    void Report(const common::Diagnostic& diagnostic) override;

    const std::vector<common::Diagnostic>& All() const { return all_; }
    std::size_t Errors() const { return errors_; }
    std::size_t Warnings() const { return warnings_; }

    // Reports under `name` what the readers report under `path` (the
    // temporary copy of standard input is shown as "<stdin>").
    void Rename(const std::string& path, const std::string& name) {
        from_ = path;
        to_ = name;
    }

private:
    std::vector<common::Diagnostic> all_;
    std::size_t errors_ = 0;
    std::size_t warnings_ = 0;
    std::string from_, to_;
};

// "error", "warning" or "note".
const char* SeverityName(common::Severity severity);

// "file:line:column: severity: message"; the line and column are left out
// when they are not known (0).
std::string FormatText(const common::Diagnostic& d);

// {"file", "line", "column", "severity", "code", "message"}.
nlohmann::json ToJson(const common::Diagnostic& d);
nlohmann::json ToJson(const std::vector<common::Diagnostic>& all);

}  // namespace check
