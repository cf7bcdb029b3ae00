// FIG alone, with one PLG file beside it that the figure may name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text_input.h"
#include "fuzz/fuzz_util.h"
#include "world/fig_loader.h"
#include "world/plg_loader.h"
#include "world/world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // This runs for the first input alone. Scratch has to come before the first WriteFile because
    // it makes the temporary directory current; box.plg then stays there for later inputs.
    static const bool ready = [] {
        fuzz::Scratch();
        fuzz::WriteFile("box.plg", "box 4 1\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0x1100 4 0 1 2 3\n");
        return true;
    }();
    (void)ready;
    fuzz::WriteFile("in.fig", {reinterpret_cast<const char*>(data), size});
    world::BuildSineTable();
    world::World w;
    world::PlgLoader plg;
    world::FileLocator files;
    world::FigLoader fig(plg, files);
    fig.SetFigureScale(1.0f, 2.0f, 3.0f);
    common::TextInput in;
    if (!in.Open("in.fig")) fuzz::Broken("the FIG file was not written");
    const std::string name = "robot";
    // ReadFigure has to succeed whatever the input holds, even when the file is empty, since a
    // false result ends the run.
    if (!fig.ReadFigure(w, in, nullptr, &name)) fuzz::Broken("no root segment");
    world::UpdateSegments(w.segments);
    return 0;
}
