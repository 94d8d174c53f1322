// quillmootctl: the running service's operator actions from a shell, over
// its control socket. Readable output by default, JSON lines with --json;
// exit status 0 done, 1 refused or failed, 2 usage, 3 no server at the socket.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>

#include "app/ctl_commands.h"
#include "app/ctl_session.h"

namespace {

constexpr const char* kProgram = "quillmootctl";
constexpr const char* kDefaultControl = "/run/quillmoot/control";

}  // namespace

int main(int argc, char** argv) {
    using namespace qm::ctl;
    // A reader that went away (a pipe into head) ends the program quietly.
    std::signal(SIGPIPE, SIG_DFL);

    CLI::App app("Operate the running Quillmoot service over its control socket.", kProgram);
    std::string control = kDefaultControl;
    CtlArguments arguments;
    // Options count before or after the command.
    app.fallthrough();
    app.add_option("--control", control, "The service's control socket")->capture_default_str();
    app.add_flag("--json", arguments.json, "Print JSON instead of readable text");
    app.set_version_flag("--version", std::string(kProgram) + " " + QM_VERSION);
    app.require_subcommand(1, 1);
    const CtlCommand* chosen = nullptr;
    for (const CtlCommand& command : Commands()) {
        CLI::App* sub = app.add_subcommand(command.name, command.summary);
        command.define(*sub, arguments);
        sub->callback([&chosen, &command] { chosen = &command; });
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        std::cerr << kProgram << ": " << error.what() << "\nTry '" << kProgram << " --help' for more information."
                  << std::endl;
        return kExitUsage;
    }

    CtlSession session;
    if (const auto failed = session.Open(control, chosen->history)) return *failed;
    return chosen->run(session, arguments);
}
