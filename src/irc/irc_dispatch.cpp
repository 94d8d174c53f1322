// What the client does with each line the server sends.
#include <charconv>
#include <ctime>
#include <optional>
#include <span>

#include "irc/ctcp.h"
#include "irc/irc_client.h"
#include "irc/irc_numerics.h"
#include "storage/ascii.h"

namespace qm {

// One dispatch row: a command name and the member HandleLine calls for it.
struct TIRCClient::CommandRow {
    std::string_view command;  // matched case-sensitively
    void (TIRCClient::*handle)(const IrcMessage&, TUser&);
};

// Searched in order by HandleLine with exact matching, so a command in another case falls through
// to OnUnknownCommand.
const TIRCClient::CommandRow TIRCClient::kCommands[] = {
    {"PRIVMSG", &TIRCClient::HandlePrivmsg}, {"NOTICE", &TIRCClient::HandleNotice},
    {"JOIN", &TIRCClient::HandleJoin},       {"PART", &TIRCClient::HandlePart},
    {"KICK", &TIRCClient::HandleKick},       {"MODE", &TIRCClient::HandleMode},
    {"NICK", &TIRCClient::HandleNick},       {"QUIT", &TIRCClient::HandleQuit},
    {"INVITE", &TIRCClient::HandleInvite},   {"KILL", &TIRCClient::HandleKill},
    {"PING", &TIRCClient::HandlePing},       {"WALLOPS", &TIRCClient::HandleWallops},
    {"CAP", &TIRCClient::HandleCap},         {"AUTHENTICATE", &TIRCClient::HandleAuthenticate},
    {"ERROR", &TIRCClient::HandleError},
};

namespace {

// Error replies run from 401 to 502; 432 (erroneous nickname) and 433 (nick
// in use) during registration make the client try its next nick.
constexpr int kFirstError = 401, kLastError = 502;
// Only during registration do these numerics change course: 432 and 433 lead to the next nick, 464
// to LoginFailed.
constexpr int kErroneousNick = 432, kNickInUse = 433, kPasswordRefused = 464;

// The mode arguments of a line: the parameters from `slot` on.
std::span<const std::string> ParamsFrom(const IrcMessage& msg, std::size_t slot) {
    // The slot is capped at IrcMessage::kSlots before subspan; e.g. a channel MODE line has its
    // arguments from slot 4, a 324 reply from slot 5.
    return std::span<const std::string>(msg.tokens).subspan(std::min(slot, IrcMessage::kSlots));
}

// Only '#' and '&' count, so HandleMode treats any other target as a user.
bool IsChannelName(std::string_view name) { return name.starts_with('#') || name.starts_with('&'); }

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the local struct rather than shared static storage.
    localtime_r(&now, &local);
    char text[128];
    // The locale's date and time; strftime returns 0 when the text does not fit, which gives an
    // empty string.
    const std::size_t length = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, length);
}

}  // namespace

void TIRCClient::HandleLine(const IrcMessage& msg) {
    // The server shows others this client's prefix; learning it lets long
    // texts be cut to what fits (see SendText).
    if (!msg.senderAddress.empty() && !msg.senderNick.empty() && EqualsIgnoreCase(msg.senderNick, currentNick_))
        ownAddress_ = msg.senderAddress;

    // The sender is looked up or added first, so every handler gets a TUser.
    const TUserRef user = users_.Add(msg.senderNick, msg.senderAddress);
    bool suppress = false;
    Events().OnRaw(user.get(), msg.command, msg.rest, suppress);
    // A handler that sets suppress stops all built-in handling of the line, including the PONG
    // answer and the registration steps.
    if (suppress) return;

    if (IsNumericCommand(msg.command)) {
        int numeric = 0;
        // e.g. the command "433" gives 433.
        std::from_chars(msg.command.data(), msg.command.data() + msg.command.size(), numeric);
        HandleNumeric(numeric, msg, *user);
        return;
    }
    for (const CommandRow& row : kCommands) {
        if (row.command == msg.command) {
            (this->*row.handle)(msg, *user);
            return;
        }
    }
    // Neither numeric nor in kCommands.
    Events().OnUnknownCommand(user.get(), msg.command, msg.rest);
}

