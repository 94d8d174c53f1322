#include "net/line_socket.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/post.hpp>

#include "net/output_scheduler.h"

namespace qm {

namespace {
// One connection may not hold the loop for more than this many bytes of
// input in a row; the rest is read after the others have had their turn.
constexpr std::size_t kReadBudget = 64 * 1024;

// In a program with more than one thread, glibc makes each socket call a
// cancellation point and switches asynchronous cancellation on and off
// around it: some forty instructions per call, which for the write made
// once per recipient was a tenth of a delivery's user-space work. Nothing
// here cancels threads, so that write goes to the kernel directly.
ssize_t SendGathered(int fd, const msghdr& message) {
    return ::syscall(SYS_sendmsg, fd, &message, MSG_NOSIGNAL);
}
}  // namespace

// The handshake as the worker drives it: it reads the socket, feeds the
// filter and writes the filter's records, until the session is open (and
// the last records are out) or has failed.
class LineSocket::TlsHandshake final : public Handshake {
public:
    explicit TlsHandshake(std::shared_ptr<LineSocket> socket)
        : socket_(std::move(socket)),
          io_(socket_->scheduler_.io()),
          fd_(socket_->socket_.native_handle()),
          filter_(*socket_->tls_->filter) {}

    int Descriptor() const override { return fd_; }
    bool WantsWrite() const override { return sent_ < wire_.size(); }

