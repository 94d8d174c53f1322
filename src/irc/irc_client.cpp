/*
 * Runs one outgoing IRC connection at a time. Connect asks the factory for a fresh connection,
 * starts the connect timer and opens the connection with this object as its observer. The observer
 * callbacks then move the state from csConnecting to csLoggingOn, start pacing and keepalive, and
 * send the registration lines. Every line sent passes CanSend and then the SendPacer, which calls
 * WriteLine when the line's turn comes. Because any event handler may reconnect or drop the link,
 * epoch_ counts connections and drops, and each step that spans an event compares a saved epoch
 * before going on. ConnectionEnded is where each connection is wound down and OnDisconnect raised.
 */
#include "irc/irc_client.h"

#include <boost/asio/post.hpp>
#include <algorithm>
#include <cctype>

#include "irc/local_host.h"
#include "irc/text_split.h"

namespace qm {
namespace {

// Where events go while nobody listens.
IrcClientEvents& NoEvents() {
    // One shared do-nothing observer, so Events() never needs a null check; SetEvents maps nullptr
    // to it.
    static IrcClientEvents none;
    return none;
}

// A line to other clients is at most 512 bytes with CR LF, counted with the
// ":nick!user@host " the server puts in front.
constexpr std::size_t kMaxLine = 512;
// The longest "user@host" to expect while this client's own is unknown.
// "~" + a user name of 10 + "@" + a host name of 63 + slack.
constexpr std::size_t kWorstAddress = 76;

// Joins the parts in order, e.g. {"JOIN ", "#a", " ", "key"} gives "JOIN #a key".
std::string Concat(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (std::string_view part : parts) line += part;
    return line;
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    // Each byte is passed as unsigned char, since std::toupper is undefined for negative values
    // other than EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
}

}  // namespace

// The pacer writes each line through WriteLine and reports a full queue as OnSendQueueOverflow;
// the keepalive pings through SendNow, so its PING skips the queue, and calls PingTimedOut when
// nothing comes back.
TIRCClient::TIRCClient(boost::asio::io_context& io, ConnectionFactory factory)
    : io_(io),
      factory_(std::move(factory)),
      events_(&NoEvents()),
      pacer_(io, [this](const std::string& line) { WriteLine(line); }, [this] { Events().OnSendQueueOverflow(); }),
      keepalive_(io, [this] { SendNow("PING :" + server_); }, [this] { PingTimedOut(); }),
      connectTimer_(io),
      users_(*this) {}

TIRCClient::~TIRCClient() {
    // Abort rather than ConnectionEnded, so no handler runs while the client is being destroyed.
    if (connection_) connection_->Abort();
}

void TIRCClient::SetEvents(IrcClientEvents* events) { events_ = events ? events : &NoEvents(); }

// While connected, currentNick_ is the nick the server confirmed or the one registration is
// trying; nick_ is only the nick for the next registration.
std::string TIRCClient::Nick() const { return Connected() ? currentNick_ : nick_; }

void TIRCClient::SetNick(std::string_view nick) {
    // Only asks the server; currentNick_ changes when HandleNick sees the confirmation, and nick_
    // stays, so the next Connect registers with the old nick.
    if (Connected())
        Raw(Concat({"NICK ", nick}));
    else
        nick_ = nick;
}

void TIRCClient::SetUserMode(TUserModes modes) {
    // Ignored while connected, since userMode_ then follows the server's MODE lines.
    if (!Connected()) userMode_ = modes;
}

std::string TIRCClient::LocalHost() const { return LocalHostName(); }
std::string TIRCClient::LocalIPAddr() const { return LocalIPv4Address(); }

void TIRCClient::SetState(TState state) {
    // A repeated state raises no OnStateChange, so 001 to 004 report csConnected once.
    if (state == state_) return;
    state_ = state;
    Events().OnStateChange(state);
}

// --- Connection lifecycle ---

void TIRCClient::Connect() {
    if (Connected()) {
        // The old connection object goes, and its events with it, so the end
        // of the old connection is reported here.
        if (connection_) connection_->Abort();
        connection_.reset();
        ConnectionEnded();
    }
    channels_.Clear();
    users_.Clear();
    // The client's own user exists before any line arrives, and ownUser_ holds it for this
    // connection.
    ownUser_ = users_.Add(nick_, {});
    currentNick_ = nick_;
    // Until the server shows this client's address, SendText assumes kWorstAddress.
    ownAddress_.clear();
    away_ = false;
    // Taken before SetState, because an OnStateChange handler may call Connect or Disconnect.
    const unsigned epoch = ++epoch_;
    connection_ = factory_();
    SetState(csConnecting);
    // A handler that reconnected or disconnected has taken over, and a factory that returned
    // nothing leaves nothing to open.
    if (epoch != epoch_ || !connection_) return;
    connectTimer_.expires_after(timings_.connectTimeout);
    connectTimer_.async_wait([this, alive = std::weak_ptr<char>(alive_), epoch](boost::system::error_code ec) {
        // The handler also runs for a cancelled wait, with an error code; the weak pointer stops a
        // callback that outlives the client, the epoch one from an older attempt, transportUp_ one
        // whose connection came up.
        if (!ec && !alive.expired() && epoch == epoch_ && !transportUp_) ConnectTimedOut();
    });
    // Opened last, once the timer is set, since the connection reports to this observer from now
    // on.
    connection_->Open(OutgoingTarget{server_, port_, tls_, tlsFingerprint_}, *this);
}

// A server that accepts the connection and then says nothing (no TLS
// handshake, say) would otherwise hold the link in csConnecting for good.
void TIRCClient::ConnectTimedOut() {
    // Rounded up, so a 1500 ms timeout is reported as 2 seconds.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(timings_.connectTimeout).count();
    const unsigned epoch = epoch_;
    Events().OnTransportError("Connection attempt timed out after " + std::to_string(seconds) + " seconds.");
    // The error handler may have reconnected; the new connection is then left alone.
    if (epoch != epoch_) return;
    if (connection_) connection_->Abort();
    connection_.reset();
    ConnectionEnded();
}

void TIRCClient::Disconnect(bool force) {
    if (!Connected()) return;
    // Queued lines are dropped in every case, so nothing more goes out on a closing link.
    pacer_.Clear();
    if (!transportUp_ && !closeRequested_) {
        // An attempt still under way owes no closed event: end it after the
        // caller's handler has returned, as an event would.
        if (connection_) connection_->Abort();
        connection_.reset();
        // The new epoch makes this post the attempt's only end; a later Connect bumps it again and
        // the stale post does nothing.
        boost::asio::post(io_, [this, alive = std::weak_ptr<char>(alive_), epoch = ++epoch_] {
            if (!alive.expired() && epoch == epoch_) ConnectionEnded();
        });
        return;
    }
    if (state_ == csConnected && !force) {
        // closeRequested_ keeps the closed event that follows from being reported as a transport
        // error.
        closeRequested_ = true;
        if (connection_) connection_->Close();
    } else {
        // While logging on, or when forced, the transport is dropped; its closed event still ends
        // the connection.
        AbortTransport();
    }
}

void TIRCClient::AbortTransport() {
    closeRequested_ = true;
    transportUp_ = false;
    // Stops the handling in progress, such as the line loop in OnOutgoingData, and any pending
    // timer callback for this connection.
    ++epoch_;
    pacer_.Clear();
    if (connection_) connection_->Abort();
}

void TIRCClient::ConnectionEnded() {
    // Bumped first, so callbacks of this connection already queued find the epoch stale.
    ++epoch_;
    connectTimer_.cancel();
    keepalive_.Stop();
    pacer_.Clear();
    receiver_.Clear();
    transportUp_ = false;
    closeRequested_ = false;
    // Destroyed before the events, so a handler calling Connect starts with an empty connection_.
    connection_.reset();
    // Released after the events, so a handler that reconnects keeps its new one.
    const TUserRef ownUser = std::move(ownUser_);
    SetState(csDisconnected);
    Events().OnDisconnect();
}

void TIRCClient::RegistrationTimedOut() {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(timings_.registrationTimeout).count();
    const unsigned epoch = epoch_;
    Events().OnTransportError("Registration timed out after " + std::to_string(seconds) + " seconds.");
    // Only drops the link if the error handler has neither reconnected nor dropped it.
    if (epoch == epoch_) AbortTransport();
}

void TIRCClient::PingTimedOut() {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(timings_.pingTimeout).count();
    const unsigned epoch = epoch_;
    Events().OnTransportError("Ping timeout: no answer from the server for " + std::to_string(seconds) +
                              " seconds.");
    if (epoch == epoch_) AbortTransport();
}

void TIRCClient::OnOutgoingConnected() {
    transportUp_ = true;
    // From now on the timer waits for the registration.
    connectTimer_.expires_after(timings_.registrationTimeout);
    connectTimer_.async_wait([this, alive = std::weak_ptr<char>(alive_), epoch = epoch_](boost::system::error_code ec) {
        // Fires only while still logging on; once a welcome moves the state to csConnected the
        // wait does nothing.
        if (!ec && !alive.expired() && epoch == epoch_ && state_ == csLoggingOn) RegistrationTimedOut();
    });
    // Started before the first registration line, since Raw hands every line to the pacer.
    pacer_.Start({timings_.sendBurst, timings_.sendInterval, timings_.sendQueueLimit});
    keepalive_.Start(timings_.idlePing, timings_.pingTimeout);
    const unsigned epoch = epoch_;
    SetState(csLoggingOn);
    // OnStateChange and OnConnect may each reconnect or drop the link, so each is followed by an
    // epoch check before anything is sent.
    if (epoch != epoch_) return;
    Events().OnConnect();
    if (epoch != epoch_) return;
    // Refusals and login state belong to this registration only.
    nickRefusals_.clear();
    sasl_.reset();
    // Order of registration: PASS, then the opening of the SASL login, then NICK and USER.
    if (!password_.empty()) Raw(Concat({"PASS ", password_}));
    // Holds the registration until the login is through.
    if (!saslAccount_.empty()) {
        sasl_.emplace(saslAccount_, saslPassword_);
        Raw(SaslLogin::kOpening);
    }
    Raw(Concat({"NICK ", nick_}));
    Raw(Concat({"USER ", username_, " ", LocalHost(), " ", server_, " :", realName_}));
}

void TIRCClient::OnOutgoingData(std::string_view bytes) {
    const unsigned epoch = epoch_;
    // NextLine then yields whole lines until it has none.
    receiver_.Append(bytes);
    // Stops as soon as a handler reconnects or drops the link; ConnectionEnded clears the
    // receiver, so the old connection's remaining lines are never handled.
    while (epoch == epoch_) {
        const std::optional<std::string> line = receiver_.NextLine();
        if (!line) return;
        // Any line, not only PONG, counts as a sign of life for the keepalive.
        keepalive_.LineReceived();
        Events().OnReceive(*line);
        if (epoch != epoch_) return;
        HandleLine(ParseIrcLine(*line));
    }
}

void TIRCClient::OnOutgoingFailed(const std::string& reason) {
    const unsigned epoch = epoch_;
    Events().OnTransportError(reason);
    if (epoch == epoch_) ConnectionEnded();
}

void TIRCClient::OnOutgoingClosed(const std::string& reason) {
    const unsigned epoch = epoch_;
    // A close this side asked for is no error; only an unexpected one is reported.
    if (!closeRequested_) Events().OnTransportError(reason);
    // A handler may have reconnected meanwhile; the new connection stays.
    if (epoch == epoch_) ConnectionEnded();
}

// --- Sending ---

bool TIRCClient::CanSend(std::string_view line) {
    // The length 3 puts the NUL into the view; the literal alone would end at it.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        Events().OnError(nullptr, {}, "Line not sent: it holds a line end or NUL.");
        return false;
    }
    // Checked after the content, so a bad line is reported as such even when disconnected.
    if (!transportUp_) {
        Events().OnError(nullptr, {}, "Not connected to server.");
        return false;
    }
    return true;
}

