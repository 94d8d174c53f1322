/*
 * Runs a terminal session over a WebSocket on a plain or TLS stream, one template serving both.
 * Start accepts the upgrade request that was already read, or answers 503 if the chat closed the
 * session first. Read then hands over one message at a time. Output collects in the queue until
 * the scheduler's once-a-round Flush turns it into one message, with a single write in flight.
 * Shutdown and Announce end the session just once, whichever path gets there.
 */
#include "access/web/web_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace qm {

namespace websocket = boost::beast::websocket;

template <typename Stream>
WebSession<Stream>::WebSession(OutputScheduler& scheduler, Stream stream, WebRequest upgrade)
    : scheduler_(scheduler), schedulerAlive_(scheduler.Lifetime()), ws_(std::move(stream)), upgrade_(std::move(upgrade)), queue_(scheduler) {}

template <typename Stream>
void WebSession<Stream>::Start() {
    // The chat may refuse the session before Start, by a CloseDelayed during the upgrade; the
    // upgrade is then never accepted.
    if (closeRequested_) {
        Refuse();
        return;
    }
    ws_.set_option(websocket::stream_base::timeout::suggested(boost::beast::role_type::server));
    ws_.read_message_max(kMaxMessage);
    ws_.binary(true);
    ws_.async_accept(upgrade_, [self = shared_from_this()](boost::system::error_code ec) {
        // The session may have been closed while the handshake ran; then nothing more is done.
        if (self->state_ != State::kUpgrading) return;
        if (ec) {
            self->Shutdown(true);
            return;
        }
        self->state_ = State::kOpen;
        // What the chat said before the upgrade (the greeting, the prompt).
        if (!self->queue_.Empty()) self->QueueFlush();
        self->Read();
    });
}

template <typename Stream>
void WebSession<Stream>::Refuse() {
    // Before the upgrade the browser speaks HTTP: the refusal is an answer.
    queue_.Drop();
    // The handler captures the response, which async_write needs until it completes.
    auto answer = std::make_shared<WebResponse>(
        WebPages::Refusal(boost::beast::http::status::service_unavailable, std::move(refusal_), upgrade_.version()));
    answer->keep_alive(false);
    state_ = State::kClosing;
    Announce(false);
    boost::beast::http::async_write(ws_.next_layer(), *answer,
                                    [self = shared_from_this(), answer](boost::system::error_code, std::size_t) {
                                        self->Shutdown(false);
                                    });
}

template <typename Stream>
void WebSession<Stream>::Read() {
    // The reading_ flag keeps Resume and the read handler from starting two reads at once.
    if (state_ != State::kOpen || paused_ || reading_) return;
    reading_ = true;
    ws_.async_read(input_, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
        self->reading_ = false;
        if (self->state_ != State::kOpen) return;
        // Closed by the page, gone, or a message over the limit (which
        // Beast answers by closing the connection).
        if (ec) {
            self->Shutdown(true);
            return;
        }
        self->scheduler_.NoteInput();
        const auto data = self->input_.cdata();
        if (self->events_)
            self->events_->OnTerminalData(std::string_view(static_cast<const char*>(data.data()), data.size()));
        self->input_.consume(self->input_.size());
        self->Read();
    });
}

template <typename Stream>
void WebSession<Stream>::SendText(std::string_view text) {
    if (!Connected()) return;
    // Only the last piece of text sent during the upgrade is kept, to become a refusal's body.
    if (state_ == State::kUpgrading && !closeRequested_) lastText_ = text;
    queue_.Append(text);
    QueueFlush();
}

template <typename Stream>
void WebSession<Stream>::SendShared(const SharedBytes& wire) {
    if (!Connected()) return;
    queue_.AddShared(wire, false);
    QueueFlush();
}

template <typename Stream>
void WebSession<Stream>::QueueFlush() {
    // The limit counts the queue plus the message in flight; past 1 MiB the session is dropped
    // instead of growing.
    if (Pending() > kMaxPendingOutput) {
        if (events_) events_->OnTerminalOverflow();
        Shutdown(false);
        return;
    }
    if (flushQueued_) return;
    flushQueued_ = true;
    scheduler_.QueueFlush(shared_from_this());
}

