// OBJ import: an OBJ file with the material library beside it, split from
// the input at a line "@@@ mtl": both read to a scene or to an error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "convert/convert.h"
#include "fuzz/fuzz_util.h"

namespace {

class Ignore : public common::Diagnostics {
public:
    void Report(const common::Diagnostic&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Scratch();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t split = text.find("\n@@@ mtl\n");
    fuzz::WriteFile("in.obj", text.substr(0, split));
    fuzz::WriteFile("in.mtl", split == std::string_view::npos ? "" : text.substr(split + 9));
    Ignore sink;
    std::string error;
    convert::ReadObj("in.obj", &sink, error);
    return 0;
}