void TIRCClient::Raw(std::string_view line) {
    if (CanSend(line)) pacer_.Send(std::string(line));
}

void TIRCClient::SendNow(std::string line) {
    if (CanSend(line)) pacer_.SendNow(std::move(line));
}

void TIRCClient::WriteLine(const std::string& line) {
    // A line whose connection has gone meanwhile is dropped without an event.
    if (!connection_) return;
    // CR LF is added only here; OnSend sees the line without it.
    connection_->Send(line + "\r\n");
    Events().OnSend(line);
}

void TIRCClient::SendText(std::string_view command, std::string_view target, std::string_view head,
                          std::string_view text, std::string_view tail) {
    const std::string lead = Concat({command, " ", target, " :", head});
    // Checks the whole text once, so a refused text raises one OnError, not one per piece.
    if (!CanSend(Concat({lead, text, tail}))) return;
    const std::size_t prefix =
        3 + currentNick_.size() + (ownAddress_.empty() ? kWorstAddress : ownAddress_.size());
    // With lead "PRIVMSG #chan :" (15 bytes), no tail and that prefix, fixed is 82 + 15 + 2 for CR
    // LF = 99, leaving 413 bytes of text per line.
    const std::size_t fixed = prefix + lead.size() + tail.size() + 2;
    // A prefix that already fills the line still leaves room 1, so the split always moves on.
    const std::size_t room = fixed < kMaxLine ? kMaxLine - fixed : 1;
    for (std::string_view piece : SplitAtCharacters(text, room)) {
        std::string line = Concat({lead, piece, tail});
        // Inside an AnswerScope the pieces are gathered to go to the pacer together; otherwise
        // each is queued as a chat line.
        if (answer_) answer_->push_back(std::move(line));
        else pacer_.Send(std::move(line));
    }
}

