// scnworld info: what each file holds, at a glance.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "check/info.h"
#include "tools/scnworld/input_file.h"
#include "tools/scnworld/scnworld.h"

namespace scnworld {

namespace {

// Describes each input in a summary, gathers the summaries as text or in a JSON array, and prints
// them in one go at the end. RunInfo keeps two kinds of trouble apart: an input that could not be
// described at all, and one that was described although its reader rejected it. AddInfoCommand
// shares the options with the callback, which defers RunInfo until parsing is over.
struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    bool quiet = false;
};

int RunInfo(const InfoOptions& options) {
    bool unread = false;
    nlohmann::json all = nlohmann::json::array();
    std::string text;
    const bool all_read = ReadEachInput(
        options.files, [&](const InputFile& input, check::FileKind kind, std::string& error) {
            check::Summary summary;
            // False here makes ReadEachInput report the reason and go on with the next file, which
            // then has no entry in the output.
            if (!check::Describe(input.Path(), kind, summary, error)) return false;
            summary.file = input.Name();
            // A rejected file still gets its summary; it only raises the exit status to 1.
            if (!summary.read) unread = true;
            if (options.json) all.push_back(check::SummaryJson(summary));
            else text += check::SummaryText(summary);
            return true;
        });
    // The worse outcome wins: a file that failed gives 2 even when another was merely rejected.
    const int status = !all_read ? kFailure : unread ? kFindings : kOk;
    if (!options.quiet) {
        // The array can only be dumped once complete. With no summaries it is still valid JSON, an
        // empty array.
        if (options.json)
            text = all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::fputs(text.c_str(), stdout);
    }
    // The flush brings out write errors that buffering has held back.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("scnworld: cannot write to standard output\n", stderr);
        return kFailure;
    }
    return status;
}

}  // namespace

void AddInfoCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* sub = app.add_subcommand("info", "Show what SCN, WLD, PLG and FIG files hold");
    sub->footer(
        "Counts of materials, material tables, shapes (vertices, facets, levels of\n"
        "detail), objects, lights, cameras and sounds; for a world also its bounding\n"
        "box and the files it names.  Exit status: 0 done, 1 a file that its reader\n"
        "rejects, 2 a usage error or a file that cannot be opened.");
    sub->add_option("files", options->files, "Files to describe ('-' for standard input)")
        ->required();
    sub->add_flag("--json", options->json, "Write the summaries as a JSON array");
    sub->add_flag("-q,--quiet", options->quiet, "Print nothing; only the exit status tells");
    sub->callback([&context, options] { context.run = [options] { return RunInfo(*options); }; });
}

}  // namespace scnworld
