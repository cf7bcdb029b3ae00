// scnworld check: not built yet.
#include <cstdio>

#include "tools/scnworld/scnworld.h"

namespace scnworld {

void AddCheckCommand(CLI::App& app, Context& context) {
    CLI::App* sub = app.add_subcommand("check", "(not built yet)");
    sub->allow_extras();
    sub->callback([&context] {
        context.run = [] {
            std::fputs("scnworld: 'check' is not built yet\n", stderr);
            return static_cast<int>(kFailure);
        };
    });
}

}  // namespace scnworld
