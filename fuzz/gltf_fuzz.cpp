// glTF import: a .gltf (JSON, when the input begins with "{") or a .glb
// file reads to a scene or to an error, without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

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
    const std::string name = size > 0 && data[0] == '{' ? "in.gltf" : "in.glb";
    fuzz::WriteFile(name, {reinterpret_cast<const char*>(data), size});
    Ignore sink;
    std::string error;
    convert::ReadGltf(name, &sink, error);
    return 0;
}
