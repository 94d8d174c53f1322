#include "access/ssh/ssh_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <boost/asio/post.hpp>

#include "access/ssh/ssh_way.h"

namespace qm {

namespace {

// One connection may not hold the loop for more than this many rounds of
// libssh's work in a row; the rest waits until the others have had a turn.
constexpr int kStepsPerTurn = 16;
// Clients with agents offer one key after another; beyond this many
// requests a client is only keeping the server busy.
constexpr int kMaxAuthAttempts = 64;
// libssh holds at most about this much of our output at a time: more waits
// in our queue, where it is counted and bounded.
constexpr std::size_t kMaxInFlight = 256 * 1024;
// A re-key costs the server an elliptic-curve exchange and a signature:
// a client may ask for this many a minute, and the next one ends it.
constexpr std::size_t kRekeysPerMinute = 3;
// libssh's status when it has received a KEXINIT.
constexpr float kKexInitReceived = 0.6f;
// After the goodbye, the client closes the connection; one that does not
// is dropped after this long.
constexpr auto kGoodbyeWait = std::chrono::seconds(5);

SshSession* Self(void* userdata) { return static_cast<SshSession*>(userdata); }

bool HasInput(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

SshSession::SshSession(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket, ssh_bind bind,
                       std::shared_ptr<const SshKeys> keys, std::weak_ptr<HandshakeWorker> worker,
                       SshStartupPlace place, std::chrono::milliseconds grace)
    : scheduler_(scheduler),
      io_(scheduler.io()),
      schedulerAlive_(scheduler.Lifetime()),
      socket_(scheduler.io()),
      keys_(std::move(keys)),
      worker_(std::move(worker)),
      place_(std::move(place)),
      grace_(grace),
      graceTimer_(scheduler.io()),
      queue_(scheduler),
      goodbyeTimer_(scheduler.io()) {
    boost::system::error_code ec;
    // libssh reads and writes the socket itself, and must never be blocked by it.
    socket.non_blocking(true, ec);
    if (ec) return;
    const int fd = socket.release(ec);
    if (ec) return;
    // libssh owns the connection from here; the loop waits on a duplicate.
    const int waitFd = ::dup(fd);
    session_ = ssh_new();
    if (waitFd < 0 || !session_ || !bind || ssh_bind_accept_fd(bind, session_, fd) != SSH_OK) {
        if (waitFd >= 0) ::close(waitFd);
        if (!session_ || ssh_get_fd(session_) != fd) ::close(fd);
        return;
    }
    socket_.assign(waitFd, ec);
    if (ec) ::close(waitFd);
}

SshSession::~SshSession() {
    if (unsent_.bytes != 0) scheduler_.TrackUnsent(unsent_, 0);
    if (event_) {
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
    }
    // Frees the channel too, and closes libssh's socket.
    if (session_) ssh_free(session_);
}

std::string_view SshSession::Way() const { return kSshLabel; }

void SshSession::Start() {
    if (!socket_.is_open() || closeRequested_) {
        // Refused before the key exchange: closed without a word.
        Shutdown(false);
        return;
    }
    ssh_set_blocking(session_, 0);
    ssh_callbacks_init(&sessionCallbacks_);
    sessionCallbacks_.userdata = this;
    sessionCallbacks_.connect_status_function = OnKeyExchangeStatus;
    ssh_set_callbacks(session_, &sessionCallbacks_);
    ssh_callbacks_init(&serverCallbacks_);
    serverCallbacks_.userdata = this;
    serverCallbacks_.auth_pubkey_function = OnPublicKey;
    serverCallbacks_.channel_open_request_session_function = OnChannelOpen;
    ssh_set_server_callbacks(session_, &serverCallbacks_);
    // Keyboard-interactive has no callback of its own: it comes as a message,
    // and so does everything no callback takes, to be refused there.
    ssh_set_message_callback(session_, OnMessage, this);
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_INTERACTIVE);
    const auto worker = worker_.lock();
    if (!worker) {
        Shutdown(false);
        return;
    }
    handshaking_ = true;
    onWorker_ = true;
    graceTimer_.expires_after(grace_);
    graceTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec && self->handshaking_) self->Shutdown(false);
    });
    // From here until it hands back, the worker alone uses the session.
    worker->Take(shared_from_this());
}

