#pragma once
// Everything the chat server knows about the user on one connection, and
// the connection itself: a terminal session of whatever way the user came
// in by, with the line editor (echo, editing, line ends) on top of it. The
// nickname and the channel change only through their setters, which keep
// the client list's indexes (by nickname, by channel) current.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_counters.h"
#include "chat/client_index.h"
#include "net/token_bucket.h"
#include "storage/ascii.h"
#include "storage/clock.h"
#include "terminal/line_editor.h"
#include "terminal/terminal_session.h"

namespace qm {

class ClientEvents;

// Nickname and channel of a connection that has not chosen a nickname yet.
inline constexpr std::string_view kChoosingNickname = "Choosing nickname...";

// Names compare ignoring letter case, so the pseudo-name is reserved in every
// spelling: a channel of that name would reach everybody at the nickname
// prompt, and a nickname of that name would take mail and registration
// meant for nobody.
inline bool IsChoosingNickname(std::string_view name) { return EqualsIgnoreCase(name, kChoosingNickname); }

class TTcpSrvClient final : public std::enable_shared_from_this<TTcpSrvClient>, private TerminalSessionEvents {
public:
    // Takes the session's events; the session's greeting goes out first.
    // `peerAddr` as the log and the ban list write it; what is sent to the
    // user counts in `counters`.
    TTcpSrvClient(boost::asio::io_context& io, std::shared_ptr<TerminalSession> session, ClientEvents& events,
                  ChatCounters& counters, std::string peerAddr, unsigned short peerPort);
    ~TTcpSrvClient() override;
    TTcpSrvClient(const TTcpSrvClient&) = delete;
    TTcpSrvClient& operator=(const TTcpSrvClient&) = delete;

    // The values every field takes before the record is used.
    void ResetForConnect(TimePoint now);

    // Starts reading the session.
    void Start() { session_->Start(); }

    // Queues text for the peer, in the wire form of the session's way.
    void SendStr(std::string_view text) {
        CountDelivery();
        session_->SendText(text);
    }
    // A line for many (see WireForMany): bytes in this client's wire form,
    // kept once for the loop round, and queued without a copy.
    WireCoding Coding() const { return coding_; }
    SharedBytes ShareWire(std::string_view audience, std::string_view wire) {
        return session_->ShareWire(audience, wire);
    }
    void SendShared(const SharedBytes& wire) {
        CountDelivery();
        session_->SendShared(wire);
    }

    // The way the user came in by ("telnet", "tls", "ssh"), for the log.
    std::string_view Way() const { return session_->Way(); }
    // The name of the way's proof that the user may take `nickname` without
    // its password ("SSH key"), or empty.
    std::string_view Vouches(std::string_view nickname) const { return session_->Vouches(nickname); }

    // Closes once everything queued so far has been sent, after the current
    // handler has returned.
    void CloseDelayed() { session_->CloseDelayed(); }
    // Drops the connection without sending what is queued.
    void Close() { session_->Close(); }
    // Holds back further lines until Resume.
    void Pause();
    void Resume();
    // Pause, and Resume after `delay`.
    void PauseFor(std::chrono::milliseconds delay);
    // Pause, and run `then` after `delay` if the connection is still open;
    // `then` decides when to Resume.
    void PauseThen(std::chrono::milliseconds delay, std::function<void()> then);
    bool Connected() const { return session_->Connected(); }
    bool CloseRequested() const { return session_->CloseRequested(); }
    // Held back by Pause, or by the pace of its lines.
    bool Paused() const { return session_->Paused(); }
    // Lines a second this connection's lines are taken at, after a burst of
    // kLineBurst; 0: as fast as they come. A user who types or pastes a
    // screenful never notices; a client that pipelines a million lines is
    // read no faster than this, so it cannot fill the log, the channel or
    // the loop. Nothing is dropped: lines over the pace wait, and so does
    // reading.
    static constexpr int kLineBurst = 10;
    void SetLinesPerSecond(int perSecond) { pace_.SetRate(perSecond); }
    // Output waiting for a peer whose connection was found full.
    std::size_t UnsentBytes() const { return session_->UnsentBytes(); }

    // Whether the server echoes; also what it tells the terminal.
    bool LineEcho() const { return lineEcho_; }
    void SetLineEcho(bool on) { lineEcho_ = on; }
    // The terminal is told to leave the echo to the server while the server
    // echoes, and at a password prompt too, so that it never shows the password.
    void SyncEchoOption() { session_->SetServerEcho(LineEcho() || AwaitingPassword()); }

    // Stops the events of this connection (its owner is going away).
    void Detach() {
        events_ = nullptr;
        counters_ = nullptr;
    }