void TIRCClient::HandleNumeric(int numeric, const IrcMessage& msg, TUser& user) {
    // Reports the numeric through OnSystem only when DescribeSystemReply knows it.
    auto system = [&] {
        if (const auto reply = DescribeSystemReply(numeric, msg))
            Events().OnSystem(&user, reply->category, reply->text);
    };
    // While a SASL login lives, its numerics go to it ahead of every other case.
    if (sasl_ && SaslLogin::IsLoginNumeric(numeric)) {
        FollowLogin(sasl_->OnNumeric(numeric, msg));
    } else if ((numeric >= 1 && numeric <= 4) || numeric == 375) {
        if (state_ == csLoggingOn) {
            // A server that knows no CAP registers without the login.
            if (sasl_ && !sasl_->LoggedIn()) {
                LoginFailed("SASL login as " + sasl_->User() + " failed: the server does not offer it");
                return;
            }
            // Reported only when an earlier nick was refused, e.g. "Nick is in use" when AltNick
            // got through.
            if (!nickRefusals_.empty() && currentNick_ != nick_) {
                std::string why;
                // The refusals are joined with ", ".
                for (const auto& refusal : nickRefusals_) why += (why.empty() ? "" : ", ") + refusal;
                Events().OnRegisteredAs(currentNick_, why);
            }
        }
        // server_ becomes the welcome's sender name, so a later Connect goes to that name; the
        // MOTD start leaves it.
        if (numeric != 375) server_ = msg.senderAddress;
        SetState(csConnected);
        system();
    } else if (numeric == 301) {
        Events().OnAway(&user);
    } else if (numeric == 305 || numeric == 306) {
        // 306 sets away_, 305 clears it.
        away_ = numeric == 306;
        away_ ? Events().OnNowAway() : Events().OnUnAway();
    } else if (numeric == 324) {
        // 324 carries a channel's modes: Param(3) the channel, Param(4) the letters, then their
        // arguments; only joined channels are updated.
        if (const TChannelRef channel = channels_.Get(msg.Param(3)))
            channel->ApplyModeChange(&user, msg.Param(4), ParamsFrom(msg, 5), users_, Events());
    } else if (numeric == 331) {
        if (const TChannelRef channel = channels_.Get(msg.Param(3))) {
            // 331 means no topic, so the stored one is cleared.
            channel->TopicChanged({});
            Events().OnNoTopic(channel.get());
        }
    } else if (numeric == 332) {
        if (const TChannelRef channel = channels_.Get(msg.Param(3))) {
            channel->TopicChanged(msg.Param(4));
            Events().OnTopic(&user, channel.get());
        }
    } else if (numeric == 341) {
        Events().OnInviting(msg.Param(2), msg.Param(3));
    } else if (numeric == 353) {
        system();
        // Names are added only for a channel the client has joined.
        if (const TChannelRef channel = channels_.Get(msg.Param(4))) channel->NamesAdded(msg.Param(5), users_);
    } else if (numeric >= kFirstError && numeric <= kLastError) {
        // Every error goes to OnError; only while logging on do some of them change course.
        Events().OnError(&user, msg.command, msg.rest);
        if (state_ != csLoggingOn) return;
        if (numeric == kNickInUse || numeric == kErroneousNick)
            NickRefused(numeric, msg);
        else if (numeric == kPasswordRefused)
            LoginFailed("The server refused its password: " + msg.Param(3));
    } else if (const auto reply = DescribeSystemReply(numeric, msg)) {
        Events().OnSystem(&user, reply->category, reply->text);
    } else {
        Events().OnUnknownCommand(&user, msg.command, msg.rest);
    }
}

void TIRCClient::NickRefused(int numeric, const IrcMessage& msg) {
    // ":server 432 * Night-Wisp :Nickname too long, max. 9 characters"
    const std::string& said = msg.Param(4);
    // The reason starts with the refused nick, e.g. "Night-Wisp is too long for this server".
    std::string why = currentNick_;
    if (numeric == kNickInUse)
        why += " is in use";
    else if (FoldAscii(said).find("too long") != std::string::npos)
        why += " is too long for this server";
    else
        why += " is refused by this server (" + said + ")";
    nickRefusals_.push_back(std::move(why));
    // Either way the next nick is tried, or the link dropped when none is left.
    NickInUse();
}

// Servers that refuse a wrong server password say so in the ERROR that
// closes the connection (ngircd: "Access denied: Bad password?") rather
// than with 464. Any other ERROR is as unknown as before.
void TIRCClient::HandleError(const IrcMessage& msg, TUser& user) {
    // The ERROR's text.
    const std::string& said = msg.Param(2);
    if (state_ == csLoggingOn && !password_.empty() && FoldAscii(said).find("password") != std::string::npos) {
        LoginFailed("The server refused its password: " + said);
        return;
    }
    Events().OnUnknownCommand(&user, msg.command, msg.rest);
}