Handshake::Progress SshSession::Advance() {
    if (!keyExchanged_) {
        const int rc = ssh_handle_key_exchange(session_);
        if (rc == SSH_ERROR) return Progress::kFailed;
        if (rc != SSH_OK) return Progress::kWaiting;
        keyExchanged_ = true;
        handshakeEvent_ = ssh_event_new();
        if (!handshakeEvent_ || ssh_event_add_session(handshakeEvent_, session_) != SSH_OK) return Progress::kFailed;
    }
    if (ssh_event_dopoll(handshakeEvent_, 0) == SSH_ERROR || refused_) return Progress::kFailed;
    if (!ssh_is_connected(session_) || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0)
        return Progress::kFailed;
    return authenticated_ ? Progress::kDone : Progress::kWaiting;
}

void SshSession::Finish(bool authenticated) {
    // The event goes back with the session: one taken out of an event and
    // put into another no longer completes a re-key (libssh 0.10).
    event_ = std::exchange(handshakeEvent_, nullptr);
    onWorker_ = false;
    boost::asio::post(io_, [self = shared_from_this(), authenticated] { self->HandshakeDone(authenticated); });
}

void SshSession::HandshakeDone(bool authenticated) {
    handshaking_ = false;
    graceTimer_.cancel();
    place_.Leave();
    if (state_ == State::kClosed) return;
    if (schedulerAlive_.expired()) {
        Release();
        return;
    }
    if (!authenticated) {
        Shutdown(true);
        return;
    }
    Drive();
}

void SshSession::Drive() {
    if (state_ == State::kClosed || driving_ || handshaking_) return;
    // A goodbye still under way when its server went ends here.
    if (schedulerAlive_.expired()) {
        Release();
        return;
    }
    // libssh's callbacks may close the session; it must outlive this call.
    const auto self = shared_from_this();
    driving_ = true;
    bool more = true;
    int steps = 0;
    for (; more && steps < kStepsPerTurn; ++steps) {
        if (!Step()) {
            driving_ = false;
            if (state_ == State::kClosing) Release();
            else Shutdown(true);
            return;
        }
        if (state_ == State::kClosed) break;
        // Input held back waits until Resume; libssh still writes.
        more = !(paused_ && state_ == State::kOpen) && HasInput(socket_.native_handle());
    }
    driving_ = false;
    if (state_ == State::kClosed) return;
    WriteOut();
    if (state_ == State::kClosed) return;
    if (more && steps == kStepsPerTurn) {
        boost::asio::post(scheduler_.io(), [self] { self->Drive(); });
        return;
    }
    WaitForSocket();
}

bool SshSession::Step() {
    scheduler_.NoteInput();
    if (!event_ || ssh_event_dopoll(event_, 0) == SSH_ERROR || refused_) return false;
    const int status = ssh_get_status(session_);
    return ssh_is_connected(session_) && (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

void SshSession::WaitForSocket() {
    if (state_ == State::kClosed) return;
    const bool reading = !(paused_ && state_ == State::kOpen);
    if (reading && !waitingReadable_) {
        waitingReadable_ = true;
        socket_.async_wait(boost::asio::posix::descriptor_base::wait_read,
                           [self = shared_from_this()](boost::system::error_code ec) {
                               self->waitingReadable_ = false;
                               if (!ec) self->Drive();
                           });
    }
    if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0 && !waitingWritable_) {
        waitingWritable_ = true;
        socket_.async_wait(boost::asio::posix::descriptor_base::wait_write,
                           [self = shared_from_this()](boost::system::error_code ec) {
                               self->waitingWritable_ = false;
                               if (!ec) self->Drive();
                           });
    }
}

void SshSession::SendText(std::string_view text) {
    if (!Connected()) return;
    queue_.Append(text);
    QueueFlush();
}

void SshSession::SendShared(const SharedBytes& wire) {
    if (!Connected()) return;
    queue_.AddShared(wire, false);
    QueueFlush();
}

void SshSession::QueueFlush() {
    if (queue_.Size() > kMaxPendingOutput) {
        Flush();
        if (!Connected()) return;
        if (queue_.Size() > kMaxPendingOutput) {
            if (events_) events_->OnTerminalOverflow();
            Shutdown(false);
            return;
        }
    }
    if (flushQueued_) return;
    flushQueued_ = true;
    scheduler_.QueueFlush(shared_from_this());
}

void SshSession::Flush() {
    flushQueued_ = false;
    if (!Connected()) return;
    if (state_ == State::kOpening) {
        // Before its shell the session has nobody to speak to.
        if (closeRequested_) Shutdown(false);
        else queue_.KeepUnsentAsOwn();
        return;
    }
    WriteOut();
    WaitForSocket();
}

void SshSession::WriteOut() {
    WriteToChannel();
    if (state_ != State::kOpen) return;
    // The round's shared bytes are gone after its flush.
    queue_.KeepUnsentAsOwn();
    TrackUnsent();
    if (closeRequested_ && queue_.Empty()) SayGoodbye();
}

void SshSession::WriteToChannel() {
    // Inside libssh's own call the channel is not written; Drive writes after it.
    if (state_ != State::kOpen || driving_) return;
    while (!queue_.Empty() && inFlight_ < kMaxInFlight) {
        const std::size_t window = ssh_channel_window_size(channel_);
        if (window == 0) break;
        iovec first;
        queue_.Gather(&first, 1);
        const std::size_t size = std::min({first.iov_len, window, kMaxInFlight - inFlight_});
        const int written = ssh_channel_write(channel_, first.iov_base, static_cast<uint32_t>(size));
        if (written < 0) {
            Shutdown(false);
            return;
        }
        if (written == 0) break;
        queue_.Consume(static_cast<std::size_t>(written));
        inFlight_ += static_cast<std::size_t>(written);
    }
    if (queue_.Empty()) queue_.Release();
}

void SshSession::CloseDelayed() {
    if (!Connected() || closeRequested_) return;
    closeRequested_ = true;
    QueueFlush();
}

void SshSession::SayGoodbye() {
    ssh_channel_request_send_exit_status(channel_, 0);
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
    state_ = State::kClosing;
    if (!scheduler_.ShuttingDown())
        boost::asio::post(scheduler_.io(), [self = shared_from_this()] {
            if (self->events_) self->events_->OnTerminalClosed(false);
        });
    goodbyeTimer_.expires_after(kGoodbyeWait);
    goodbyeTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->Release();
    });
}