    std::shared_ptr<TTcpSrvClient> Self() { return shared_from_this(); }

    std::string PeerAddr;
    unsigned short PeerPort = 0;
    // Off until the connect handler turns it on; without it no line is delivered.
    bool LineMode = false;

    const std::string& Nick() const { return nick_; }
    const std::string& Channel() const { return channel_; }
    void SetNick(std::string_view nick);
    void SetChannel(std::string_view channel);

    // Where the list keeps this client: its indexes, and its place in the
    // order of connections (a higher number connected later).
    void JoinIndex(ClientIndex* index, std::uint64_t sequence) {
        index_ = index;
        sequence_ = sequence;
    }
    std::uint64_t Sequence() const { return sequence_; }

    TimePoint ConnectTime{};
    std::string AwayMessage;
    std::string QueryTarget;
    std::string AuxNick;
    // At the login password prompt: the registered nickname whose password
    // is awaited. The connection is not that user yet, so it neither holds
    // the nickname (others may claim it too) nor sits in any channel.
    std::string PasswordNick;
    int32_t GamesWon = 0;
    int32_t FloodCount = 0;
    bool IsOp = false;
    bool ChannelLocked = true;
    bool IsServOp = false;
    bool IsChanOp = false;
    bool Invisible = false;
    bool IsSpy = false;
    bool Undercover = false;
    bool Away = false;
    bool AwaitingNick = true;
    bool AwaitingLoginPassword = false;
    bool AwaitingNickPassword = false;
    bool HasIrcVoice = true;
    bool ChessMode = false;
    bool InGame = false;
    bool IsAdmin = false;
    bool QueryMode = false;
    // Logged in with a password stored in the old, weak form: a /pass that
    // follows is logged, since it may be a stranger's who guessed it.
    bool LegacyPasswordLogin = false;

    // Set by /quit and /kill, which announce the departure themselves: later
    // lines from this connection are ignored and its disconnect sends no
    // notices. Kept per connection, so that another user who happens to have
    // the same remote port is never affected.
    bool DepartureAnnounced = false;
    // A refusal that was not logged (it is summed up with its address's
    // others): its departure is not logged either.
    bool Unlogged = false;

    // Flood protection: when the last line arrived, and whether the user has
    // been told that lines are being ignored.
    TimePoint LastLineTime{};
    bool FloodNoticeSent = false;

    bool AwaitingPassword() const { return AwaitingLoginPassword || AwaitingNickPassword; }
    // Not logged in yet: at the nickname prompt, or at the password prompt
    // of the nickname it logs in with.
    bool LoggingIn() const { return AwaitingNick || AwaitingLoginPassword; }

    // A prompt that must be answered in time: `expired` runs on the loop
    // after `limit` unless StopPromptTimer (or another start) comes first,
    // and never once the connection has closed.
    void StartPromptTimer(std::chrono::milliseconds limit, std::function<void(TTcpSrvClient&)> expired);
    void StopPromptTimer();

private:
    // TerminalSessionEvents
    void OnTerminalData(std::string_view bytes) override;
    void OnTerminalResumed() override { DeliverLines(); }
    bool HasUndeliveredInput() const override { return heldLine_ || editor_.HasPendingData(); }
    void OnTerminalClosed(bool byPeer) override;
    void OnTerminalOverflow() override;
    void DeliverLines();
    void CountDelivery() {
        if (counters_) ++counters_->deliveries;
    }
    // Reading waits while either a command or the pace holds it.
    void ApplyHold();
    // The next line is over the pace: it waits, and reading with it.
    void HoldForPace();

    boost::asio::io_context& io_;
    std::shared_ptr<TerminalSession> session_;
    ClientEvents* events_;
    ChatCounters* counters_;
    ClientIndex* index_ = nullptr;
    std::uint64_t sequence_ = 0;
    std::string nick_;
    std::string channel_;
    LineEditor editor_;
    // The session's, asked once: a channel line asks it of every member.
    WireCoding coding_;
    bool lineEcho_ = true;
    // Made when first needed: most connections are never asked for a
    // password, and never pause.
    std::unique_ptr<boost::asio::steady_timer> promptTimer_;
    std::unique_ptr<boost::asio::steady_timer> pauseTimer_;
    std::unique_ptr<boost::asio::steady_timer> paceTimer_;
    TokenBucket pace_{kLineBurst, 0};
    // An edited line waiting for the pace.
    std::optional<std::string> heldLine_;
    bool pausedByCommand_ = false;
    bool heldByPace_ = false;
};

}  // namespace qm