void TIRCClient::FinishAnswer() {
    if (!answer_) return;
    std::vector<std::string> lines = std::move(*answer_);
    // Reset before SendAnswer, so nothing sent from there is added to the finished answer.
    answer_.reset();
    pacer_.SendAnswer(std::move(lines));
}

void TIRCClient::Say(std::string_view target, std::string_view text, std::string_view head) {
    SendText("PRIVMSG", target, head, text, {});
}

void TIRCClient::Notice(std::string_view target, std::string_view text) { SendText("NOTICE", target, {}, text, {}); }

void TIRCClient::CTCPQuery(std::string_view target, std::string_view command, std::string_view args) {
    // Queries upper-case the command; CTCPReply sends its command as given, so a reply repeats the
    // query's spelling.
    const std::string head = Concat({"\x01", Upper(command), " "});
    SendText("PRIVMSG", target, head, args, "\x01");
}

// ACTION is a query whose arguments are the text.
void TIRCClient::Action(std::string_view target, std::string_view text) { CTCPQuery(target, "ACTION", text); }

void TIRCClient::CTCPReply(std::string_view target, std::string_view command, std::string_view args) {
    const std::string head = Concat({"\x01", command, " "});
    SendText("NOTICE", target, head, args, "\x01");
}

void TIRCClient::Join(std::string_view channel, std::string_view key) {
    Raw(key.empty() ? Concat({"JOIN ", channel}) : Concat({"JOIN ", channel, " ", key}));
}

