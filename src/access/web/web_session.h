#pragma once
// One browser's terminal: a WebSocket whose binary messages carry the
// session's bytes both ways, unchanged. The output of a loop round goes out
// as one message, with one write in flight at a time; reading pauses by not
// asking for the next message. A refusal before the upgrade (a ban, a full
// server) is answered as HTTP 503, with what the chat said as the body.
// `Stream` is the connection under the WebSocket: plain TCP, or TLS over it.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <string>

#include "access/web/web_pages.h"
#include "net/output_queue.h"
#include "net/output_scheduler.h"
#include "terminal/terminal_session.h"

namespace qm {

inline constexpr std::string_view kWebLabel = "web";

template <typename Stream>
class WebSession final : public TerminalSession,
                         public FlushTarget,
                         public std::enable_shared_from_this<WebSession<Stream>> {
public:
    // A peer that stops reading is dropped once this much output waits for it.
    static constexpr std::size_t kMaxPendingOutput = 1 << 20;
    // A bigger message from the page closes the connection.
    static constexpr std::size_t kMaxMessage = 64 * 1024;

    // `upgrade` is the page's request for the WebSocket, already checked.
    WebSession(OutputScheduler& scheduler, Stream stream, WebRequest upgrade);

    std::string_view Way() const override { return kWebLabel; }
    void Attach(TerminalSessionEvents& events) override { events_ = &events; }
    void Detach() override { events_ = nullptr; }
    void Start() override;

    void SendText(std::string_view text) override;
    WireCoding Coding() const override { return WireCoding::kAsIs; }
    SharedBytes ShareWire(std::string_view audience, std::string_view wire) override {
        return scheduler_.Share(audience, wire);
    }
    void SendShared(const SharedBytes& wire) override;
    // The page echoes nothing itself: the server's echo is all there is.
    void SetServerEcho(bool) override {}

    void CloseDelayed() override;
    void Close() override { Shutdown(false); }
    void Pause() override { paused_ = true; }
    void Resume() override;
    bool Connected() const override { return state_ == State::kUpgrading || state_ == State::kOpen; }
    bool CloseRequested() const override { return closeRequested_; }
    bool Paused() const override { return paused_; }
    std::size_t UnsentBytes() const override { return unsent_.bytes; }

    void Flush() override;
    bool ShedOutput() override;

private:
    enum class State { kUpgrading, kOpen, kClosing, kClosed };

    void Refuse();
    void Read();
    void QueueFlush();
    void Write();
    void Shutdown(bool byPeer);
    // Raises the close event, once.
    void Announce(bool byPeer);
    std::size_t Pending() const { return queue_.Size() + writing_.size(); }

    OutputScheduler& scheduler_;
    const std::weak_ptr<const void> schedulerAlive_;
    using std::enable_shared_from_this<WebSession<Stream>>::shared_from_this;
    boost::beast::websocket::stream<Stream> ws_;
    WebRequest upgrade_;
    boost::beast::flat_buffer input_;
    qm::OutputQueue queue_;
    // The message being written.
    std::string writing_;
    // Before the upgrade: the last text sent, and the body of a refusal.
    std::string lastText_;
    std::string refusal_;
    UnsentOutput unsent_{this};
    TerminalSessionEvents* events_ = nullptr;
    State state_ = State::kUpgrading;
    bool closeRequested_ = false;
    bool paused_ = false;
    bool reading_ = false;
    bool flushQueued_ = false;
    bool announced_ = false;
};

using PlainWebSession = WebSession<boost::beast::tcp_stream>;
using TlsWebSession = WebSession<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

}  // namespace qm
