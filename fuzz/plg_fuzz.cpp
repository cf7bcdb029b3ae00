// PLG alone: every object of the file is read, each bounded by the file.
#include <cstddef>
#include <cstdint>

#include "common/text_input.h"
#include "fuzz/fuzz_util.h"
#include "world/plg_loader.h"
#include "world/world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Scratch();
    fuzz::WriteFile("in.plg", {reinterpret_cast<const char*>(data), size});
    world::World w;
    world::PlgLoader plg;
    plg.SetPlgTransform(2.0f, 0.5f, -1.0f, 10.0, 0.0, -3.0);
    common::TextInput in;
    if (!in.Open("in.plg")) fuzz::Broken("the PLG file was not written");
    // Each object takes at least one line, so the loop ends with the file.
    while (world::WorldObject* o = plg.ReadPlgObject(w, in)) {
        if (!o->reps) fuzz::Broken("an object without a representation");
        for (world::Representation* r = o->reps; r; r = r->next)
            if (r->vertex_count < 1 || r->vertices.size() != std::size_t(r->vertex_count))
                fuzz::Broken("a representation without its vertices");
    }
    return 0;
}
