#pragma once
// The control socket: the operator boundary served to other processes (the
// console attached to the service, quillmootctl, a script through socat) on
// a Unix domain socket, as JSON lines. Access is the socket file's own
// permission, 0660: the service's user and group.
//
// It runs on a thread of its own. Calls go to the core as any front end's
// do, and their answers and the core's events come back to this thread, so
// a slow or stalled control client never holds the chat up: one that stops
// reading is dropped once its unsent output passes a bound.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/operator_boundary.h"
#include "net/backoff.h"

namespace qm::control {

// The socket could not be made; the text says why.
class ControlSocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ControlConnection;

class ControlServer final : public OperatorObserver {
public:
    // This many of the newest log lines go to a client when it subscribes.
    static constexpr std::size_t kLogLinesKept = 5000;
    // A client whose unsent output passes this is dropped.
    static constexpr std::size_t kMaxUnsent = 8 << 20;

    // Makes the socket at `path` (a stale socket file there is replaced; a
    // live one is an error). Throws ControlSocketError. The events it hears
    // from now on are kept for the clients to come.
    explicit ControlServer(std::filesystem::path path);
    // Closes every connection and removes the socket file. The core must
    // have stopped first (its answers and events come to this object) and
    // must still be there: a connection accepted or a request read until
    // this thread ends still calls it.
    ~ControlServer() override;

    // Serves `core` from now on, from a thread of its own.
    void Serve(OperatorBoundary& core);
    const std::filesystem::path& Path() const { return path_; }
    // Accepts that failed (out of descriptors, say) since the start.
    std::uint64_t FailedAccepts() const { return failedAccepts_; }
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // OperatorObserver: raised on the core's thread, carried to this one.
    void LogLineAdded(const std::string& line, LogLevel level) override;
    void OnlineUsersChanged(const OnlineUserChange& change) override;
    void ListeningChanged(bool listening) override;
    void OperatorError(const std::string& message) override;
    void LinkLogLineAdded(const std::string& line, LogLevel level) override;
    void LinkStateChanged(LinkState state) override;
    void BansChanged(const std::vector<std::string>& bans) override;

private:
    friend class ControlConnection;

    void Accept();
    // Sends an event line to every subscribed client (on this thread).
    void Broadcast(std::string line);
    void Post(std::function<void()> work);
    void Forget(const ControlConnection* connection);

    OperatorBoundary* core_ = nullptr;
    const std::filesystem::path path_;
    boost::asio::io_context io_{1};
    boost::asio::local::stream_protocol::acceptor acceptor_;
    // The wait before accepting again after a failed accept.
    boost::asio::steady_timer retry_;
    Backoff backoff_{std::chrono::milliseconds(100), std::chrono::milliseconds(5000)};
    std::vector<std::shared_ptr<ControlConnection>> connections_;
    std::deque<std::string> logLines_;
    std::uint64_t nextConnection_ = 1;
    std::atomic<std::uint64_t> failedAccepts_{0};
    std::thread thread_;
};

}  // namespace qm::control
