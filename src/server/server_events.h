#pragma once
// What the chat server tells whoever runs it: the log as it grows, the
// online users as they come, change nickname and go, listening, errors for
// the operator, and the ban list after a change. Raised on the loop thread.
#include <string>
#include <vector>

#include "storage/log_level.h"

namespace qm {

class ServerEvents {
public:
    virtual ~ServerEvents() = default;
    // A line was added to the server log, as it stands there.
    virtual void LogLineAdded(const std::string& line, LogLevel level) = 0;
    // A user logged in, changed nickname, or left (every entry of that nickname).
    virtual void UserArrived(const std::string& nick) = 0;
    virtual void UserRenamed(const std::string& oldNick, const std::string& newNick) = 0;
    virtual void UserLeft(const std::string& nick) = 0;
    // Listening started (true) or stopped (false).
    virtual void ListeningChanged(bool listening) = 0;
    // An error to show to the operator, such as "Cannot open file help.txt".
    virtual void OperatorError(const std::string& message) = 0;
    // The ban list changed (an operator's edit, /ban, the admin's Ban): all of it.
    virtual void BansChanged(const std::vector<std::string>& bans) = 0;
};

}  // namespace qm
