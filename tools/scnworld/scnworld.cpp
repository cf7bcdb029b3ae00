/*
 * Builds the command line, lets each subcommand register itself, and runs the one chosen. Parsing
 * and working are separate steps: the subcommand callbacks only store a function in the context,
 * and Run calls it after the parse has succeeded. Main wraps this to turn exhausted memory into an
 * exit status.
 */
#include "tools/scnworld/scnworld.h"

#include <cstdio>
#include <new>
#include <string>

#include "common/version.h"

namespace scnworld {

namespace {

// `scnworld help [SUBCOMMAND]`: the help of the program or of one subcommand.
void AddHelpCommand(CLI::App& app, Context& context) {
    CLI::App* help = app.add_subcommand("help", "Show the help of scnworld or of one subcommand");
    auto name = std::make_shared<std::string>();
    help->add_option("subcommand", *name, "The subcommand to describe");
    // Refers to the app and context by reference; both are locals of Run and still alive when the
    // stored function is called.
    help->callback([&app, &context, help, name] {
        context.run = [&app, help, name]() -> int {
            if (name->empty()) {
                std::fputs(app.help().c_str(), stdout);
                return kOk;
            }
            // The filter lets every subcommand through; called without one, get_subcommands lists
            // only those that were parsed.
            for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
                // The help command leaves itself out, so "scnworld help help" ends in the message
                // below.
                if (sub != help && sub->get_name() == *name) {
                    std::fputs(sub->help().c_str(), stdout);
                    return kOk;
                }
            }
            std::fprintf(stderr, "scnworld: no subcommand '%s'; see 'scnworld --help'\n", name->c_str());
            return kFailure;
        };
    });
}

}  // namespace

int Run(int argc, char** argv) {
    CLI::App app{"Check, describe, render and convert SCN scenes and WLD worlds."};
    app.name("scnworld");
    app.set_version_flag("--version", std::string("scnworld ") + common::kVersion);
    app.require_subcommand(1);
    app.fallthrough(false);

    Context context;
    AddHelpCommand(app, context);
    AddCheckCommand(app, context);
    AddInfoCommand(app, context);
    AddRenderCommand(app, context);
    AddConvertCommand(app, context);

    // The help and version exceptions derive from ParseError, so they have to be caught before it.
    // For real parse errors exit prints the message, but the library's own code is replaced by
    // kFailure.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kFailure;
    }
    // Calling an empty std::function would throw.
    if (!context.run) return kFailure;
    return context.run();
}

int Main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Sends out what was already printed before the error message appears.
        std::fflush(stdout);
        std::fputs("scnworld: out of memory\n", stderr);
        return kFailure;
    }
}

}  // namespace scnworld