void TIRCClient::Part(std::string_view channel, std::string_view reason) {
    Raw(reason.empty() ? Concat({"PART ", channel}) : Concat({"PART ", channel, " :", reason}));
}

void TIRCClient::Kick(std::string_view channel, std::string_view nick, std::string_view reason) {
    Raw(Concat({"KICK ", channel, " ", nick, " :", reason}));
}

// SendNow puts QUIT ahead of the queue; the link itself stays up until the server closes it or
// Disconnect is called.
void TIRCClient::Quit(std::string_view reason) { SendNow(Concat({"QUIT :", reason})); }

void TIRCClient::Mode(std::string_view target, std::string_view modes, std::string_view params) {
    Raw(params.empty() ? Concat({"MODE ", target, " ", modes}) : Concat({"MODE ", target, " ", modes, " ", params}));
}

void TIRCClient::GetTopic(std::string_view channel) { Raw(Concat({"TOPIC ", channel})); }

void TIRCClient::SetTopic(std::string_view channel, std::string_view topic) {
    Raw(Concat({"TOPIC ", channel, " :", topic}));
}

void TIRCClient::SetAwayMessage(std::string_view text) { Raw(Concat({"AWAY ", text})); }

// The bare AWAY clears the away message; replies 305 and 306 then update away_.
void TIRCClient::ClearAwayMessage() { Raw("AWAY"); }

}  // namespace qm
