// scnworld info: not built yet.
#include <cstdio>

#include "tools/scnworld/scnworld.h"

namespace scnworld {

void AddInfoCommand(CLI::App& app, Context& context) {
    CLI::App* sub = app.add_subcommand("info", "(not built yet)");
    sub->allow_extras();
    sub->callback([&context] {
        context.run = [] {
            std::fputs("scnworld: 'info' is not built yet\n", stderr);
            return static_cast<int>(kFailure);
        };
    });
}

}  // namespace scnworld
