/*
 * Input travels from the terminal session, which the constructor attaches to, into the line
 * editor, and DeliverLines hands finished lines one at a time to the chat events. It stops while
 * the connection is paused, closing or over its line pace. Reading is held while either a command
 * pause or the pace holds it, and ApplyHold combines the two flags. The nickname and channel
 * setters report each change to the client index. Timers are made on first use, and each handler
 * holds only a weak reference, doing nothing once the record is gone or the connection has closed.
 */
#include "chat/client_record.h"

#include "chat/client_events.h"

#include <utility>

namespace qm {

TTcpSrvClient::TTcpSrvClient(boost::asio::io_context& io, std::shared_ptr<TerminalSession> session,
                             ClientEvents& events, ChatCounters& counters, std::string peerAddr,
                             unsigned short peerPort)
    : PeerAddr(std::move(peerAddr)),
      PeerPort(peerPort),
      io_(io),
      session_(std::move(session)),
      events_(&events),
      counters_(&counters),
      coding_(session_->Coding()) {
    session_->Attach(*this);
}

// The session may outlive the record by a pending handler or two.
TTcpSrvClient::~TTcpSrvClient() { session_->Detach(); }

void TTcpSrvClient::ResetForConnect(TimePoint now) {
    ConnectTime = now;
    // The setters are used instead of plain assignment so that a record already in the list is
    // moved in its indexes.
    SetNick(kChoosingNickname);
    SetChannel(kChoosingNickname);
    AwayMessage.clear();
    QueryTarget.clear();
    AuxNick.clear();
    PasswordNick.clear();
    GamesWon = 0;
    FloodCount = 0;
    IsOp = false;
    ChannelLocked = true;
    IsServOp = IsChanOp = Invisible = IsSpy = Undercover = Away = false;
    AwaitingNick = true;
    AwaitingLoginPassword = AwaitingNickPassword = false;
    HasIrcVoice = true;
    ChessMode = InGame = IsAdmin = QueryMode = false;
    LegacyPasswordLogin = false;
    DepartureAnnounced = false;
    LastLineTime = {};
    FloodNoticeSent = false;
}

void TTcpSrvClient::SetNick(std::string_view nick) {
    // The comparison is exact, so a change of letter case alone is still reported to the index.
    std::string old = std::exchange(nick_, std::string(nick));
    if (index_ && old != nick_) index_->NickChanged(*this, old);
}

void TTcpSrvClient::SetChannel(std::string_view channel) {
    std::string old = std::exchange(channel_, std::string(channel));
    if (index_ && old != channel_) index_->ChannelChanged(*this, old);
}

void TTcpSrvClient::StartPromptTimer(std::chrono::milliseconds limit, std::function<void(TTcpSrvClient&)> expired) {
    if (!promptTimer_) promptTimer_ = std::make_unique<boost::asio::steady_timer>(io_);
    promptTimer_->expires_after(limit);
    promptTimer_->async_wait([weak = std::weak_ptr<TTcpSrvClient>(Self()), expired = std::move(expired)](
                                 boost::system::error_code ec) {
        const auto self = weak.lock();
        // Restarting or cancelling the timer completes the earlier wait with an error, so a
        // replaced prompt's `expired` never runs.
        if (!ec && self && self->Connected()) expired(*self);
    });
}

void TTcpSrvClient::StopPromptTimer() {
    if (promptTimer_) promptTimer_->cancel();
}

void TTcpSrvClient::Pause() {
    pausedByCommand_ = true;
    ApplyHold();
}

void TTcpSrvClient::Resume() {
    pausedByCommand_ = false;
    ApplyHold();
}

// For example, after Pause and then HoldForPace, Resume clears only pausedByCommand_; the session
// stays paused until the pace timer clears heldByPace_.
void TTcpSrvClient::ApplyHold() {
    if (pausedByCommand_ || heldByPace_)
        session_->Pause();
    else
        session_->Resume();
}

void TTcpSrvClient::HoldForPace() {
    heldByPace_ = true;
    ApplyHold();
    if (!paceTimer_) paceTimer_ = std::make_unique<boost::asio::steady_timer>(io_);
    paceTimer_->expires_after(pace_.Wait(TokenBucket::Clock::now()));
    paceTimer_->async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        const auto self = weak.lock();
        if (ec || !self || !self->Connected()) return;
        self->heldByPace_ = false;
        self->ApplyHold();
    });
}

void TTcpSrvClient::PauseFor(std::chrono::milliseconds delay) {
    // `this` is reached only after the pause handler has locked the record and found it connected.
    PauseThen(delay, [this] { Resume(); });
}

void TTcpSrvClient::PauseThen(std::chrono::milliseconds delay, std::function<void()> then) {
    Pause();
    if (!pauseTimer_) pauseTimer_ = std::make_unique<boost::asio::steady_timer>(io_);
    pauseTimer_->expires_after(delay);
    pauseTimer_->async_wait([weak = weak_from_this(), then = std::move(then)](boost::system::error_code ec) {
        const auto self = weak.lock();
        if (!ec && self && self->Connected()) then();
    });
}

void TTcpSrvClient::OnTerminalData(std::string_view bytes) {
    editor_.Receive(bytes);
    DeliverLines();
}

// One line at a time: a line may change the echo or pause the connection
// (a password prompt), which must hold for the very next line. A line over
// the pace is edited (and echoed) already, and waits as it is.
void TTcpSrvClient::DeliverLines() {
    while (Connected() && !Paused() && !CloseRequested()) {
        if (!heldLine_) {
            std::string echo;
            // The editor echoes only when the server echoes and the session does not echo locally.
            heldLine_ = editor_.NextLine(lineEcho_ && !session_->LocalEcho(), echo);
            if (!echo.empty()) SendStr(echo);
            if (!heldLine_) return;
        }
        // A refused line stays in heldLine_, so the next round sends it without editing or echoing
        // it again.
        if (!pace_.Take(TokenBucket::Clock::now())) {
            HoldForPace();
            return;
        }
        std::string line = std::move(*heldLine_);
        heldLine_.reset();
        // With LineMode off, the line is taken from the editor and dropped.
        if (LineMode && events_) events_->OnClientLine(*this, std::move(line));
    }
}

void TTcpSrvClient::OnTerminalClosed(bool byPeer) {
    // Nothing waits for a closed connection; a timer's handler would keep
    // the record, and what it refers to, alive until it ran out.
    if (promptTimer_) promptTimer_->cancel();
    // Cancelling these waits releases the records that their handlers' captures keep alive.
    if (pauseTimer_) pauseTimer_->cancel();
    if (paceTimer_) paceTimer_->cancel();
    if (!events_) return;
    std::string partial;
    // After this side asked to close (ban, busy, kill, quit) no further line counts.
    if (byPeer && !CloseRequested() && LineMode) {
        // Only a close by the peer, with no close requested here, hands the unfinished line to
        // OnClientClosed.
        if (auto line = editor_.TakePartialLine()) partial = std::move(*line);
    }
    events_->OnClientClosed(*this, std::move(partial));
}

void TTcpSrvClient::OnTerminalOverflow() {
    if (events_) events_->OnClientOverflow(*this);
}

}  // namespace qm
