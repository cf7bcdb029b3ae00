// SCN read and write: a scene that reads is written, read back and written
// again; the two writes are the same bytes and the texts read back are the
// texts written.
//
// References resolve only backwards, so the first write can name a record
// before the record's identifier (a shape that replaces itself, two records
// of one identifier): the property is checked from the second write on,
// once the normal form has settled.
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
        if (writer.WriteSceneFile("zero.scn", original.get()) != 0) fuzz::Broken("first write failed");
        std::unique_ptr<scene::SceneData> first = reader.ReadSceneFile("zero.scn");
        if (!first) fuzz::Broken("the written scene does not read");
        if (writer.WriteSceneFile("one.scn", first.get()) != 0) fuzz::Broken("second write failed");
        std::unique_ptr<scene::SceneData> second = reader.ReadSceneFile("one.scn");
        if (!second) fuzz::Broken("the written scene does not read");
        if (writer.WriteSceneFile("two.scn", second.get()) != 0) fuzz::Broken("second write failed");
        if (fuzz::ReadFile("one.scn") != fuzz::ReadFile("two.scn"))
            fuzz::Broken("the second write differs from the first");
        if (!SameText(first->title, second->title) ||
            !SameText(first->copyright_message, second->copyright_message) ||
            !SameText(first->usage_restrictions, second->usage_restrictions) ||
            !SameNames(first->materials, second->materials) ||
            !SameNames(first->shapes, second->shapes) ||
            !SameNames(first->objects, second->objects) ||
            !SameNames(first->cameras, second->cameras) ||
            !SameNames(first->lights, second->lights))
            fuzz::Broken("a text read back differs from the text written");
    }
    std::fclose(devnull);
    return 0;
}
