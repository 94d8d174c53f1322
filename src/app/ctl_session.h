#pragma once
// quillmootctl's connection to the service: the control client, waited on.
// A command-line tool may wait where the service's threads never would.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/control_client.h"

namespace qm::ctl {

// Exit statuses: done, refused or failed, usage, no server at the socket.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoServer = 3;

class CtlSession final : public OperatorObserver {
public:
    CtlSession();
    // Connects and subscribes to the events (the errors the service reports
    // for our calls come that way); with `history`, the log lines it kept
    // first. Nothing on success, else the exit status (the reason printed).
    std::optional<int> Open(const std::filesystem::path& path, bool history);

    OperatorBoundary& Service() { return client_; }

    // Calls `ask` and waits for its answer. Nothing when the service
    // reported an error meanwhile or the connection was lost (see Failed).
    template <typename T>
    std::optional<T> Ask(const std::function<void(OperatorBoundary::Answer<T>)>& ask) {
        auto result = std::make_shared<std::optional<T>>();
        ask([this, result](T value) {
            const std::lock_guard lock(mutex_);
            *result = std::move(value);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return result->has_value() || FailedLocked(); });
        if (FailedLocked()) return std::nullopt;
        return std::move(*result);
    }
    // Waits until the service has carried out every call made so far;
    // false when it failed to (see Failed).
    bool Settle();
    // Waits until the connection is lost.
    void WaitForLoss();

    // The errors the service reported, and whether the connection was lost.
    bool Failed() const {
        const std::lock_guard lock(mutex_);
        return FailedLocked();
    }
    // Prints why the command failed to standard error; the exit status.
    int ReportFailure();

    // The log lines that came, handed out and forgotten.
    std::vector<std::string> TakeLogLines();
    // From now on each new log line goes to `print` (on the client's thread).
    void FollowLog(std::function<void(const std::string&)> print);

    // OperatorObserver
    void LogLineAdded(const std::string& line, LogLevel level) override;
    void OperatorError(const std::string& message) override;
    void OnlineUsersChanged(const OnlineUserChange&) override {}
    void ListeningChanged(bool) override {}
    void LinkLogLineAdded(const std::string&, LogLevel) override {}
    void LinkStateChanged(LinkState) override {}
    void BansChanged(const std::vector<std::string>&) override {}

private:
    void Lost();
    bool FailedLocked() const { return lost_ || !errors_.empty(); }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> errors_;
    bool lost_ = false;
    std::vector<std::string> logLines_;
    std::function<void(const std::string&)> follow_;
    // Last: it goes first, and its thread with it, before what it reports to.
    control::ControlClient client_;
};

}  // namespace qm::ctl