    Progress Advance() override {
        char buffer[16 * 1024];
        bool ended = false;
        while (filter_.state() == TlsFilter::State::kHandshaking) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                filter_.FromNetwork(std::string_view(buffer, static_cast<std::size_t>(n)), plaintext_);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        filter_.TakeOutgoing(wire_);
        while (sent_ < wire_.size()) {
            const ssize_t n = ::send(fd_, wire_.data() + sent_, wire_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent_ += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Progress::kFailed;
            break;
        }
        const auto state = filter_.state();
        if (ended || state == TlsFilter::State::kFailed || state == TlsFilter::State::kClosed) return Progress::kFailed;
        if (state == TlsFilter::State::kOpen && sent_ == wire_.size()) return Progress::kDone;
        return Progress::kWaiting;
    }

    void Finish(bool done) override {
        wire_.erase(0, sent_);
        boost::asio::post(io_, [socket = std::move(socket_), done, plaintext = std::move(plaintext_),
                                wire = std::move(wire_)]() mutable {
            socket->HandshakeBack(done, std::move(plaintext), std::move(wire));
        });
    }

private:
    std::shared_ptr<LineSocket> socket_;
    boost::asio::io_context& io_;
    int fd_;
    TlsFilter& filter_;
    std::string plaintext_;
    std::string wire_;
    std::size_t sent_ = 0;
};

LineSocket::LineSocket(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket)
    : scheduler_(scheduler), socket_(std::move(socket)), queue_(scheduler) {}

LineSocket::~LineSocket() {
    if (unsent_.bytes != 0) scheduler_.TrackUnsent(unsent_, 0);
}

void LineSocket::Start() {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) {
        closeError_ = ec;
        Shutdown(false);
        return;
    }
    if (tls_) {
        tls_->filter->Start();
        if (const auto worker = tls_->handshakes.lock()) {
            tls_->away = true;
            worker->Take(std::make_shared<TlsHandshake>(shared_from_this()));
            return;
        }
        // A client's hello goes out at once; a server waits for the client's.
        if (tls_->filter->HasOutgoing()) QueueFlush();
    }
    ReadSome();
}

void LineSocket::HandshakeBack(bool done, std::string plaintext, std::string wire) {
    tls_->away = false;
    if (state_ != State::kConnected) {
        // Closed while the worker had it: only shut down until now.
        boost::system::error_code ignored;
        socket_.close(ignored);
        return;
    }
    tls_->wire = std::move(wire);
    tls_->sent = 0;
    if (!done) {
        // The alert that says why, if any.
        SendFinalRecords();
        Shutdown(true);
        return;
    }
    if (!plaintext.empty()) OnReceived(plaintext);
    if (state_ != State::kConnected) return;
    // Output that waited for the handshake.
    if (Pending() != 0) QueueFlush();
    ReadSome();
}

void LineSocket::SendBytes(std::string_view bytes) {
    if (state_ != State::kConnected) return;
    queue_.Append(bytes);
    QueueFlush();
}

void LineSocket::SendShared(const SharedBytes& bytes) {
    if (state_ != State::kConnected) return;
    // Not written this round: it keeps a copy of its own.
    queue_.AddShared(bytes, waitingWritable_);
    QueueFlush();
}

void LineSocket::QueueFlush() {
    if (Pending() > kMaxPendingOutput) {
        // Output held back for the end of the round does not count against
        // the peer: write what the kernel takes now, and drop the peer only
        // if its socket is full as well.
        if (!waitingWritable_) Flush();
        if (state_ != State::kConnected) return;
        if (Pending() > kMaxPendingOutput) {
            OnOutputOverflow();
            Close();
            return;
        }
    }
    if (waitingWritable_) {
        // Only a peer whose socket is full holds output that the limit on
        // all of it counts; a peer that keeps up has its output written at
        // the end of the round, and counting every line of it on the way
        // cost a login storm a sixth of its speed.
        TrackUnsent();
        return;
    }
    if (flushQueued_) return;
    flushQueued_ = true;
    scheduler_.QueueFlush(shared_from_this());
}

void LineSocket::CloseDelayed() {
    if (state_ != State::kConnected || closeRequested_) return;
    closeRequested_ = true;
    QueueFlush();
}

void LineSocket::Close() { Shutdown(false); }

void LineSocket::Pause() { readingPaused_ = true; }

void LineSocket::Resume() {
    if (!readingPaused_) return;
    readingPaused_ = false;
    boost::asio::post(scheduler_.io(), [self = shared_from_this()] {
        if (self->state_ != State::kConnected) return;
        self->OnResumed();
        if (!self->readingPaused_ && !self->waitingReadable_ && !self->HasUndeliveredInput())
            self->ReadSome();
    });
}

void LineSocket::ReadSome() {
    std::size_t budget = kReadBudget;
    while (state_ == State::kConnected && !readingPaused_) {
        auto [buffer, capacity] = scheduler_.ReadBuffer();
        boost::system::error_code ec;
        std::size_t n = socket_.read_some(boost::asio::buffer(buffer, capacity), ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
            WaitReadable();
            return;
        }
        if (ec || n == 0) {
            closeError_ = ec;
            Shutdown(true);
            return;
        }
        scheduler_.NoteInput();
        if (tls_) {
            if (!Decrypt(std::string_view(buffer, n))) return;
        } else {
            OnReceived(std::string_view(buffer, n));
        }
        if (n >= budget) {
            boost::asio::post(scheduler_.io(), [self = shared_from_this()] { self->ReadSome(); });
            return;
        }
        budget -= n;
    }
}

bool LineSocket::Decrypt(std::string_view ciphertext) {
    // Only needed during this call: one buffer serves every connection.
    static thread_local std::string plaintext;
    plaintext.clear();
    const bool wasReady = Ready();
    TlsFilter& filter = *tls_->filter;
    filter.FromNetwork(ciphertext, plaintext);
    // What came before a close_notify still counts.
    if (!plaintext.empty()) OnReceived(plaintext);
    if (state_ != State::kConnected) return false;
    const auto tls = filter.state();
    if (tls == TlsFilter::State::kFailed || tls == TlsFilter::State::kClosed) {
        SendFinalRecords();
        Shutdown(true);
        return false;
    }
    // Handshake records to answer, or output that waited for the handshake.
    if (filter.HasOutgoing() || (!wasReady && Ready() && !queue_.Empty())) QueueFlush();
    return true;
}

void LineSocket::WaitReadable() {
    waitingReadable_ = true;
    socket_.async_wait(boost::asio::socket_base::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
        self->waitingReadable_ = false;
        if (!ec) self->ReadSome();
    });
}