void SshSession::Resume() {
    if (!paused_) return;
    paused_ = false;
    boost::asio::post(scheduler_.io(), [self = shared_from_this()] {
        if (!self->Connected()) return;
        if (self->events_) self->events_->OnTerminalResumed();
        if (!self->paused_ && !(self->events_ && self->events_->HasUndeliveredInput())) self->Drive();
    });
}

bool SshSession::ShedOutput() {
    Flush();
    if (!Connected() || unsent_.bytes == 0) return false;
    if (events_) events_->OnTerminalOverflow();
    Shutdown(false);
    return true;
}

void SshSession::Shutdown(bool byPeer) {
    if (state_ == State::kClosed) return;
    const bool announced = state_ == State::kClosing;
    Release();
    if (announced || scheduler_.ShuttingDown()) return;
    // The close event never runs inside the handler that caused it.
    boost::asio::post(scheduler_.io(), [self = shared_from_this(), byPeer] {
        if (self->events_) self->events_->OnTerminalClosed(byPeer);
    });
}

void SshSession::Release() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    queue_.Drop();
    if (!schedulerAlive_.expired()) TrackUnsent();
    goodbyeTimer_.cancel();
    graceTimer_.cancel();
    if (socket_.is_open()) {
        // libssh's own descriptor stays open until the session is freed (it
        // may be inside a call of libssh now); the connection ends here.
        ::shutdown(socket_.native_handle(), SHUT_RDWR);
        boost::system::error_code ignored;
        socket_.close(ignored);
    }
}

std::string_view SshSession::Vouches(std::string_view nickname) const {
    if (key_.empty() || !keys_->Current()->ListsFor(nickname, key_)) return {};
    return "SSH key";
}

bool SshSession::CountAttempt() {
    if (++attempts_ <= kMaxAuthAttempts) return true;
    // Ends the connection on whichever thread has it now.
    refused_ = true;
    return false;
}

void SshSession::OnKeyExchangeStatus(void* userdata, float status) {
    SshSession& self = *Self(userdata);
    // The first exchange is the handshake's; a client cannot re-key before
    // it has authenticated, so every later one is on the loop.
    if (status != kKexInitReceived || !self.keyExchanged_) return;
    const auto now = std::chrono::steady_clock::now();
    while (!self.rekeys_.empty() && now - self.rekeys_.front() >= std::chrono::minutes(1)) self.rekeys_.pop_front();
    self.rekeys_.push_back(now);
    if (self.rekeys_.size() > kRekeysPerMinute) self.refused_ = true;
}

