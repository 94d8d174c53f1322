#pragma once
// quillmootctl's commands: each the operator boundary's calls that one
// console action makes, its output readable or as JSON.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/ctl_session.h"

namespace CLI {
class App;
}

namespace qm::ctl {

// What the command line gave a command.
struct CtlArguments {
    std::vector<std::string> words;  // the positional arguments
    bool follow = false;             // log -f
    int lines = 10;                  // log -n
    bool json = false;
};

struct CtlCommand {
    const char* name;
    const char* summary;
    // Adds the command's own arguments to its subcommand.
    void (*define)(CLI::App& command, CtlArguments& arguments);
    // Whether it wants the log lines the service kept.
    bool history;
    // Runs it on an open session; the exit status.
    int (*run)(CtlSession& session, const CtlArguments& arguments);
};

std::span<const CtlCommand> Commands();

// A text as the readable output shows it: backslash, CR, LF and tab as
// \\, \r, \n and \t. Unescape reads those four back, and leaves any other
// backslash as it stands.
std::string Escape(std::string_view text);
std::string Unescape(std::string_view text);

}  // namespace qm::ctl