template <typename Stream>
void WebSession<Stream>::Flush() {
    flushQueued_ = false;
    // While a write is in flight, new output waits in the queue, and the write's handler picks it
    // up through Write.
    if (state_ == State::kOpen && writing_.empty()) Write();
    // The round's shared bytes are gone after its flush.
    queue_.KeepUnsentAsOwn();
    // What the unsent output takes in memory (OutputQueue::Held).
    scheduler_.TrackUnsent(unsent_, writing_.empty() ? 0 : queue_.Held() + writing_.capacity());
}

template <typename Stream>
void WebSession<Stream>::Write() {
    if (queue_.Empty()) {
        // The closing handshake starts only once the queue is empty, so all output goes out before
        // it.
        if (closeRequested_ && state_ == State::kOpen) {
            state_ = State::kClosing;
            Announce(false);
            ws_.async_close(websocket::close_code::normal,
                            [self = shared_from_this()](boost::system::error_code) { self->Shutdown(false); });
        }
        return;
    }
    // One message for the round; Beast frames it and writes it as it is.
    queue_.ForEach([this](const char* data, std::size_t size) { writing_.append(data, size); });
    queue_.Release();
    ws_.async_write(boost::asio::buffer(writing_), [self = shared_from_this()](boost::system::error_code ec,
                                                                              std::size_t) {
        if (self->state_ != State::kOpen) return;
        if (ec) {
            self->Shutdown(false);
            return;
        }
        self->writing_.clear();
        self->scheduler_.TrackUnsent(self->unsent_, 0);
        self->Write();
    });
}

template <typename Stream>
void WebSession<Stream>::CloseDelayed() {
    if (!Connected() || closeRequested_) return;
    closeRequested_ = true;
    // A refusal before the upgrade says why in the text sent with it (the
    // ban or busy text), which becomes the answer's body.
    if (state_ == State::kUpgrading) refusal_ = std::move(lastText_);
    else QueueFlush();
}

template <typename Stream>
void WebSession<Stream>::Resume() {
    if (!paused_) return;
    paused_ = false;
    // Posted, so the events never run inside the caller. Reading restarts only if the session is
    // still unpaused and no earlier input waits to be delivered.
    boost::asio::post(scheduler_.io(), [self = shared_from_this()] {
        if (!self->Connected()) return;
        if (self->events_) self->events_->OnTerminalResumed();
        if (!self->paused_ && !(self->events_ && self->events_->HasUndeliveredInput())) self->Read();
    });
}

template <typename Stream>
bool WebSession<Stream>::ShedOutput() {
    // Only a session with unsent output gives anything up, and it does so by dropping the
    // connection.
    if (!Connected() || unsent_.bytes == 0) return false;
    if (events_) events_->OnTerminalOverflow();
    Shutdown(false);
    return true;
}

template <typename Stream>
void WebSession<Stream>::Shutdown(bool byPeer) {
    // Every pending handler checks the state, so after this, each one returns early.
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    queue_.Drop();
    // Swapping with an empty string frees the buffer's memory, which clear() would keep.
    std::string().swap(writing_);
    boost::system::error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(ws_).socket();
    socket.shutdown(boost::asio::socket_base::shutdown_both, ignored);
    socket.close(ignored);
    // A refusal or a closing handshake may end after its server has gone.
    if (schedulerAlive_.expired()) return;
    scheduler_.TrackUnsent(unsent_, 0);
    Announce(byPeer);
}

template <typename Stream>
void WebSession<Stream>::Announce(bool byPeer) {
    if (announced_ || scheduler_.ShuttingDown()) return;
    announced_ = true;
    // The close event never runs inside the handler that caused it.
    boost::asio::post(scheduler_.io(), [self = shared_from_this(), byPeer] {
        if (self->events_) self->events_->OnTerminalClosed(byPeer);
    });
}

// Explicit instantiations for the two streams let the template's code stay in this file.
template class WebSession<boost::beast::tcp_stream>;
template class WebSession<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

}  // namespace qm