void TIRCClient::HandleCap(const IrcMessage& msg, TUser&) {
    // CAP and AUTHENTICATE matter only to a SASL login during registration; otherwise they are
    // dropped without an event.
    if (sasl_ && state_ == csLoggingOn) FollowLogin(sasl_->OnCap(msg));
}

void TIRCClient::HandleAuthenticate(const IrcMessage& msg, TUser&) {
    if (sasl_ && state_ == csLoggingOn) FollowLogin(sasl_->OnAuthenticate(msg));
}

void TIRCClient::FollowLogin(SaslLogin::Step step) {
    if (step.failure) {
        // Callers pass a step only while sasl_ is set, which User() needs.
        LoginFailed("SASL login as " + sasl_->User() + " failed: " + *step.failure);
        return;
    }
    // The login's lines go through Raw, so they are paced like any other.
    for (const auto& line : step.send) Raw(line);
}

void TIRCClient::LoginFailed(const std::string& why) {
    const unsigned epoch = epoch_;
    Events().OnLoginFailed(why);
    // Forced, so the link is dropped at once rather than closed gracefully.
    if (epoch == epoch_) Disconnect(true);
}

// Registration tries Nick, then AltNick, then whatever OnNicksInUse offers;
// with nothing left the connection is dropped.
void TIRCClient::NickInUse() {
    // When AltNick equals Nick this is skipped and the next branch asks OnNicksInUse at once.
    if (currentNick_ == nick_ && altNick_ != nick_) {
        currentNick_ = altNick_;
    } else if (currentNick_ == altNick_) {
        std::string offered = currentNick_;
        // The handler may change offered; returning false empties currentNick_, which drops the
        // link below, and so does an empty offer.
        currentNick_ = Events().OnNicksInUse(offered) ? offered : std::string();
    }
    if (!currentNick_.empty())
        Raw("NICK " + currentNick_);
    else
        Disconnect(true);
}

void TIRCClient::HandlePrivmsg(const IrcMessage& msg, TUser& user) {
    // Param(3) is the text; a CTCP-framed one goes to HandleCtcpQuery instead of OnMessage.
    if (IsCtcp(msg.Param(3))) {
        HandleCtcpQuery(msg, user);
        return;
    }
    // Null for a private message or a channel the client has not joined.
    const TChannelRef channel = channels_.Get(msg.Param(2));
    Events().OnMessage(&user, channel.get(), msg.Param(3));
}

void TIRCClient::HandleNotice(const IrcMessage& msg, TUser& user) {
    const TChannelRef channel = channels_.Get(msg.Param(2));
    if (!IsCtcp(msg.Param(3))) {
        Events().OnNotice(&user, channel.get(), msg.Param(3));
        return;
    }
    const CtcpText ctcp = SplitCtcp(msg.Param(3));
    // DCC replies raise no event.
    if (ctcp.command != "DCC") Events().OnCTCPReply(&user, channel.get(), ctcp.command, ctcp.args);
}

void TIRCClient::HandleCtcpQuery(const IrcMessage& msg, TUser& user) {
    const CtcpText ctcp = SplitCtcp(msg.Param(3));
    const TChannelRef channel = channels_.Get(msg.Param(2));
    // DCC queries are ignored entirely, with no event.
    if (ctcp.command == "DCC") return;
    if (ctcp.command == "ACTION") {
        Events().OnAction(&user, channel.get(), ctcp.args);
        return;
    }
    bool suppress = false;
    Events().OnCTCPQuery(&user, channel.get(), ctcp.command, ctcp.args, suppress);
    // An answer needs no suppression, a sender with a nick, and room in the per-nick allowance;
    // the allowance is used up even when the command then has no answer.
    if (suppress || user.Nick.empty() || !MayAnswer(user.Nick)) return;

    std::optional<std::string> answer;
    // PING echoes its arguments; a command not listed gets no answer.
    if (ctcp.command == "PING") answer = ctcp.args;
    else if (ctcp.command == "FINGER") answer = replies_.Finger;
    else if (ctcp.command == "USERINFO") answer = replies_.UserInfo;
    else if (ctcp.command == "VERSION") answer = replies_.Version;
    else if (ctcp.command == "CLIENTINFO") answer = replies_.ClientInfo;
    else if (ctcp.command == "TIME") answer = "Local time is " + LocalTimeText();
    if (!answer) return;
    // Makes the reply one answer, handed to the pacer when the scope ends with this method.
    const auto scope = Answer();
    CTCPReply(user.Nick, ctcp.command, *answer);
}

