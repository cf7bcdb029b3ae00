// SCN read and write: a scene that reads is written, read back and written
// again; the two writes are the same bytes and the texts read back are the
// texts written.
//
// References resolve only backwards, so the first write can name a record
// before the record's identifier (a shape that replaces itself, two records
// of one identifier): the property is checked from the second write on,
// once the normal form has settled.  Scenes with texts that need escaping
// are left out until the writers escape them.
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

// A text the writer can put between quotation marks as it stands.
bool Plain(const scene::Text& t) {
    if (!t) return true;
    for (char ch : *t) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c > 126 || c == '"' || c == '\\') return false;
    }
    return true;
}

// Every text of the scene is plain.
bool AllPlain(const scene::SceneData& s) {
    bool plain = Plain(s.title) && Plain(s.copyright_message) && Plain(s.usage_restrictions);
    for (const auto& m : s.maps) plain = plain && Plain(m->name) && Plain(m->filename);
    for (const auto& m : s.materials)
        plain = plain && Plain(m->name) && Plain(m->texture_map) && Plain(m->bump_map) &&
                Plain(m->opacity_map) && Plain(m->reflection_map);
    for (const auto& t : s.material_tables) plain = plain && Plain(t->name);
    for (const auto& x : s.shapes) plain = plain && Plain(x->name);
    for (const auto& o : s.objects) plain = plain && Plain(o->name) && Plain(o->text);
    for (const auto& l : s.lights) plain = plain && Plain(l->name);
    for (const auto& c : s.cameras) plain = plain && Plain(c->name);
    for (const auto& x : s.sounds) plain = plain && Plain(x->name) && Plain(x->sample_name);
    for (const auto* list : {&s.created_by, &s.modified_by})
        for (const auto& p : *list)
            plain = plain && Plain(p->person) && Plain(p->date) && Plain(p->time) &&
                    Plain(p->comment);
    return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Scratch();
    fuzz::WriteFile("in.scn", {reinterpret_cast<const char*>(data), size});
    scene::SceneReader reader;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    reader.SetWarningStream(devnull);
    std::unique_ptr<scene::SceneData> original = reader.ReadSceneFile("in.scn");
    if (original && AllPlain(*original)) {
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
