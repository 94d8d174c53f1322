/*
 * Test fixture for the IRC client. Each connection the client opens writes its bytes into a shared
 * FakeWire, which also keeps the client's observer so a test can raise transport events by hand.
 * RecordingEvents turns every client callback into one text entry. IrcClientTest builds a
 * TIRCClient whose connection factory adds a wire per connection, and its helpers bring the client
 * to registered or joined and drive the io_context. Wire, Feed, Sent and ClearSent use the newest
 * wire, so they need at least one Connect first.
 */
#include "irc_fixture.h"

namespace qm::test {
namespace {

// A null user or channel is written as "-", so the entry keeps one slot per argument.
std::string Name(const TUser* u) { return u ? u->Nick : "-"; }
std::string Name(const TChannel* c) { return c ? c->Name() : "-"; }

}  // namespace

// Splits the sent bytes on CR LF. For example, "NICK me\r\nUSER u" gives {"NICK me", "USER u<no CR
// LF>"}: an unterminated tail is marked so a line comparison fails visibly. An empty buffer gives
// no lines, and a buffer ending in CR LF gives no empty last line.
std::vector<std::string> FakeWire::Lines() const {
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < sent.size();) {
        const std::size_t end = sent.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(sent.substr(pos) + "<no CR LF>");
            break;
        }
        lines.push_back(sent.substr(pos, end - pos));
        // Steps past the two-byte terminator.
        pos = end + 2;
    }
    return lines;
}

// Once the client has dropped the FakeConnection, its destructor sets destroyed and the raise does
// nothing. The observer is set only by Open, so Open must have run before any raise.
void FakeWire::RaiseConnected() {
    if (!destroyed) observer->OnOutgoingConnected();
}
void FakeWire::RaiseData(const std::string& bytes) {
    if (!destroyed) observer->OnOutgoingData(bytes);
}
void FakeWire::RaiseFailed(const std::string& reason) {
    if (!destroyed) observer->OnOutgoingFailed(reason);
}
void FakeWire::RaiseClosed(const std::string& reason) {
    if (!destroyed) observer->OnOutgoingClosed(reason);
}

// Only records the target and observer and starts nothing, so a test must call RaiseConnected
// itself.
void FakeConnection::Open(const OutgoingTarget& target, OutgoingObserver& observer) {
    wire_->target = target;
    wire_->observer = &observer;
}

// Builds "name(a,b,...)". For example, Add("OnJoin", {"bob", "#c"}) gives "OnJoin(bob,#c)" and no
// arguments give "OnJoin()". Arguments are not escaped, so a comma inside a text reads like a
// separator.
void RecordingEvents::Add(const std::string& name, std::initializer_list<std::string> args) {
    std::string entry = name + "(";
    bool first = true;
    for (const std::string& arg : args) {
        if (!first) entry += ",";
        entry += arg;
        first = false;
    }
    log.push_back(entry + ")");
}

// Matching name plus "(" keeps "OnJoin" from also finding "OnJoined(#c)".
std::vector<std::string> RecordingEvents::Named(const std::string& name) const {
    std::vector<std::string> found;
    for (const std::string& entry : log)
        if (entry.starts_with(name + "(")) found.push_back(entry);
    return found;
}

