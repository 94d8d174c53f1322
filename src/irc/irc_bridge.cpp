/*
 * Bridges one IRC client to the chat side. The client's events become link-log lines and chat
 * lines, and chat commands and link-window calls become client sends. Start copies the stored
 * settings into the client before each connect, so changes to identity, server or port count only
 * then. Text an IRC user chose is stripped of IRC control codes before chat sees it. Dot-commands
 * from IRC users are rationed per sender through client_.MayAnswer. chatHeardDown_, set on
 * disconnect and cleared in OnConnect, keeps chat from hearing "Link down" more than once between
 * connections.
 */
#include "irc/irc_bridge.h"

#include "irc/irc_text.h"
#include "net/tcp_outgoing_connection.h"
#include "storage/control_chars.h"

namespace qm {

namespace {

// Caps the message part of an .m line; a longer one is cut to this many bytes before it reaches
// chat.
constexpr std::size_t kMaxPrivateMessage = 512;

// The nick of an IRC user as chat users and the link log see it.
std::string NickOf(const TUser* user) { return user ? StripIrcControls(user->Nick) : std::string(); }
// A null pointer yields an empty name, so a handler given no channel still builds its line.
std::string NameOf(const TChannel* channel) { return channel ? StripIrcControls(channel->Name()) : std::string(); }

// The fixed finger, version, userinfo and clientinfo replies the client gives; the constructor
// sets them once.
TReplies ProgramReplies() {
    TReplies replies;
    replies.Finger = "Idle 15 seconds";
    replies.Version = "Quillmoot v1.0 IRC Link";
    replies.UserInfo = "Quillmoot v1.0 Server";
    replies.ClientInfo = "Quillmoot v1.0 IRC Link";
    return replies;
}

}  // namespace

// The factory builds a TCP connection on scheduler_; scheduler_ is declared before client_, so it
// is built first.
IrcBridge::IrcBridge(boost::asio::io_context& io)
    : IrcBridge(io, [this] { return std::make_unique<TcpOutgoingConnection>(scheduler_); }) {}

IrcBridge::IrcBridge(boost::asio::io_context& io, TIRCClient::ConnectionFactory factory)
    : scheduler_(io), client_(io, std::move(factory)) {
    client_.SetReplies(ProgramReplies());
    // Invisible user mode is set once here, not on every Start.
    client_.SetUserMode(TUserModes{umInvisible});
    // From here on, the client's events come to this object's overrides; the destructor unhooks
    // them first.
    client_.SetEvents(this);
}

IrcBridge::~IrcBridge() {
    // Clears the event sink first, so nothing the client raises while being torn down reaches this
    // bridge's overrides.
    client_.SetEvents(nullptr);
    // Runs while client_ still exists; the members then go in reverse order, client_ before
    // scheduler_.
    scheduler_.BeginShutdown();
}

// ---- the link window's operations ----

void IrcBridge::Start() {
    // A Start while Connected() is true does nothing; settings changed meanwhile wait for a Stop
    // and a Start.
    if (client_.Connected()) return;
    // ParseIrcPort derives both the port number and the TLS choice from the one port setting.
    const IrcPort port = ParseIrcPort(settings_.Port);
    client_.SetNick(settings_.Nick);
    client_.SetAltNick(settings_.AltNick);
    client_.SetPort(port.number);
    client_.SetTls(port.tls);
    client_.SetTlsFingerprint(settings_.TlsFingerprint);
    client_.SetRealName(settings_.UserInfo);
    client_.SetServer(settings_.Server);
    client_.SetUsername(settings_.UserID);
    client_.SetPassword(settings_.IrcPassword);
    client_.SetSasl(settings_.SaslUser, settings_.SaslPassword);
    // Cleared on each Start, so LoginRefused reports only refusals since this attempt.
    loginRefused_ = false;
    // A copy: only the send interval is taken from the settings, and timings_ itself is left
    // unchanged.
    IrcTimings timings = timings_;
    timings.sendInterval = settings_.SendInterval;
    client_.SetTimings(timings);
    client_.Connect();
    AddLinkLog("*** Connecting, please wait...");
}

void IrcBridge::Stop() {
    // Stopping a link that is not connected logs nothing.
    if (!client_.Connected()) return;
    client_.Disconnect(false);
    AddLinkLog("*** Disconnected.");
}

void IrcBridge::Join() {
    // The channel is read from the settings at call time, so a changed channel counts without a
    // restart.
    if (client_.Connected()) client_.Join(settings_.Channel);
}

void IrcBridge::Enter(std::string_view raw, std::string_view toChannel) {
    // The raw line goes first, as Enter promises; an empty part is skipped rather than sent as a
    // blank line.
    if (!raw.empty()) client_.Raw(raw);
    if (!toChannel.empty()) client_.Say(settings_.Channel, toChannel);
}

// ---- chat to IRC ----

void IrcBridge::SayToLinkedChannel(std::string_view head, std::string_view text) {
    client_.Say(settings_.Channel, text, head);
}

void IrcBridge::SayToIrcUser(std::string_view nick, std::string_view head, std::string_view text) {
    client_.Say(nick, text, head);
}

// ---- IRC to chat ----

void IrcBridge::AddLinkLog(const std::string& line, LogLevel level) {
    // With no log listener, the line is neither copied nor cleaned.
    if (!onLinkLog) return;
    // Reasons and error texts come from the IRC server; the link log goes to
    // the operator's terminal.
    std::string clean = line;
    RemoveControlChars(clean);
    onLinkLog(clean, level);
}

void IrcBridge::ToChat(const std::string& line) {
    // Lines are dropped if AttachChat was never called.
    if (chat_) chat_->SendToBridgedChannel(line);
}

void IrcBridge::OnConnect() {
    AddLinkLog("*** Connected to IRC server... logging in....");
    // A new connection re-arms the one-time "Link down" notice for chat.
    chatHeardDown_ = false;
    // Every line built here for chat carries its own \r\n ending.
    ToChat("I*R*C: Link up.\r\n");
}

void IrcBridge::OnRegisteredAs(const std::string& nick, const std::string& why) {
    AddLinkLog("*** Registered as " + nick + ": " + why);
}

// Trying again with the same secrets would only be refused again (and may
// get the address banned): the link waits for the operator.
void IrcBridge::OnLoginFailed(const std::string& why) {
    loginRefused_ = true;
    AddLinkLog("*** " + why + "; the link stays down until Start, a reload or a changed value.", LogLevel::kError);
}

void IrcBridge::OnDisconnect() {
    AddLinkLog("*** Disconnected!");
    // Each disconnect is logged, but only the first since the last OnConnect tells chat: three
    // disconnects with no connect between them give three log lines and one chat line.
    if (chatHeardDown_) return;
    chatHeardDown_ = true;
    ToChat("I*R*C: Link down.\r\n");
}

void IrcBridge::OnJoined(TChannel* channel) {
    // Built once, stripped of IRC control codes, and used for both the log and chat.
    const std::string name = NameOf(channel);
    AddLinkLog("*** Joined channel: " + name);
    // Spy mode is read at join time and reported, since in spy mode dot-commands are relayed as
    // plain text.
    ToChat(ChannelSpy() ? "I*R*C: Linked with " + name + " Channel spy mode enabled.\r\n"
                        : "I*R*C: Linked with " + name + "\r\n");
}

void IrcBridge::OnJoin(TUser* user, TChannel* channel) {
    const std::string nick = NickOf(user);
    AddLinkLog("*** " + nick + " joins.");
    ToChat("I*R*C: " + nick + " has joined channel " + NameOf(channel) + "\r\n");
}

void IrcBridge::OnPart(TUser* user, TChannel* channel) {
    const std::string nick = NickOf(user);
    AddLinkLog("*** " + nick + " parts.");
    ToChat("I*R*C: " + nick + " has parted channel " + NameOf(channel) + "\r\n");
}

void IrcBridge::OnKick(TUser* user, TUser* victim, TChannel* channel) {
    const std::string by = NickOf(user), kicked = NickOf(victim);
    AddLinkLog("*** " + by + " kicked " + kicked + ".");
    ToChat("I*R*C: " + kicked + " was kicked from channel " + NameOf(channel) + " by " + by + "\r\n");
}

void IrcBridge::OnKicked(TUser*, TChannel* channel) {
    // Only the keeper hears of the link's own kick; neither the log nor chat gets a line here.
    if (onKicked) onKicked(NameOf(channel));
}

void IrcBridge::OnQuit(TUser* user) {
    const std::string nick = NickOf(user);
    AddLinkLog("*** " + nick + " quits.");
    ToChat("I*R*C: " + nick + " has left IRC.\r\n");
}

void IrcBridge::OnNickChange(TUser* user, const std::string& newNick) {
    // Both nicks are stripped: the old one from the user record, the new one from the server's
    // text.
    const std::string old = NickOf(user), renamed = StripIrcControls(newNick);
    AddLinkLog("*** " + old + " is now " + renamed + ".");
    ToChat("I*R*C: " + old + " is now known as: " + renamed + "\r\n");
}

// A mode line that names nobody has no target, and nothing to report.
void IrcBridge::OnOp(TUser* user, TChannel* channel, TUser* target) {
    if (!target) return;
    const std::string by = NickOf(user), opped = NickOf(target);
    AddLinkLog("*** " + by + " has opped " + opped);
    ToChat("I*R*C: " + by + " has opped " + opped + " in " + NameOf(channel) + "\r\n");
}

void IrcBridge::OnDeop(TUser* user, TChannel* channel, TUser* target) {
    // The same rule as OnOp: a mode line with no target reports nothing.
    if (!target) return;
    const std::string by = NickOf(user), deopped = NickOf(target);
    AddLinkLog("*** " + by + " has deopped " + deopped);
    ToChat("I*R*C: " + by + " has deopped " + deopped + " in " + NameOf(channel) + "\r\n");
}

void IrcBridge::OnAction(TUser* user, TChannel*, const std::string& content) {
    // The channel argument is ignored: an action from any channel reaches the one bridged chat
    // channel alike.
    ToChat("[*] " + NickOf(user) + " " + StripIrcControls(content) + "\r\n");
}

void IrcBridge::OnMessage(TUser* user, TChannel*, const std::string& content) {
    // A private message to the link and a message to any channel are handled
    // alike; in channel spy mode the dot-commands are ordinary text.
    if (!ChannelSpy() && HandleDotCommand(*user, content)) return;
    // Text not taken as a dot-command, including every line in spy mode, goes to chat tagged with
    // the sender's nick.
    ToChat("[" + NickOf(user) + "] " + StripIrcControls(content) + "\r\n");
}

bool IrcBridge::HandleDotCommand(TUser& sender, const std::string& text) {
    using Handler = void (IrcBridge::*)(TUser& sender, const std::string& text);
    // Prefixes are tried in this order with starts_with, so ".helpme" runs DotHelp and any text
    // starting ".m" runs PrivateToChat.
    static constexpr std::pair<std::string_view, Handler> kDotCommands[] = {
        {".help", &IrcBridge::DotHelp},
        {".names", &IrcBridge::DotNames},
        {".m", &IrcBridge::PrivateToChat},
    };
    for (const auto& [prefix, handler] : kDotCommands) {
        // Case matters: ".HELP" is not a command and is relayed to chat as ordinary text.
        if (!text.starts_with(prefix)) continue;
        // Past the sender's allowance, a dot command is taken but not answered.
        if (client_.MayAnswer(sender.Nick)) {
            // The object Answer returns lives until the handler returns.
            const auto answer = client_.Answer();
            (this->*handler)(sender, text);
        }
        // True even when the answer is withheld, so a rationed command is not also relayed to chat
        // as text.
        return true;
    }
    return false;
}

void IrcBridge::DotHelp(TUser& sender, const std::string&) {
    // Each help line goes to the sender as a separate notice.
    client_.Notice(sender.Nick, "Help:");
    client_.Notice(sender.Nick, ".m <nickname> = <message> Send a private message");
    client_.Notice(sender.Nick, ".names Get a list of people being linked (and whether they can talk)");
}

void IrcBridge::DotNames(TUser& sender, const std::string&) {
    // With no chat side attached there is no reply at all, not even an empty list.
    if (!chat_) return;
    // One notice per bridged member, so a large channel yields one line per member.
    chat_->ForEachBridgedMember([&](std::string_view nick, bool hasVoice) {
        client_.Notice(sender.Nick, "Nick: " + std::string(nick) +
                                        (hasVoice ? " Status: User can speak." : " Status: User may not speak."));
    });
}

// ".m nick = message": every "=" from the 7th character (1-based) up to the
// next-to-last one is tried as the separator, the nickname ending at the
// blank before it and the message starting after the blank that follows it.
void IrcBridge::PrivateToChat(TUser& sender, const std::string& line) {
    const std::string_view text = line;
    bool delivered = false;
    const std::string from = NickOf(&sender);
    // Example ".m bob = hi" (11 chars): the '=' at index 7 gives nick text.substr(3, 3) = "bob"
    // and message text.substr(9) = "hi". Every qualifying '=' is tried in turn, so delivered is
    // true if any attempt reached someone. A line of 7 or fewer characters never enters the loop.
    for (std::size_t i = 6; i + 1 < text.size(); ++i) {
        if (text[i] != '=' || !chat_) continue;
        const std::string_view nick = text.substr(3, i - 4);
        std::string message = StripIrcControls(text.substr(i + 2));
        // Cut after stripping, so the cap counts the text that chat sees.
        if (message.size() > kMaxPrivateMessage) message.resize(kMaxPrivateMessage);
        // The callback lets the chat side report an away user; it sends the IRC sender a notice,
        // and the delivery still counts.
        delivered |= chat_->SendPrivate(nick, "Private from IRC: [" + from + "] " + message + "\r\n",
                                        [&](std::string_view chatNick, std::string_view awayMessage) {
                                            client_.Notice(sender.Nick, std::string(chatNick) + " is away: " +
                                                                            std::string(awayMessage) +
                                                                            ". Message was still sent.");
                                        });
    }
    // This is also the reply when no chat side is attached or the line has no '=' in the range
    // tried.
    if (!delivered) client_.Notice(sender.Nick, "User is not online.");
}

void IrcBridge::OnStateChange(TState state) {
    // The front end is told first, then the keeper; either callback may be unset.
    if (onLinkState) onLinkState(state);
    if (onStateChange) onStateChange(state);
}

void IrcBridge::OnTransportError(const std::string& reason) { AddLinkLog("*** " + reason, LogLevel::kWarning); }

void IrcBridge::OnSendQueueOverflow() {
    AddLinkLog("*** The IRC server is sent lines more slowly than they come; the oldest chat lines were dropped.",
               LogLevel::kWarning);
}

// The server's error replies are not shown; a line this side could not send is.
void IrcBridge::OnError(TUser*, const std::string& numeric, const std::string& text) {
    if (numeric.empty()) AddLinkLog("*** " + text);
}

}  // namespace qm