int SshSession::OnPublicKey(ssh_session, const char*, ssh_key key, char state, void* userdata) {
    SshSession& self = *Self(userdata);
    if (!self.CountAttempt()) return SSH_AUTH_DENIED;
    char* blob = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &blob) != SSH_OK) return SSH_AUTH_DENIED;
    const std::string text(blob);
    ssh_string_free_char(blob);
    if (!self.keys_->Current()->Lists(text)) return SSH_AUTH_DENIED;
    // Asked whether the key would do: yes. Signed with it: the client holds it.
    if (state == SSH_PUBLICKEY_STATE_VALID) {
        self.key_ = text;
        self.authenticated_ = true;
    }
    return state == SSH_PUBLICKEY_STATE_NONE || state == SSH_PUBLICKEY_STATE_VALID ? SSH_AUTH_SUCCESS
                                                                                   : SSH_AUTH_DENIED;
}

int SshSession::OnMessage(ssh_session, ssh_message message, void* userdata) {
    SshSession& self = *Self(userdata);
    if (ssh_message_type(message) == SSH_REQUEST_AUTH) {
        if (!self.CountAttempt()) return 1;
        // Anyone may come in, as by telnet: the chat's login asks the questions.
        if (ssh_message_subtype(message) == SSH_AUTH_METHOD_INTERACTIVE) {
            ssh_message_auth_reply_success(message, 0);
            self.authenticated_ = true;
            return 0;
        }
    }
    // Refused: other ways to log in, other channels (port forwarding and
    // the like), global requests, and channel requests no callback takes
    // (exec, subsystems, agent and X11 forwarding).
    return 1;
}

ssh_channel SshSession::OnChannelOpen(ssh_session session, void* userdata) {
    SshSession& self = *Self(userdata);
    // Nothing but the authentication is done on the worker.
    if (self.onWorker_ || self.channel_ || self.state_ != State::kOpening) return nullptr;
    self.channel_ = ssh_channel_new(session);
    if (!self.channel_) return nullptr;
    ssh_callbacks_init(&self.channelCallbacks_);
    self.channelCallbacks_.userdata = &self;
    self.channelCallbacks_.channel_data_function = OnData;
    self.channelCallbacks_.channel_eof_function = OnEof;
    self.channelCallbacks_.channel_close_function = OnChannelClose;
    self.channelCallbacks_.channel_pty_request_function = OnPty;
    self.channelCallbacks_.channel_shell_request_function = OnShell;
    self.channelCallbacks_.channel_pty_window_change_function = OnWindowChange;
    self.channelCallbacks_.channel_write_wontblock_function = OnWriteWontBlock;
    ssh_set_channel_callbacks(self.channel_, &self.channelCallbacks_);
    return self.channel_;
}

int SshSession::OnData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* userdata) {
    SshSession& self = *Self(userdata);
    if (self.state_ == State::kOpen && !isStderr && self.events_)
        self.events_->OnTerminalData(std::string_view(static_cast<const char*>(data), len));
    return static_cast<int>(len);
}

void SshSession::OnEof(ssh_session, ssh_channel, void* userdata) {
    // The client sends no more: as when a telnet peer ends its side.
    SshSession& self = *Self(userdata);
    if (self.state_ == State::kOpen && !self.closeRequested_) self.Shutdown(true);
}

void SshSession::OnChannelClose(ssh_session, ssh_channel, void* userdata) {
    SshSession& self = *Self(userdata);
    if (self.state_ == State::kClosing) self.Release();
    else self.Shutdown(true);
}

int SshSession::OnPty(ssh_session, ssh_channel, const char*, int, int, int, int, void* userdata) {
    SshSession& self = *Self(userdata);
    if (self.state_ != State::kOpening) return -1;
    self.pty_ = true;
    return 0;
}

int SshSession::OnShell(ssh_session, ssh_channel, void* userdata) {
    SshSession& self = *Self(userdata);
    if (self.state_ != State::kOpening) return -1;
    self.state_ = State::kOpen;
    // What the chat said so far (the greeting, the nickname prompt) goes out now.
    if (!self.queue_.Empty()) self.QueueFlush();
    return 0;
}

int SshSession::OnWindowChange(ssh_session, ssh_channel, int, int, int, int, void*) {
    // A chat line does not depend on the size of the window.
    return 0;
}

int SshSession::OnWriteWontBlock(ssh_session, ssh_channel, uint32_t, void* userdata) {
    // libssh has written everything it held: more may follow.
    SshSession& self = *Self(userdata);
    self.inFlight_ = 0;
    return 0;
}

}  // namespace qm
