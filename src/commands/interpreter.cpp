/*
 * Decides where one received line goes. A client whose departure is announced gets nothing.
 * Otherwise a pending dialogue step (nickname, login password, nick-change password) takes the
 * line first. Then a matching command row runs if the client's role allows it. Any other line
 * starting with "/" is refused, and the rest goes to ordinary routing.
 */
#include "commands/interpreter.h"

#include "commands/dispatch_table.h"
#include "commands/login.h"
#include "commands/routing.h"

namespace qm {

void ProcessData(ChatState& state, TTcpSrvClient& client, std::string_view line) {
    // Its departure has been announced already (/quit, /kill).
    if (client.DepartureAnnounced) return;
    // The dialogue flags come before command lookup, so a password that begins with "/" is checked
    // as a password and never run as a command.
    if (client.AwaitingNick) {
        HandleNicknameLine(state, client, line);
    } else if (client.AwaitingLoginPassword) {
        HandleLoginPassword(state, client, line);
    } else if (client.AwaitingNickPassword) {
        HandleNickChangePassword(state, client, line);
    } else if (const CommandRow* row = FindCommand(line)) {
        if (HasRole(client, row->role)) {
            row->handler(state, client, CommandArgument(*row, line));
        } else {
            // Exactly like a line that matches no command; the attempt is logged.
            Reply(state, client, " No such command.\r\n");
            // The row's refusal text follows the nickname straight after it, so it supplies its
            // own leading space.
            state.log.Add(client.PeerAddr + ": " + client.Nick() + std::string(row->refusal), LogLevel::kNotice);
        }
    } else if (!line.empty() && line.front() == '/') {
        Reply(state, client, " No such command.\r\n");
    } else {
        RouteOrdinaryLine(state, client, line);
    }
}

}  // namespace qm
