#include "commands/login.h"

#include <algorithm>
#include <memory>

#include "commands/mail.h"
#include "commands/routing.h"
#include "net/address_group.h"
#include "storage/utf8_cut.h"

namespace qm {

namespace {

// Wrong passwords are counted per address and nickname: a guesser is slowed
// down without holding back the owner, who comes from another address. An
// IPv6 address counts by its /64, or one machine would have endless keys.
std::string AttemptKey(const TTcpSrvClient& client, std::string_view nick) {
    return AddressGroup(client.PeerAddr) + ' ' + FoldAscii(nick);
}

// A wrong password, or none in time, for `nick`: counted for this place and
// for the nickname wherever the guesses come from.
void CountFailedAttempt(ChatState& state, const TTcpSrvClient& client, std::string_view nick) {
    ++state.counters.failedLogins;
    state.loginAttempts.Failed(AttemptKey(client, nick), state.clock.Now());
    state.nicknameAttempts.Failed(FoldAscii(nick), state.clock.Now());
}

// The right password for `nick`: this place is its owner's from now on.
void CountRightPassword(ChatState& state, const TTcpSrvClient& client, std::string_view nick) {
    state.loginAttempts.Succeeded(AttemptKey(client, nick));
    if (state.owners.Remember(nick, AddressGroup(client.PeerAddr), state.clock.Now())) state.whenSaved([] {});
}

// How long an attempt at `nick` from this client waits first. Its place's
// own failures count. While the nickname is held after failures from
// everywhere, its owner's places (where it logged in lately, or was
// registered) are checked at once; places that never failed on it share a
// few checks a minute; the others wait out the hold.
std::chrono::milliseconds AttemptHold(ChatState& state, const TTcpSrvClient& client, std::string_view nick) {
    const TimePoint now = state.clock.Now();
    const std::string key = AttemptKey(client, nick);
    const auto own = state.loginAttempts.HoldFor(key, now);
    if (state.owners.Knows(nick, AddressGroup(client.PeerAddr), now)) return own;
    const std::string folded = FoldAscii(nick);
    const auto held = state.nicknameAttempts.HoldFor(folded, now);
    if (held.count() == 0) return own;
    if (!state.loginAttempts.Failing(key)) {
        if (state.freshChecks.Take(folded, now, ChatState::kFreshChecksPerMinute)) return own;
        return std::min(held, state.freshChecks.Wait(folded, now, ChatState::kFreshChecksPerMinute));
    }
    return std::max(own, held);
}

// Holds up to this long pass quietly (the next line simply waits); a
// longer one is said, with when to try again, rather than left to run
// into the login's time limit.
constexpr auto kQuietHold = std::chrono::seconds(10);

// Checks `password` as the password of the registered nickname `nick`. The
// check runs on a worker while the client's later lines wait; `finish` then
// runs on the loop thread. A wrong password holds the client's next line
// back for a while, so that guessing is slow, and counts towards the longer
// hold of AskAfterHold.
void CheckPassword(ChatState& state, TTcpSrvClient& client, const std::string& nick, std::string_view password,
                   void (*finish)(ChatState&, TTcpSrvClient&, int record, bool matches)) {
    const int record = state.users.FindUserRecord(nick);
    const std::string stored = state.users.RecordLine(record, UserDatabase::kPassword);
    std::weak_ptr<TTcpSrvClient> weak = client.Self();
    const bool queued = state.passwords.Check(stored, nick, std::string(password),
                                              [&state, weak, nick, record, stored, finish](PasswordCheck check) {
        const auto c = weak.lock();
        if (!c || !c->Connected()) return;
        // A legacy value is never rewritten here: it falls to a guess, and the
        // guesser's password would then lock its owner out. The owner is told
        // to replace it (and /pass then says so in the log).
        const bool matches = record >= 0 && check.matches;
        c->LegacyPasswordLogin = matches && check.legacy;
        if (matches) {
            CountRightPassword(state, *c, nick);
        } else {
            CountFailedAttempt(state, *c, nick);
            if (state.failedLoginLines.Allow(FoldAscii(nick), state.clock.Now(), nick))
                state.log.Add(c->PeerAddr + ": " + nick + " failed to log in.  Bad password.", LogLevel::kNotice);
        }
        finish(state, *c, record, matches);
        c->SyncEchoOption();
        if (matches)
            c->Resume();
        else
            c->PauseFor(state.badPasswordDelay);
    });
    // Too busy: the prompt stands, and the user may answer it again.
    if (!queued) {
        ReplyServerBusy(state, client);
        return;
    }
    // Answered: however long the check takes, the prompt no longer runs out.
    client.StopPromptTimer();
    client.Pause();
}

// The stored settings of a registered nickname: echo back on when its flag
// says so, roles raised (never lowered), the channel unlocked.
void ApplyStoredSettings(const ChatState& state, TTcpSrvClient& client, int record) {
    auto yes = [&](UserDatabase::Field field) { return state.users.RecordLine(record, field) == "Y"; };
    if (yes(UserDatabase::kEcho)) client.SetLineEcho(true);
    client.ChannelLocked = false;
    if (yes(UserDatabase::kServOp)) client.IsServOp = true;
    if (yes(UserDatabase::kChanOp)) client.IsChanOp = true;
    if (yes(UserDatabase::kSpy)) client.IsSpy = true;
}

// A wrong password, or none in time, for the nickname /n asked for: back to the old one.
void RefuseNickChange(const ChatState& state, TTcpSrvClient& client) {
    Reply(state, client, " Bad password.  Returning to your old nick.\r\n");
    client.SetNick(client.AuxNick);
    client.AuxNick.clear();
    client.SetLineEcho(true);
    client.AwaitingNickPassword = false;
}

void LogNickname(const ChatState& state, const TTcpSrvClient& client) {
    state.log.Add(client.PeerAddr + " set nickname to: " + client.Nick());
}

// Back at the nickname prompt, as after a refused nickname.
void ReturnToNicknamePrompt(ChatState& state, TTcpSrvClient& client, std::string_view reply) {
    Reply(state, client, reply);
    client.PasswordNick.clear();
    client.AwaitingLoginPassword = false;
    client.AwaitingNick = true;
    client.SetLineEcho(true);
    client.StopPromptTimer();
    client.SyncEchoOption();
}

// Somebody has just taken `winner`'s nickname: every other connection still
// asked for that nickname's password has lost it.
void TurnAwayOtherClaimants(ChatState& state, const TTcpSrvClient& winner) {
    state.clients.ForEachMemberDown(kChoosingNickname, [&](TTcpSrvClient& c) {
        if (&c == &winner || !c.AwaitingLoginPassword || !EqualsIgnoreCase(c.PasswordNick, winner.Nick())) return;
        ReturnToNicknamePrompt(state, c, " That nickname is in use.  Try another.\r\nNickname: ");
    });
}

void WarnOfLegacyPassword(const ChatState& state, TTcpSrvClient& client) {
    if (client.LegacyPasswordLogin)
        Reply(state, client,
              " Your password is stored in an old, weak form.  Type /pass <new password> to protect it.\r\n");
}

// The owner of a registered nickname is in, by password or by a proof of
// the way it came in by.
void CompleteRegisteredLogin(ChatState& state, TTcpSrvClient& client, int record) {
    TurnAwayOtherClaimants(state, client);
    ApplyStoredSettings(state, client, record);
    ReplyMessageCount(state, client);
    CompleteLogin(state, client);
}

}  // namespace

bool NicknameInUse(const ChatState& state, std::string_view nick) {
    return state.clients.FindByNick(nick) != nullptr;
}

void HandleNicknameLine(ChatState& state, TTcpSrvClient& client, std::string_view line) {
    if (line == kGameHandshake) {
        client.ChessMode = true;
        client.SetChannel("Chess");
        client.AwaitingNick = false;
        client.SetLineEcho(false);
        client.SendStr("* Entered chess mode.\r\n");
        return;
    }
    if (line.find('=') != std::string_view::npos) {
        Reply(state, client,
              " You may NOT have a = sign in your nick.  You may have any other character.\r\n");
        return;
    }
    const std::string nick(line.substr(0, Utf8CutLength(line, kMaxNickLength)));
    if (!IsAllowedNickname(nick)) {
        Reply(state, client, " That nickname is not allowed.  Try another.\r\nNickname: ");
        return;
    }
    if (NicknameInUse(state, nick)) {
        Reply(state, client, " That nickname is in use.  Try another.\r\nNickname: ");
        return;
    }
    if (const int record = state.users.FindUserRecord(nick); record >= 0) {
        if (const std::string_view proof = client.Vouches(nick); !proof.empty()) {
            client.SetNick(state.users.RecordLine(record, UserDatabase::kNick));
            client.AwaitingNick = false;
            state.log.Add(client.PeerAddr + ": " + client.Nick() + " logged in by " + std::string(proof) + ".", LogLevel::kNotice);
            CompleteRegisteredLogin(state, client, record);
            return;
        }
        AskLoginPassword(state, client, record);
        return;
    }
    client.SetNick(nick);
    client.AwaitingNick = false;
    CompleteLogin(state, client);
}

namespace {

// Asks for the password of the record at once, unless this address has
// given that nickname's password wrongly too often: then the client's input
// is held back for a while first, with the nickname still free for its
// owner, who may have taken it by the time the hold ends.
void AskAfterHold(ChatState& state, TTcpSrvClient& client, int record, std::string_view inUseReply,
                  std::string_view prompt, void (*ask)(ChatState&, TTcpSrvClient&, int record)) {
    const std::string nick = state.users.RecordLine(record, UserDatabase::kNick);
    const auto hold = AttemptHold(state, client, nick);
    if (hold.count() == 0) {
        ask(state, client, record);
        return;
    }
    if (hold > kQuietHold) {
        const auto minutes = std::chrono::ceil<std::chrono::minutes>(hold).count();
        Reply(state, client,
              " Too many wrong passwords for this nickname lately.  Try again in " + std::to_string(minutes) +
                  " minutes.\r\n" + std::string(prompt));
        return;
    }
    client.PauseThen(hold, [&state, &client, record, nick, inUseReply = std::string(inUseReply), ask] {
        if (NicknameInUse(state, nick))
            Reply(state, client, inUseReply);
        else
            ask(state, client, record);
        client.SyncEchoOption();
        client.Resume();
    });
}

// The nickname is not taken until its password is given: a stranger who
// types it and never answers must not keep its owner out, so whoever else
// types it is asked too, and the first right password wins.
void PromptLoginPassword(ChatState& state, TTcpSrvClient& client, int record) {
    client.SendStr("Password: ");
    client.PasswordNick = state.users.RecordLine(record, UserDatabase::kNick);
    client.AwaitingLoginPassword = true;
    client.AwaitingNick = false;
    client.SetLineEcho(false);
    client.StartPromptTimer(state.passwordPromptTimeout, [&state](TTcpSrvClient& c) {
        if (!c.AwaitingLoginPassword) return;
        // Silence is a wrong answer too, or a squatter could wait for ever.
        CountFailedAttempt(state, c, c.PasswordNick);
        c.SendStr("Login timed out.\r\n");
        c.CloseDelayed();
    });
}

void PromptNickChangePassword(ChatState& state, TTcpSrvClient& client, int record) {
    // The password step settles the change.
    client.SendStr("Password: ");
    client.AuxNick = client.Nick();
    client.SetNick(state.users.RecordLine(record, UserDatabase::kNick));
    client.AwaitingNickPassword = true;
    client.SetLineEcho(false);
    client.StartPromptTimer(state.passwordPromptTimeout, [&state](TTcpSrvClient& c) {
        if (!c.AwaitingNickPassword) return;
        RefuseNickChange(state, c);
        c.SyncEchoOption();
    });
}

}  // namespace

void AskLoginPassword(ChatState& state, TTcpSrvClient& client, int record) {
    AskAfterHold(state, client, record, " That nickname is in use.  Try another.\r\nNickname: ", "Nickname: ",
                 PromptLoginPassword);
}

void AskNickChangePassword(ChatState& state, TTcpSrvClient& client, int record) {
    AskAfterHold(state, client, record, " That nickname is in use.  Try another.\r\n", "", PromptNickChangePassword);
}

void CompleteLogin(ChatState& state, TTcpSrvClient& client) {
    ++state.counters.logins;
    state.online.Add(client.Nick());
    client.ChannelLocked = false;
    client.SetChannel(state.settings.MainC);
    LogNickname(state, client);
    client.SendStr(state.settings.Welcome + "\r\n");
    SendToChannel(state, client, state.settings.Prefix + " " + client.Nick() + " " + state.settings.Join + "\r\n",
                  false);
}

void HandleLoginPassword(ChatState& state, TTcpSrvClient& client, std::string_view password) {
    CheckPassword(state, client, client.PasswordNick, password,
                  [](ChatState& state, TTcpSrvClient& client, int record, bool matches) {
                      // Another claimant's right password came first.
                      if (!client.AwaitingLoginPassword) return;
                      if (!matches) {
                          ReturnToNicknamePrompt(state, client, " Bad password, try another nick: ");
                          return;
                      }
                      if (NicknameInUse(state, client.PasswordNick)) {
                          ReturnToNicknamePrompt(state, client,
                                                 " That nickname is in use.  Try another.\r\nNickname: ");
                          return;
                      }
                      client.SetNick(client.PasswordNick);
                      client.PasswordNick.clear();
                      client.AwaitingLoginPassword = false;
                      client.StopPromptTimer();
                      CompleteRegisteredLogin(state, client, record);
                      WarnOfLegacyPassword(state, client);
                  });
}

void HandleNickChangePassword(ChatState& state, TTcpSrvClient& client, std::string_view password) {
    CheckPassword(state, client, client.Nick(), password,
                  [](ChatState& state, TTcpSrvClient& client, int record, bool matches) {
        if (matches) {
            TurnAwayOtherClaimants(state, client);
            ApplyStoredSettings(state, client, record);
            ReplyMessageCount(state, client);
            LogNickname(state, client);
            client.SendStr(state.settings.Welcome + "\r\n");
            SendToChannel(state, client,
                          state.settings.Prefix + " " + client.AuxNick + " is now known as " + client.Nick() + "\r\n",
                          false);
            state.online.Rename(client.AuxNick, client.Nick());
            client.AwaitingNickPassword = false;
            WarnOfLegacyPassword(state, client);
            return;
        }
        RefuseNickChange(state, client);
    });
}

}  // namespace qm