void RecordingEvents::OnMessage(TUser* u, TChannel* c, const std::string& t) { Add("OnMessage", {Name(u), Name(c), t}); }
void RecordingEvents::OnNotice(TUser* u, TChannel* c, const std::string& t) { Add("OnNotice", {Name(u), Name(c), t}); }
void RecordingEvents::OnAction(TUser* u, TChannel* c, const std::string& t) { Add("OnAction", {Name(u), Name(c), t}); }
void RecordingEvents::OnConnect() { Add("OnConnect", {}); }
void RecordingEvents::OnDisconnect() { Add("OnDisconnect", {}); }
void RecordingEvents::OnRegisteredAs(const std::string& nick, const std::string& why) {
    Add("OnRegisteredAs", {nick, why});
}
void RecordingEvents::OnLoginFailed(const std::string& why) { Add("OnLoginFailed", {why}); }
void RecordingEvents::OnJoin(TUser* u, TChannel* c) { Add("OnJoin", {Name(u), Name(c)}); }
void RecordingEvents::OnJoined(TChannel* c) { Add("OnJoined", {Name(c)}); }
void RecordingEvents::OnPart(TUser* u, TChannel* c) { Add("OnPart", {Name(u), Name(c)}); }
void RecordingEvents::OnParted(TChannel* c) { Add("OnParted", {Name(c)}); }
void RecordingEvents::OnKick(TUser* u, TUser* v, TChannel* c) { Add("OnKick", {Name(u), Name(v), Name(c)}); }
void RecordingEvents::OnKicked(TUser* u, TChannel* c) { Add("OnKicked", {Name(u), Name(c)}); }
void RecordingEvents::OnNickChange(TUser* u, const std::string& n) { Add("OnNickChange", {Name(u), n}); }
void RecordingEvents::OnNickChanged() { Add("OnNickChanged", {}); }
// Unlike the other handlers, this reads c->Topic(), so c must not be null.
void RecordingEvents::OnTopic(TUser* u, TChannel* c) { Add("OnTopic", {Name(u), Name(c), c->Topic()}); }
void RecordingEvents::OnNoTopic(TChannel* c) { Add("OnNoTopic", {Name(c)}); }
// Reads u->LastMessage, so u must not be null here.
void RecordingEvents::OnQuit(TUser* u) { Add("OnQuit", {Name(u), u->LastMessage}); }
void RecordingEvents::OnInvite(TUser* u, const std::string& t) { Add("OnInvite", {Name(u), t}); }
void RecordingEvents::OnInviting(const std::string& a, const std::string& b) { Add("OnInviting", {a, b}); }
void RecordingEvents::OnPingPong() { Add("OnPingPong", {}); }
void RecordingEvents::OnError(TUser* u, const std::string& n, const std::string& t) { Add("OnError", {Name(u), n, t}); }
void RecordingEvents::OnAway(TUser* u) { Add("OnAway", {Name(u)}); }
void RecordingEvents::OnNowAway() { Add("OnNowAway", {}); }
void RecordingEvents::OnUnAway() { Add("OnUnAway", {}); }
void RecordingEvents::OnWallops(TUser* u, const std::string& t) { Add("OnWallops", {Name(u), t}); }
void RecordingEvents::OnSystem(TUser* u, const std::string& cat, const std::string& t) {
    Add("OnSystem", {Name(u), cat, t});
}
void RecordingEvents::OnRaw(TUser* u, const std::string& cmd, const std::string& t, bool& suppress) {
    Add("OnRaw", {Name(u), cmd, t});
    // The test decides through suppressRaw whether the client should skip its own handling of this
    // line.
    suppress = suppressRaw;
}
void RecordingEvents::OnOp(TUser* u, TChannel* c, TUser* t) { Add("OnOp", {Name(u), Name(c), Name(t)}); }
void RecordingEvents::OnDeop(TUser* u, TChannel* c, TUser* t) { Add("OnDeop", {Name(u), Name(c), Name(t)}); }
void RecordingEvents::OnVoice(TUser* u, TChannel* c, TUser* t) { Add("OnVoice", {Name(u), Name(c), Name(t)}); }
void RecordingEvents::OnDevoice(TUser* u, TChannel* c, TUser* t) { Add("OnDevoice", {Name(u), Name(c), Name(t)}); }
void RecordingEvents::OnBan(TUser* u, TChannel* c, const std::string& m) { Add("OnBan", {Name(u), Name(c), m}); }
void RecordingEvents::OnUnban(TUser* u, TChannel* c, const std::string& m) { Add("OnUnban", {Name(u), Name(c), m}); }
void RecordingEvents::OnChannelMode(TUser* u, TChannel* c, const std::string& m) {
    Add("OnChannelMode", {Name(u), Name(c), m});
}
void RecordingEvents::OnUserMode() { Add("OnUserMode", {}); }
void RecordingEvents::OnUserModeChanged() { Add("OnUserModeChanged", {}); }
void RecordingEvents::OnKill(TUser* u, const std::string& v, const std::string& r) { Add("OnKill", {Name(u), v, r}); }
void RecordingEvents::OnUnknownCommand(TUser* u, const std::string& cmd, const std::string& t) {
    Add("OnUnknownCommand", {Name(u), cmd, t});
}
void RecordingEvents::OnCTCPQuery(TUser* u, TChannel* c, const std::string& cmd, const std::string& args,
                                  bool& suppress) {
    Add("OnCTCPQuery", {Name(u), Name(c), cmd, args});
    // Same as OnRaw, driven by suppressCtcp.
    suppress = suppressCtcp;
}
void RecordingEvents::OnCTCPReply(TUser* u, TChannel* c, const std::string& cmd, const std::string& args) {
    Add("OnCTCPReply", {Name(u), Name(c), cmd, args});
}
void RecordingEvents::OnSend(const std::string& line) { Add("OnSend", {line}); }
void RecordingEvents::OnReceive(const std::string& line) { Add("OnReceive", {line}); }
// The attempted nick is logged before any change. With no nextNick the nick stays as it is and
// false is returned; otherwise it is replaced, as with "me3" when both me and me2 are taken.
bool RecordingEvents::OnNicksInUse(std::string& nick) {
    Add("OnNicksInUse", {nick});
    if (!nextNick) return false;
    nick = *nextNick;
    return true;
}
void RecordingEvents::OnChannelUpdate(TChannel* c, TChannelUpdateType type, const TUser* u, int info) {
    // The update type is logged as its number, not its name; OnStateChange does the same.
    Add("OnChannelUpdate", {Name(c), std::to_string(type), Name(u), std::to_string(info)});
}
void RecordingEvents::OnStateChange(TState state) { Add("OnStateChange", {std::to_string(state)}); }
void RecordingEvents::OnTransportError(const std::string& reason) { Add("OnTransportError", {reason}); }
void RecordingEvents::OnSendQueueOverflow() { Add("OnSendQueueOverflow", {}); }