void TIRCClient::HandleJoin(const IrcMessage& msg, TUser& user) {
    const std::string& name = msg.Param(2);
    // Compared exactly here, unlike the case-insensitive check in HandleLine.
    if (msg.senderNick != currentNick_) {
        // Joins to channels the client is not in are ignored.
        if (const TChannelRef channel = channels_.Get(name)) {
            channel->MemberJoined(&user);
            Events().OnJoin(&user, channel.get());
        }
        return;
    }
    // The record keeps the current observer; the empty MODE asks for the channel's modes, which
    // come back as 324.
    const TChannelRef channel = channels_.Add(*this, name, Events());
    channel->Open();
    Mode(name, {}, {});
    Events().OnJoined(channel.get());
}

void TIRCClient::HandlePart(const IrcMessage& msg, TUser& user) {
    // The part reason is kept on the user for handlers to read.
    user.LastMessage = msg.Param(3);
    const TChannelRef channel = channels_.Get(msg.Param(2));
    if (!channel) return;
    if (msg.senderNick != currentNick_) {
        channel->MemberParted(&user);
        Events().OnPart(&user, channel.get());
        return;
    }
    // The record is closed and reported before it is removed from channels_.
    channel->Close(ctPart);
    Events().OnParted(channel.get());
    channels_.Remove(channel->Name());
}

void TIRCClient::HandleKick(const IrcMessage& msg, TUser& user) {
    user.LastMessage = msg.Param(4);
    const TChannelRef channel = channels_.Get(msg.Param(2));
    if (!channel) return;
    // Param(3) is the kicked nick; an unknown one is added so handlers get a TUser.
    if (msg.Param(3) != currentNick_) {
        const TUserRef victim = users_.Add(msg.Param(3), {});
        victim->LastMessage = msg.Param(4);
        // OnKick fires while the victim is still a member.
        Events().OnKick(&user, victim.get(), channel.get());
        channel->MemberKicked(victim.get());
        return;
    }
    channel->Close(ctKick);
    Events().OnKicked(&user, channel.get());
    channels_.Remove(channel->Name());
}

void TIRCClient::HandleMode(const IrcMessage& msg, TUser& user) {
    const std::string& target = msg.Param(2);
    if (IsChannelName(target)) {
        if (const TChannelRef channel = channels_.Get(target)) {
            Events().OnChannelMode(&user, channel.get(), msg.Param(3));
            channel->ApplyModeChange(&user, msg.Param(3), ParamsFrom(msg, 4), users_, Events());
        }
    } else if (EqualsIgnoreCase(target, currentNick_)) {
        Events().OnUserMode();
        if (ApplyUserModeLetters(userMode_, msg.Param(3))) Events().OnUserModeChanged();
    }
}

void TIRCClient::HandleNick(const IrcMessage& msg, TUser& user) {
    const std::string& newNick = msg.Param(2);
    if (msg.senderNick != currentNick_) {
        Events().OnNickChange(&user, newNick);
    } else {
        // The own nick changes before OnNickChanged, so handlers see the new one.
        currentNick_ = newNick;
        Events().OnNickChanged();
    }
    // Channels first, then users_, renaming the entry under the old nick in user.Nick.
    channels_.ChangedNick(&user, newNick);
    users_.Nick(user.Nick, newNick);
}

void TIRCClient::HandleQuit(const IrcMessage& msg, TUser& user) {
    user.LastMessage = msg.Param(2);
    Events().OnQuit(&user);
    // The quit message is stored on the user before OnQuit, and the user leaves the channels after
    // it.
    channels_.Quit(&user);
}

void TIRCClient::HandleInvite(const IrcMessage& msg, TUser& user) { Events().OnInvite(&user, msg.Param(2)); }

void TIRCClient::HandleKill(const IrcMessage& msg, TUser& user) {
    Events().OnKill(&user, msg.Param(2), msg.Param(3));
}

void TIRCClient::HandlePing(const IrcMessage& msg, TUser&) {
    // SendNow keeps the PONG from waiting behind queued chat lines.
    SendNow("PONG :" + msg.Param(2));
    Events().OnPingPong();
}

void TIRCClient::HandleWallops(const IrcMessage& msg, TUser& user) { Events().OnWallops(&user, msg.Param(2)); }

}  // namespace qm
