/*
 * Each quillmootctl command is a row of kCommands: its name, summary, an argument definer that
 * binds CLI options into CtlArguments, whether it wants the service's kept log, and a run function
 * on an open CtlSession. The run functions ask the session for answers with Ask, fire calls and
 * wait with Settle, or wait for a yes with Confirmed; any failure becomes the session's
 * ReportFailure exit status. Output goes through PrintLine, readable or as one JSON value per
 * line; refusals go to stderr.
 */
#include "app/ctl_commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <iostream>

#include "control/control_protocol.h"
#include "storage/ascii.h"

namespace qm::ctl {

namespace {

using control::Json;
using control::ToJson;

// fwrite keeps every byte, NULs included, and the flush after each line lets a pipe reading log -f
// see each line as it comes.
void PrintLine(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintJson(const Json& json) { PrintLine(json.dump()); }

// Tells the reader a command is done: a line for a person, {"ok":true} for a script.
int Done(const CtlArguments& arguments, std::string_view said) {
    if (arguments.json)
        PrintJson({{"ok", true}});
    else
        PrintLine(said);
    return kExitDone;
}

// Only stderr is written, even with --json, so a script's stdout holds nothing on a refusal.
int Refuse(std::string_view why) {
    std::cerr << "quillmootctl: " << why << std::endl;
    return kExitFailed;
}

// Carries out what was asked and says `said` once the service has.
int Settled(CtlSession& session, const CtlArguments& arguments, std::string_view said) {
    if (!session.Settle()) return session.ReportFailure();
    return Done(arguments, said);
}

template <typename T>
using Asker = std::function<void(OperatorBoundary::Answer<T>)>;

// ---- the commands ----

std::string Uptime(std::int64_t seconds) {
    // Hours wrap at 24 once days are split off: 90061 seconds gives 1 day, 25 % 24 = 1 hour, 1501
    // % 60 = 1 minute, 1 second, so "1 day 01:01:01"; 3600 gives just "01:00:00".
    const std::int64_t days = seconds / 86400;
    const auto clock = fmt::format("{:02}:{:02}:{:02}", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    return days == 0 ? clock : fmt::format("{} day{} {}", days, days == 1 ? "" : "s", clock);
}

int Status(CtlSession& session, const CtlArguments& arguments) {
    auto& service = session.Service();
    // Ask waits for the service's answer; nothing comes back when the connection failed or no
    // answer arrived.
    const auto status = session.Ask<ServerStatus>([&](auto answer) { service.Status(answer); });
    if (!status) return session.ReportFailure();
    if (arguments.json) {
        PrintJson(ToJson(*status));
        return kExitDone;
    }
    PrintLine("Quillmoot " + status->version + ", up " + Uptime(status->uptimeSeconds));
    if (status->listeners.empty()) PrintLine("Listening nowhere");
    for (const auto& listener : status->listeners) PrintLine("Listening on " + listener);
    PrintLine(fmt::format("Connections: {}", status->connections));
    PrintLine(fmt::format("Channels: {}", status->channels));
    PrintLine(fmt::format("Registered users: {}", status->registeredUsers));
    PrintLine(std::string("IRC link: ") + control::LinkStateName(status->link));
    PrintLine("Data directory: " + status->dataDirectory);
    PrintLine("Preference store: " + status->preferenceStore);
    return kExitDone;
}

std::optional<std::vector<std::string>> OnlineUsers(CtlSession& session) {
    auto& service = session.Service();
    return session.Ask<std::vector<std::string>>([&](auto answer) { service.OnlineUsers(answer); });
}

// Texts one per line, or as a JSON list.
int PrintList(const std::vector<std::string>& texts, const CtlArguments& arguments) {
    if (arguments.json) {
        PrintJson(ToJson(texts));
    } else {
        for (const auto& text : texts) PrintLine(text);
    }
    return kExitDone;
}

int Who(CtlSession& session, const CtlArguments& arguments) {
    const auto nicks = OnlineUsers(session);
    if (!nicks) return session.ReportFailure();
    return PrintList(*nicks, arguments);
}

int Kick(CtlSession& session, const CtlArguments& arguments) {
    const std::string& nick = arguments.words.front();
    const auto nicks = OnlineUsers(session);
    if (!nicks) return session.ReportFailure();
    // The case-insensitive check is made here so an unknown nick is refused without a call to the
    // service; AdminKill still gets the nick as typed.
    if (std::none_of(nicks->begin(), nicks->end(), [&](const auto& online) { return EqualsIgnoreCase(online, nick); }))
        return Refuse("No one called " + nick + " is connected.");
    std::string reason;
    // Words after the nick are joined by single spaces: "kick bob spam again" gives "spam again",
    // and a nick alone gives an empty reason.
    for (std::size_t i = 1; i < arguments.words.size(); ++i) reason += (i > 1 ? " " : "") + arguments.words[i];
    // As much of it as the console's Reason field takes.
    reason.resize(std::min(reason.size(), OperatorBoundary::kMaxKillReason));
    session.Service().AdminKill(nick, reason);
    return Settled(session, arguments, "Disconnected " + nick + ".");
}

std::optional<std::vector<std::string>> Bans(CtlSession& session) {
    auto& service = session.Service();
    const auto settings = session.Ask<Settings>([&](auto answer) { service.SettingValues(answer); });
    if (!settings) return std::nullopt;
    return settings->Bans;
}

// Asks `ask` and waits for its yes: then says `said`; a no, or an error on
// the way, is reported as the failure.
int Confirmed(CtlSession& session, const CtlArguments& arguments, const Asker<bool>& ask, std::string_view said) {
    const auto yes = session.Ask<bool>(ask);
    // A missing answer and a plain no both end in ReportFailure, so the exit status alone tells a
    // script whether the change was made.
    if (!yes || !*yes) return session.ReportFailure();
    return Done(arguments, said);
}

int Ban(CtlSession& session, const CtlArguments& arguments) {
    const std::string& entry = arguments.words.front();
    auto& service = session.Service();
    return Confirmed(
        session, arguments, [&](auto answer) { service.AddBan(entry, answer); }, "Banned " + entry + ".");
}

int Unban(CtlSession& session, const CtlArguments& arguments) {
    const std::string& entry = arguments.words.front();
    const auto bans = Bans(session);
    if (!bans) return session.ReportFailure();
    // The match is exact and case-sensitive, and the service removes by position, so the index of
    // the first match in the list just fetched is what is sent.
    const auto found = std::find(bans->begin(), bans->end(), entry);
    if (found == bans->end()) return Refuse(entry + " is not in the ban list.");
    const auto index = static_cast<std::size_t>(found - bans->begin());
    auto& service = session.Service();
    return Confirmed(
        session, arguments, [&](auto answer) { service.RemoveBan(index, answer); }, "Unbanned " + entry + ".");
}

int ListBans(CtlSession& session, const CtlArguments& arguments) {
    const auto bans = Bans(session);
    if (!bans) return session.ReportFailure();
    return PrintList(*bans, arguments);
}

int Reload(CtlSession& session, const CtlArguments& arguments) {
    session.Service().ReloadSettings();
    return Settled(session, arguments, "Settings reloaded.");
}

int Save(CtlSession& session, const CtlArguments& arguments) {
    auto& service = session.Service();
    // SaveLog has no answer to wait for; the yes to WriteFiles, sent after it, is what confirms
    // the save.
    service.SaveLog();
    return Confirmed(
        session, arguments, [&](auto answer) { service.WriteFiles(answer); }, "Log, user.dat and mail.dat written.");
}

int Log(CtlSession& session, const CtlArguments& arguments) {
    const auto print = [json = arguments.json](const std::string& line) {
        if (json)
            PrintJson({{"line", control::FromBytes(line)}});
        else
            PrintLine(line);
    };
    // The history came before the answer that opened the session.
    const auto kept = session.TakeLogLines();
    // The count is clamped both ways: a negative one gives 0, and asking for 10 with 3 lines kept
    // shows those 3.
    const std::size_t shown = std::min(kept.size(), static_cast<std::size_t>(std::max(arguments.lines, 0)));
    // The last `shown` lines print oldest first, in the order kept.
    std::for_each(kept.end() - static_cast<std::ptrdiff_t>(shown), kept.end(), print);
    if (!arguments.follow) return kExitDone;
    session.FollowLog(print);
    // Lines the session gathered after the first take, up to the start of following, are printed
    // here too.
    for (const auto& line : session.TakeLogLines()) print(line);
    // Following ends only when the connection goes, so log -f always exits with the failure
    // report.
    session.WaitForLoss();
    return session.ReportFailure();
}

int Link(CtlSession& session, const CtlArguments& arguments) {
    const std::string& action = arguments.words.front();
    auto& service = session.Service();
    // CLI::IsMember lets only these three words through, so exactly one of the calls is made.
    if (action == "start") service.StartLink();
    if (action == "stop") service.StopLink();
    if (action == "join") service.JoinLink();
    return Settled(session, arguments, "IRC link: " + action + " asked.");
}

// The settings `set` knows: the Properties dialog's fields.
std::vector<std::string> SettingKeys() {
    std::vector<std::string> keys;
    for (const std::string_view name : TextSettingNames())
        if (name != "Announcement") keys.emplace_back(name);
    keys.emplace_back("FloodProt");
    keys.emplace_back("Icon");
    return keys;
}

std::string ValueOf(Settings& settings, std::string_view key) {
    if (key == "FloodProt") return settings.FloodProt ? "true" : "false";
    if (key == "Icon") return settings.Icon ? "true" : "false";
    // Every key that reaches here is one from SettingKeys, the two booleans handled above, so the
    // text setting is looked up by a name it knows.
    return *FindTextSetting(settings, key);
}

int ShowSettings(CtlSession& session, const CtlArguments& arguments, const std::vector<std::string>& keys) {
    auto& service = session.Service();
    auto settings = session.Ask<Settings>([&](auto answer) { service.SettingValues(answer); });
    if (!settings) return session.ReportFailure();
    // More than one key means set was given no words and lists everything; one key means it was
    // asked by name.
    const bool all = keys.size() > 1;
    Json json = Json::object();
    for (const auto& key : keys) {
        std::string value = ValueOf(*settings, key);
        // The list does not put the password on the screen; asked by name, it does.
        if (all && key == "AdminPass" && !value.empty()) value = "********";
        if (arguments.json)
            json[key] = control::FromBytes(value);
        else
            PrintLine(key + " " + Escape(value));
    }
    if (arguments.json) PrintJson(json);
    return kExitDone;
}

int Set(CtlSession& session, const CtlArguments& arguments) {
    const auto keys = SettingKeys();
    // No words list every setting, one word shows that setting, two set it.
    if (arguments.words.empty()) return ShowSettings(session, arguments, keys);
    const std::string& key = arguments.words[0];
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
        return Refuse("No setting is called " + key + " (quillmootctl set lists them).");
    if (arguments.words.size() == 1) return ShowSettings(session, arguments, {key});
    auto& service = session.Service();
    // The value is unescaped so "\n" typed on the command line becomes a real line break.
    const std::string value = Unescape(arguments.words[1]);
    // What typing it into its field and pressing Okay does.
    service.SetSetting(key, value, nullptr);
    return Confirmed(session, arguments, [&](auto answer) { service.ApplyProperties(answer); }, key + " set.");
}

// ---- their arguments ----

void NoArguments(CLI::App&, CtlArguments&) {}

void OneArgument(CLI::App& command, CtlArguments& arguments, const char* name) {
    // Exactly one positional word, which run functions read as words.front().
    command.add_option(name, arguments.words)->required()->expected(1);
}

constexpr CtlCommand kCommands[] = {
    {"status", "Version, uptime, listeners, connections, channels, registered users, the IRC link", NoArguments, false,
     Status},
    {"who", "The connected users, the newest first", NoArguments, false, Who},
    {"kick", "Disconnect NICK with REASON, as the admin controls' Kill does",
     [](CLI::App& command, CtlArguments& arguments) {
         // The first word is the nick and the rest, any number, the reason; at least the nick is
         // required.
         command.add_option("NICK REASON", arguments.words, "The nickname, then the reason (any number of words)")
             ->required()
             ->expected(1, -1);
     },
     false, Kick},
    {"ban", "Add ADDRESS to the ban list",
     [](CLI::App& command, CtlArguments& arguments) { OneArgument(command, arguments, "ADDRESS"); }, false, Ban},
    {"unban", "Remove ADDRESS from the ban list",
     [](CLI::App& command, CtlArguments& arguments) { OneArgument(command, arguments, "ADDRESS"); }, false, Unban},
    {"bans", "The ban list", NoArguments, false, ListBans},
    {"reload", "Reload Settings", NoArguments, false, Reload},
    {"save", "Save Log, and write user.dat and mail.dat", NoArguments, false, Save},
    {"log", "The last lines of the log; with -f, the new ones as they come",
     [](CLI::App& command, CtlArguments& arguments) {
         command.add_flag("-f,--follow", arguments.follow, "Go on printing new lines until the server goes");
         // NonNegativeNumber rejects a negative count on the command line, before Log's own clamp.
         command.add_option("-n,--lines", arguments.lines, "How many of the last lines to print (up to 5000)")
             ->check(CLI::NonNegativeNumber);
     },
     true, Log},
    {"link", "The IRC link window's buttons: start, stop or join",
     [](CLI::App& command, CtlArguments& arguments) {
         command.add_option("ACTION", arguments.words)
             ->required()
             ->expected(1)
             ->check(CLI::IsMember({"start", "stop", "join"}));
     },
     false, Link},
    {"set", "Set KEY to VALUE as Properties' Okay does; KEY alone shows it, nothing lists them all",
     [](CLI::App& command, CtlArguments& arguments) {
         // Zero to two words, so KEY and VALUE are each optional and Set picks its case by the
         // count.
         command.add_option("KEY VALUE", arguments.words, "The setting's name, and its value (\\n, \\r, \\t, \\\\)")
             ->expected(0, 2);
     },
     false, Set},
};

}  // namespace

std::span<const CtlCommand> Commands() { return kCommands; }

// Example: a tab and a backslash in "a<TAB>b\" come out as "a\tb\\", one visible line.
std::string Escape(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\r': escaped += "\\r"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string Unescape(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        const char* const kEscapes = "\\rnt";
        // A backslash is copied as it stands when it is last or followed by anything but \, r, n
        // or t: "\x" stays "\x", a trailing "\" stays.
        if (text[i] != '\\' || next == '\0' || std::string_view(kEscapes).find(next) == std::string_view::npos) {
            plain += text[i];
            continue;
        }
        // The remaining case is "\\", which gives one backslash, so Unescape(Escape(text)) returns
        // the text.
        plain += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
        // Skips the escape letter, which the step above has already read.
        ++i;
    }
    return plain;
}

}  // namespace qm::ctl
