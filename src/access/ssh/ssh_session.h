#pragma once
// One SSH connection as a terminal session. libssh does the protocol and
// its own reads and writes on the socket. The handshake (key exchange and
// authentication) runs on the SSH worker thread, within the login grace
// time; then the session comes back to the loop, which only waits for the
// socket to be readable (or writable while libssh holds output) and lets
// libssh handle what came through the session's own event, with a poll
// that never waits.
//
// The user's terminal is the one "session" channel: its data both ways,
// a pty (the client then leaves the echo to the server) or none (the
// client's terminal echoes, and the server must not). Everything else a
// client may ask for (exec, subsystems, forwarding of ports, agents or X11,
// more channels) is refused, so the server never becomes a proxy.
#include <libssh/callbacks.h>
#include <libssh/server.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "net/handshake_worker.h"
#include "access/ssh/ssh_startups.h"
#include "net/output_queue.h"
#include "net/output_scheduler.h"
#include "terminal/terminal_session.h"

namespace qm {

class SshKeys;

class SshSession final : public TerminalSession,
                         public FlushTarget,
                         public Handshake,
                         public std::enable_shared_from_this<SshSession> {
public:
    // A peer that stops reading is dropped once this much output waits for it.
    static constexpr std::size_t kMaxPendingOutput = 1 << 20;
    // A client must have authenticated within this (OpenSSH's LoginGraceTime).
    static constexpr std::chrono::milliseconds kLoginGrace = std::chrono::seconds(20);

    // Takes the connection over; `bind` (the server's host key) is used only
    // here. Without a bind, the session closes as soon as it starts. The
    // handshake runs on `worker`, holding `place` until it is over, and
    // must be over within `grace`.
    SshSession(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket, ssh_bind bind,
               std::shared_ptr<const SshKeys> keys, std::weak_ptr<HandshakeWorker> worker,
               SshStartupPlace place, std::chrono::milliseconds grace = kLoginGrace);
    ~SshSession() override;
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    std::string_view Way() const override;
    void Attach(TerminalSessionEvents& events) override { events_ = &events; }
    void Detach() override { events_ = nullptr; }
    void Start() override;

    void SendText(std::string_view text) override;
    WireCoding Coding() const override { return WireCoding::kAsIs; }
    SharedBytes ShareWire(std::string_view audience, std::string_view wire) override {
        return scheduler_.Share(audience, wire);
    }
    void SendShared(const SharedBytes& wire) override;
    // Nothing to tell an SSH client: with a pty it echoes nothing itself.
    void SetServerEcho(bool) override {}
    bool LocalEcho() const override { return !pty_; }
    std::string_view Vouches(std::string_view nickname) const override;

    void CloseDelayed() override;
    void Close() override { Shutdown(false); }
    void Pause() override { paused_ = true; }
    void Resume() override;
    bool Connected() const override { return state_ == State::kOpening || state_ == State::kOpen; }
    bool CloseRequested() const override { return closeRequested_; }
    bool Paused() const override { return paused_; }
    std::size_t UnsentBytes() const override { return unsent_.bytes; }

    void Flush() override;
    bool ShedOutput() override;

    // Handshake, on the worker thread.
    int Descriptor() const override { return ssh_get_fd(session_); }
    bool WantsWrite() const override { return (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0; }
    Progress Advance() override;
    void Finish(bool authenticated) override;

private:
    // kOpening: key exchange, authentication, the channel and its shell;
    // kOpen: the terminal runs; kClosing: this side has said goodbye and
    // waits for the client to go; kClosed: the socket is closed.
    enum class State { kOpening, kOpen, kClosing, kClosed };

    // Back on the loop after the handshake.
    void HandshakeDone(bool authenticated);
    // Lets libssh handle what the socket has for it, then waits for more.
    void Drive();
    // One step of libssh's work; false once the connection is gone.
    bool Step();
    void WaitForSocket();
    void QueueFlush();
    // Hands queued output to the channel as far as its window and the
    // limit on what libssh may hold allow.
    void WriteToChannel();
    // WriteToChannel, then what waits is kept, and a close asked for
    // follows once nothing waits.
    void WriteOut();
    // After /quit and the like: exit status 0, end of data, channel closed.
    void SayGoodbye();
    void Shutdown(bool byPeer);
    // Closes the socket; no more events.
    void Release();
    // What the unsent output takes in memory (OutputQueue::Held).
    void TrackUnsent() { scheduler_.TrackUnsent(unsent_, queue_.Empty() ? 0 : queue_.Held()); }

    // libssh's callbacks, with the session as userdata.
    static int OnPublicKey(ssh_session, const char* user, ssh_key key, char state, void* self);
    static ssh_channel OnChannelOpen(ssh_session, void* self);
    static int OnMessage(ssh_session, ssh_message message, void* self);
    static int OnData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self);
    static void OnEof(ssh_session, ssh_channel, void* self);
    static void OnChannelClose(ssh_session, ssh_channel, void* self);
    static int OnPty(ssh_session, ssh_channel, const char* term, int width, int height, int pxwidth, int pxheight,
                     void* self);
    static int OnShell(ssh_session, ssh_channel, void* self);
    static int OnWindowChange(ssh_session, ssh_channel, int width, int height, int pxwidth, int pxheight, void* self);
    static int OnWriteWontBlock(ssh_session, ssh_channel, uint32_t bytes, void* self);
    // libssh's progress through a key exchange; counts the client's re-keys.
    static void OnKeyExchangeStatus(void* self, float status);
    // Counts an authentication request; false once there were too many.
    bool CountAttempt();

    OutputScheduler& scheduler_;
    boost::asio::io_context& io_;
    const std::weak_ptr<const void> schedulerAlive_;
    // A duplicate of libssh's socket, for the loop to wait on (libssh
    // closes its own).
    boost::asio::posix::stream_descriptor socket_;
    ssh_session session_ = nullptr;
    ssh_event event_ = nullptr;
    ssh_channel channel_ = nullptr;
    std::shared_ptr<const SshKeys> keys_;
    std::weak_ptr<HandshakeWorker> worker_;
    SshStartupPlace place_;
    // The event of the handshake's polls, made on the worker once the keys
    // are exchanged; it becomes the loop's event_ when the worker hands back.
    ssh_event handshakeEvent_ = nullptr;
    std::chrono::milliseconds grace_;
    boost::asio::steady_timer graceTimer_;
    ssh_callbacks_struct sessionCallbacks_{};
    ssh_server_callbacks_struct serverCallbacks_{};
    // When the client re-keyed in the last minute.
    std::deque<std::chrono::steady_clock::time_point> rekeys_;
    ssh_channel_callbacks_struct channelCallbacks_{};
    TerminalSessionEvents* events_ = nullptr;
    qm::OutputQueue queue_;
    UnsentOutput unsent_{this};
    // Bytes handed to libssh since it last said its output was written.
    std::size_t inFlight_ = 0;
    boost::asio::steady_timer goodbyeTimer_;
    // The public blob of the key the client signed with, if any.
    std::string key_;
    State state_ = State::kOpening;
    bool keyExchanged_ = false;
    // The loop's view: the worker has the session.
    bool handshaking_ = false;
    // The worker's, read on the loop only once it has handed back: the
    // callbacks run on the worker until then.
    bool onWorker_ = false;
    bool authenticated_ = false;
    bool refused_ = false;
    bool pty_ = false;
    bool paused_ = false;
    bool closeRequested_ = false;
    bool flushQueued_ = false;
    bool waitingReadable_ = false;
    bool waitingWritable_ = false;
    bool driving_ = false;
    int attempts_ = 0;
};

}  // namespace qm