// A burst of 10000 lines at 10 ms intervals means pacing does not hold back a test's sends. The
// one-hour idle ping and timeout keep keepalive traffic out of a test's lines.
IrcTimings QuietTimings() {
    IrcTimings t;
    t.sendBurst = 10000;
    t.sendInterval = std::chrono::milliseconds(10);
    t.sendQueueLimit = 200;
    t.idlePing = std::chrono::hours(1);
    t.pingTimeout = std::chrono::hours(1);
    return t;
}

IrcClientTest::IrcClientTest()
    : client(io, [this] {
          // The wire is shared between the vector and the connection, so it outlives the
          // connection and Wire() always names the newest one.
          wires.push_back(std::make_shared<FakeWire>());
          return std::make_unique<FakeConnection>(wires.back());
      }) {
    client.SetEvents(&events);
    client.SetNick("me");
    client.SetAltNick("me2");
    client.SetUsername("user");
    client.SetRealName("Real Name");
    client.SetServer("irc.test");
    client.SetPort("6667");
    client.SetTimings(QuietTimings());
}

void IrcClientTest::ConnectTransport() {
    // Relies on Connect having created the connection and called Open before it returns, since the
    // next line uses the newest wire's observer.
    client.Connect();
    Wire().RaiseConnected();
}

void IrcClientTest::Register() {
    ConnectTransport();
    // 001 is the welcome that completes registration. A failing ASSERT in this helper returns only
    // from the helper, so the calling test goes on unless it checks.
    Feed(":irc.test 001 me :Welcome");
    ASSERT_EQ(client.State(), csConnected);
    // Clearing here means tests see only what happens after registration.
    events.Clear();
    ClearSent();
}

void IrcClientTest::JoinChannel(const std::string& names) {
    Register();
    // The JOIN comes from the client's own nick "me", then 353 brings the names and 366 ends the
    // list.
    Feed(":me!u@host JOIN #c");
    Feed(":irc.test 353 me = #c :" + names);
    Feed(":irc.test 366 me #c :End of NAMES list");
    ASSERT_NE(client.Channels().Get("#c"), nullptr);
    events.Clear();
    ClearSent();
}

void IrcClientTest::Poll() {
    // restart is needed because an io_context that ran out of work stays stopped. poll then runs
    // only the handlers that are ready, without blocking.
    io.restart();
    io.poll();
}

void IrcClientTest::RunFor(std::chrono::milliseconds d) {
    // Runs handlers, including timers that come due, for up to d.
    io.restart();
    io.run_for(d);
}

bool IrcClientTest::RunUntil(const std::function<bool()>& done) {
    // The deadline is on the steady clock. done is checked before each 5 ms slice, so a condition
    // that already holds returns true without running the loop.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        RunFor(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace qm::test