void LineSocket::Flush() {
    flushQueued_ = false;
    if (state_ != State::kConnected || waitingWritable_) return;
    if (closeRequested_ && !Ready()) {
        // Before its handshake the session has nobody to speak to.
        Shutdown(false);
        return;
    }
    // Output waits for the worker to hand the handshake back.
    if (tls_ && tls_->away) return;
    const bool full = tls_ ? WriteTls() : WritePieces();
    if (state_ != State::kConnected) return;
    if (Pending() != 0) {
        // Output held for a TLS handshake waits for the peer's next
        // records, not for the socket.
        queue_.KeepUnsentAsOwn();
        if (full) WaitWritable();
        TrackUnsent();
        return;
    }
    queue_.Release();
    if (tls_) std::string().swap(tls_->wire);
    TrackUnsent();
    if (closeRequested_) {
        if (tls_) {
            tls_->filter->Shutdown();
            SendFinalRecords();
        }
        boost::system::error_code ignored;
        socket_.shutdown(boost::asio::socket_base::shutdown_send, ignored);
        Shutdown(false);
    }
}

bool LineSocket::Took(ssize_t& n, bool& full) {
    if (n >= 0) return true;
    if (errno == EINTR) {
        n = 0;
        return true;
    }
    full = errno == EAGAIN || errno == EWOULDBLOCK;
    if (!full) {
        closeError_ = boost::system::error_code(errno, boost::system::system_category());
        Shutdown(false);
    }
    return false;
}

bool LineSocket::WritePieces() {
    constexpr std::size_t kPiecesPerWrite = 64;
    while (!queue_.Empty()) {
        iovec parts[kPiecesPerWrite];
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = queue_.Gather(parts, kPiecesPerWrite);
        ssize_t n = SendGathered(socket_.native_handle(), message);
        bool full = false;
        if (!Took(n, full)) return full;
        queue_.Consume(static_cast<std::size_t>(n));
    }
    return false;
}

bool LineSocket::WriteTls() {
    TlsFilter& filter = *tls_->filter;
    std::string& wire = tls_->wire;
    std::size_t& sent = tls_->sent;
    if (Ready() && !queue_.Empty()) {
        queue_.ForEach([&filter](const char* data, std::size_t size) { filter.ToNetwork({data, size}); });
        queue_.Release();
        if (filter.state() == TlsFilter::State::kFailed) {
            Shutdown(false);
            return false;
        }
    }
    filter.TakeOutgoing(wire);
    while (sent < wire.size()) {
        ssize_t n = ::send(socket_.native_handle(), wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
        bool full = false;
        if (!Took(n, full)) return full;
        sent += static_cast<std::size_t>(n);
    }
    wire.clear();
    sent = 0;
    return false;
}

void LineSocket::SendFinalRecords() {
    // They would land inside an unfinished record.
    if (tls_->sent != tls_->wire.size()) return;
    std::string records;
    tls_->filter->TakeOutgoing(records);
    if (!records.empty())
        (void)::send(socket_.native_handle(), records.data(), records.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool LineSocket::ShedOutput() {
    if (!waitingWritable_) Flush();
    if (state_ != State::kConnected || unsent_.bytes == 0) return false;
    OnOutputOverflow();
    Close();
    return true;
}

void LineSocket::WaitWritable() {
    waitingWritable_ = true;
    socket_.async_wait(boost::asio::socket_base::wait_write, [self = shared_from_this()](boost::system::error_code ec) {
        self->waitingWritable_ = false;
        if (!ec) self->Flush();
    });
}

void LineSocket::Shutdown(bool byPeer) {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    boost::system::error_code ignored;
    if (tls_ && tls_->away)
        // The worker polls the descriptor: it sees the end and hands back,
        // and the descriptor closes then, so no new connection can take its
        // number under the worker.
        ::shutdown(socket_.native_handle(), SHUT_RDWR);
    else
        socket_.close(ignored);
    queue_.Drop();
    if (tls_) {
        std::string().swap(tls_->wire);
        tls_->sent = 0;
    }
    TrackUnsent();
    if (scheduler_.ShuttingDown()) return;
    // The close event never runs inside the handler that caused it.
    boost::asio::post(scheduler_.io(), [self = shared_from_this(), byPeer] { self->OnClosed(byPeer); });
}

}  // namespace qm
