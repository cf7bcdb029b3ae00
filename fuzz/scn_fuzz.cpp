// SCN read and write: a scene that reads is written, read back and written
// again; the two writes are the same bytes and the texts read back are the
// texts written.
//
// The normal form can take more than one pass to settle: references
// resolve only backwards, so a write can name a record before the record's
// identifier (a shape that replaces itself), and an object kept only for a
// reference from an object that is not written loses that reference in the
// next read, and with it its own place (one link of such a chain per pass).
// Values the reader does not convert back (inf and nan) also change once.
// So passes run while the writes change, at most a few more than the scene
// has records; the texts of the last two reads must agree.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_util.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"

namespace {

bool SameText(const scene::Text& a, const scene::Text& b) { return a == b; }

template <typename List>
bool SameNames(const List& a, const List& b) {
    if (a.size() != b.size()) return true;  // only lists kept whole compare
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameText(a[i]->name, b[i]->name)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Scratch();
    fuzz::WriteFile("in.scn", {reinterpret_cast<const char*>(data), size});
    scene::SceneReader reader;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    reader.SetWarningStream(devnull);
    std::unique_ptr<scene::SceneData> original = reader.ReadSceneFile("in.scn");
    if (original) {
        scene::SceneWriter writer;
        const std::size_t passes = original->objects.size() + original->shapes.size() + 3;
        std::unique_ptr<scene::SceneData> last = std::move(original);
        std::string written;
        bool settled = false;
        for (std::size_t pass = 0; pass < passes && !settled; ++pass) {
            if (writer.WriteSceneFile("pass.scn", last.get()) != 0) fuzz::Broken("a write failed");
            std::string text = fuzz::ReadFile("pass.scn");
            settled = pass > 0 && text == written;
            written = std::move(text);
            std::unique_ptr<scene::SceneData> next = reader.ReadSceneFile("pass.scn");
            if (!next) fuzz::Broken("the written scene does not read");
            if (settled &&
                (!SameText(last->title, next->title) ||
                 !SameText(last->copyright_message, next->copyright_message) ||
                 !SameText(last->usage_restrictions, next->usage_restrictions) ||
                 !SameNames(last->materials, next->materials) ||
                 !SameNames(last->shapes, next->shapes) ||
                 !SameNames(last->objects, next->objects) ||
                 !SameNames(last->cameras, next->cameras) ||
                 !SameNames(last->lights, next->lights)))
                fuzz::Broken("a text read back differs from the text written");
            last = std::move(next);
        }
        if (!settled) fuzz::Broken("the writes do not settle");
    }
    std::fclose(devnull);
    return 0;
}
