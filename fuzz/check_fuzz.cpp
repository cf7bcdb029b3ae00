// scnworld check: the first byte chooses the kind (s scene, w world, p PLG,
// f FIG), the rest is the file.  Every finding with a position lies inside
// the file: its line exists and its column is at most one past the line's
// end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "common/diagnostics.h"
#include "fuzz/fuzz_util.h"

namespace {

class Collect : public common::Diagnostics {
public:
    void Report(const common::Diagnostic& d) override { found.push_back(d); }
    std::vector<common::Diagnostic> found;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Scratch();
    if (size == 0) return 0;
    check::FileKind kind;
    std::string name;
    switch (data[0] % 4) {
        case 0: kind = check::FileKind::kScn; name = "in.scn"; break;
        case 1: kind = check::FileKind::kWld; name = "in.wld"; break;
        case 2: kind = check::FileKind::kPlg; name = "in.plg"; break;
        default: kind = check::FileKind::kFig; name = "in.fig"; break;
    }
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzz::WriteFile(name, text);
    // Line lengths, counting lines as the line feeds end them.
    std::vector<std::size_t> lengths{0};
    for (char c : text) {
        if (c == '\n') lengths.push_back(0);
        else ++lengths.back();
    }
    Collect sink;
    std::string error;
    check::CheckFile(name, kind, sink, error);
    for (const common::Diagnostic& d : sink.found) {
        if (d.file != name || d.line == 0) continue;
        if (d.line < 0 || static_cast<std::size_t>(d.line) > lengths.size()) {
            std::fprintf(stderr, "line %ld of %zu: %s\n", d.line, lengths.size(), d.message.c_str());
            fuzz::Broken("a finding on a line the file does not have");
        }
        const std::size_t length = lengths[static_cast<std::size_t>(d.line) - 1];
        if (d.column < 0 || static_cast<std::size_t>(d.column) > length + 1) {
            std::fprintf(stderr, "line %ld column %ld of %zu: %s\n", d.line, d.column, length,
                         d.message.c_str());
            fuzz::Broken("a finding past the end of its line");
        }
    }
    return 0;
}
