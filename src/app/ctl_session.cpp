/*
 * Blocks the command-line tool's thread on a control client that reports on its own thread.
 * Errors, log lines and connection loss arrive under one mutex and wake every waiter through one
 * condition variable, while the tool waits in Ask, Settle or WaitForLoss. Open must come first;
 * ReportFailure later prints what has collected.
 */
#include "app/ctl_session.h"

#include <iostream>

namespace qm::ctl {

// The client reports to this object and calls Lost on disconnection; it is built after the fields
// it writes into because it is declared last.
CtlSession::CtlSession() : client_(*this, [this] { Lost(); }) {}

std::optional<int> CtlSession::Open(const std::filesystem::path& path, bool history) {
    if (const auto failure = client_.ConnectAndWait(path)) {
        std::cerr << "quillmootctl: " << failure->message << std::endl;
        // No server at the socket gives exit status 3; any other connection failure gives 1.
        return failure->kind == control::ConnectFailure::Kind::kNoServer ? kExitNoServer : kExitFailed;
    }
    client_.Subscribe(history, nullptr);
    // The ping's round trip ensures the subscription, and any history it asked for, has been
    // handled.
    if (!Settle()) return ReportFailure();
    return std::nullopt;
}

bool CtlSession::Settle() {
    // The answer arrives only when the ping comes back, after the calls posted before it.
    return Ask<bool>([this](OperatorBoundary::Answer<bool> answer) {
               client_.Ping([answer] { answer(true); });
           })
        .has_value();
}

void CtlSession::WaitForLoss() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return lost_; });
}

int CtlSession::ReportFailure() {
    // What the service reported comes before its answer; a round trip makes
    // sure nothing of it is still on the way.
    if (!Failed()) Settle();
    const std::lock_guard lock(mutex_);
    for (const auto& error : errors_) std::cerr << "quillmootctl: " << error << std::endl;
    if (errors_.empty())
        std::cerr << "quillmootctl: "
                  << (lost_ ? "The connection to the server was lost." : "The server could not carry it out.")
                  << std::endl;
    return kExitFailed;
}

std::vector<std::string> CtlSession::TakeLogLines() {
    const std::lock_guard lock(mutex_);
    return std::exchange(logLines_, {});
}

void CtlSession::FollowLog(std::function<void(const std::string&)> print) {
    const std::lock_guard lock(mutex_);
    follow_ = std::move(print);
}

void CtlSession::LogLineAdded(const std::string& line, LogLevel) {
    const std::lock_guard lock(mutex_);
    // While following, each line is printed under the lock on the client's thread and is not kept.
    if (follow_)
        follow_(line);
    else
        logLines_.push_back(line);
}

void CtlSession::OperatorError(const std::string& message) {
    const std::lock_guard lock(mutex_);
    errors_.push_back(message);
    changed_.notify_all();
}

void CtlSession::Lost() {
    const std::lock_guard lock(mutex_);
    lost_ = true;
    changed_.notify_all();
}

}  // namespace qm::ctl
