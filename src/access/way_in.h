#pragma once
// A way into the chat: what a connection accepted on its port becomes. The
// listener knows only the way; the way knows only how to turn a socket
// into a terminal session, at once (telnet, SSH) or once its own
// preliminaries are done (the web page's requests before its WebSocket).
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string_view>

#include "terminal/terminal_session.h"

namespace qm {

class OutputScheduler;

// Takes a new session, not started yet, of the client at `client` (the
// peer, or whom a trusted proxy names).
using AdmitSession =
    std::function<void(std::shared_ptr<TerminalSession> session, const boost::asio::ip::tcp::endpoint& client)>;

class WayIn {
public:
    virtual ~WayIn() = default;
    // "telnet", "tls", "ssh", "web": the label of its sessions and listeners in the log.
    virtual std::string_view Label() const = 0;
    // Turns an accepted connection into a session for `admit`; a connection
    // that never becomes one (a page fetched, a peer gone) is never admitted.
    virtual void Accept(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket, AdmitSession admit) = 0;
};

// A way whose every connection is a session from the start.
class SessionWay : public WayIn {
public:
    void Accept(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket, AdmitSession admit) final {
        boost::system::error_code ec;
        const auto peer = socket.remote_endpoint(ec);
        if (ec) return;  // the peer is already gone
        admit(Open(scheduler, std::move(socket)), peer);
    }
    // A session on an accepted connection, not started yet.
    virtual std::shared_ptr<TerminalSession> Open(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket) = 0;
};

}  // namespace qm
