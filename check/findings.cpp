/*
 * Keeps every reported diagnostic in arrival order and tallies errors and warnings as they come.
 * The free functions turn a diagnostic into a text line or JSON, both taking the severity word
 * from SeverityName.
 */
#include "check/findings.h"

namespace check {

void Findings::Report(const common::Diagnostic& diagnostic) {
    all_.push_back(diagnostic);
    // Only an exact match of the stored copy's file name is replaced; an empty from_ switches
    // renaming off.
    if (!from_.empty() && all_.back().file == from_) all_.back().file = to_;
    if (diagnostic.severity == common::Severity::kError) ++errors_;
    if (diagnostic.severity == common::Severity::kWarning) ++warnings_;
}

const char* SeverityName(common::Severity severity) {
    switch (severity) {
        case common::Severity::kError: return "error";
        case common::Severity::kWarning: return "warning";
        default: return "note";
    }
}

std::string FormatText(const common::Diagnostic& d) {
    std::string text = d.file;
    if (d.line > 0) {
        text += ':' + std::to_string(d.line);
        if (d.column > 0) text += ':' + std::to_string(d.column);
    }
    text += ": ";
    text += SeverityName(d.severity);
    text += ": ";
    text += d.message;
    return text;
}

nlohmann::json ToJson(const common::Diagnostic& d) {
    return {{"file", d.file},         {"line", d.line}, {"column", d.column},
            {"severity", SeverityName(d.severity)}, {"code", d.code}, {"message", d.message}};
}

nlohmann::json ToJson(const std::vector<common::Diagnostic>& all) {
    // Made an array explicitly, so that no findings give [] and not null.
    nlohmann::json array = nlohmann::json::array();
    for (const common::Diagnostic& d : all) array.push_back(ToJson(d));
    return array;
}

}  // namespace check
