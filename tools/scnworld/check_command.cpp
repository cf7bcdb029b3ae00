// scnworld check: reads each file with the readers of the classic programs
// and reports what they find, one line per finding, or as JSON.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/findings.h"
#include "tools/scnworld/input_file.h"
#include "tools/scnworld/scnworld.h"

namespace scnworld {

namespace {

// Collects what every named file yields into one set of findings and prints it once all inputs are
// read, as text lines or as a single JSON array. AddCheckCommand binds the flags to a CheckOptions
// held by a shared pointer; its callback only stores RunCheck in the context, so the work starts
// after the whole command line has been parsed.
struct CheckOptions {
    std::vector<std::string> files;
    bool json = false;
    bool strict = false;
    bool quiet = false;
};

int RunCheck(const CheckOptions& options) {
    check::Findings findings;
    // An input that fails does not stop the others, so the findings of the readable files are
    // still printed below.
    const bool all_read = ReadEachInput(
        options.files, [&](const InputFile& input, check::FileKind kind, std::string& error) {
            // Path and name differ for standard input, whose path is a temporary file; the name to
            // show has to be known for that path.
            findings.Rename(input.Path(), input.Name());
            return check::CheckFile(input.Path(), kind, findings, error);
        });
    const int status = all_read ? kOk : kFailure;
    // With --strict every warning is reported, and counts, as an error.
    std::vector<common::Diagnostic> all = findings.All();
    // Only this copy changes. The exit status further down counts errors and warnings alike, so it
    // is the same with or without --strict.
    if (options.strict) {
        for (common::Diagnostic& d : all)
            if (d.severity == common::Severity::kWarning) d.severity = common::Severity::kError;
    }
    if (!options.quiet) {
        if (options.json) {
            // File names and messages may hold bytes that are not valid UTF-8; the replace handler
            // substitutes them where the default one would throw.
            std::string text = check::ToJson(all)
                                   .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            std::fprintf(stdout, "%s\n", text.c_str());
        } else {
            for (const common::Diagnostic& d : all)
                std::fprintf(stdout, "%s\n", check::FormatText(d).c_str());
        }
    }
    // Output is buffered, so a full disk may show only at the flush; ferror catches a failure of
    // an earlier write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("scnworld: cannot write the findings to standard output\n", stderr);
        return kFailure;
    }
    // An unreadable file outranks findings: one missing file beside one with warnings gives 2, not
    // 1.
    if (status == kFailure) return kFailure;
    // Errors and warnings are findings; notes only say where they come from.
    if (findings.Errors() > 0 || findings.Warnings() > 0) return kFindings;
    return kOk;
}

}  // namespace

void AddCheckCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<CheckOptions>();
    CLI::App* sub = app.add_subcommand(
        "check", "Report the errors and warnings of SCN, WLD, PLG and FIG files");
    sub->footer(
        "Each finding is one line, file:line:column: error|warning|note: message.\n"
        "The kind of a file is told by its extension, else by its content; '-' reads\n"
        "standard input.  Exit status: 0 nothing found, 1 errors or warnings found,\n"
        "2 a usage error or a file that cannot be read.");
    sub->add_option("files", options->files, "Files to check ('-' for standard input)")
        ->required();
    sub->add_flag("--json", options->json, "Write the findings as a JSON array");
    sub->add_flag("--strict", options->strict, "Report every warning as an error");
    sub->add_flag("-q,--quiet", options->quiet, "Print nothing; only the exit status tells");
    sub->callback([&context, options] { context.run = [options] { return RunCheck(*options); }; });
}

}  // namespace scnworld
