#pragma once
// Everything an operator front end can do with the core, and everything the
// core reports to it: the console's windows, the daemon and the control
// socket see the core through this and nothing else. It is the same whether
// the core runs in this process (the core host) or in the service behind
// the control socket (the control client).
//
// Every call returns at once. A call with an answer hands the answer to the
// callback later, on the implementation's own thread (the core's thread, or
// the control client's); a front end with a thread of its own carries it
// over, as it does the events. Answers and events come in the order the
// core produced them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "roles/roles.h"
#include "storage/irc_link_settings.h"
#include "storage/log_level.h"
#include "storage/settings.h"

namespace qm {

// One change of the online-user list.
struct OnlineUserChange {
    enum class Kind { kAdded, kRenamed, kRemoved };
    Kind kind;
    // The nickname added or removed, or the old one of a rename.
    std::string nick;
    // The new nickname of a rename.
    std::string newNick;
};

// The IRC link's state: down, then connecting, logging on, and up
// (registered with the IRC server).
enum class LinkState { kDown, kConnecting, kLoggingOn, kUp };

// A registered nickname as the user data editor shows it.
struct RecordView {
    RecordRoles roles;
    // How many SSH keys sshkeys.txt lists for it (as last read).
    std::size_t sshKeys = 0;
};

// How the server stands, for a status line.
// One of the server's own counts, as /metrics and `quillmootctl status
// --json` show it (server_metrics.h names them all).
struct MetricValue {
    std::string name;
    // The one label's value for a metric that has a label ("telnet" of
    // "way"); empty for one that has none.
    std::string label;
    std::uint64_t value = 0;
};

struct ServerStatus {
    std::string version;
    // Since the core started.
    std::int64_t uptimeSeconds = 0;
    // "ADDRESS port N (WAY)" for every socket a way in listens on.
    std::vector<std::string> listeners;
    std::size_t connections = 0;
    // Channels with someone in them.
    std::size_t channels = 0;
    std::size_t registeredUsers = 0;
    LinkState link = LinkState::kDown;
    // Where the server keeps its files and its preference store.
    std::string dataDirectory;
    std::string preferenceStore;
    // What the server counted since it started.
    std::vector<MetricValue> metrics;
};

class OperatorObserver {
public:
    virtual ~OperatorObserver() = default;
    // A line was added to the server log, as it stands there, at the level
    // the code that wrote it gave it.
    virtual void LogLineAdded(const std::string& line, LogLevel level) = 0;
    // The online-user list changed: a login (added), a nickname change
    // (renamed), a disconnect (every entry of that nickname removed).
    virtual void OnlineUsersChanged(const OnlineUserChange& change) = 0;
    // Listening started (true) or stopped (false).
    virtual void ListeningChanged(bool listening) = 0;
    // An error to show to the operator, such as "Cannot open file help.txt".
    virtual void OperatorError(const std::string& message) = 0;
    // A line was added to the IRC link's log.
    virtual void LinkLogLineAdded(const std::string& line, LogLevel level) = 0;
    // The IRC link's state changed.
    virtual void LinkStateChanged(LinkState state) = 0;
    // The ban list changed (an operator's edit, /ban, the admin's Ban): all of it.
    virtual void BansChanged(const std::vector<std::string>& bans) = 0;
};

class OperatorBoundary {
public:
    template <typename T>
    using Answer = std::function<void(T)>;
    using Done = std::function<void()>;

    virtual ~OperatorBoundary() = default;

    // ---- File menu ----
    // Activate: listen again on the port setting.
    virtual void Activate() = 0;
    // Deactivate: stop listening; connected users stay.
    virtual void Deactivate() = 0;
    // Reload Settings: the text files, messages.dat, Welcome and Busy, the
    // preference store (the ways in, the IRC link's values).
    virtual void ReloadSettings() = 0;
    // Save Log: the log to today's file.
    virtual void SaveLog() = 0;
    // Writes user.dat, mail.dat and the log; false when a file could not be
    // written (the error has been reported).
    virtual void WriteFiles(Answer<bool> written) = 0;
    // Whether `password` is the administrator password, exactly, letter
    // case included (the lock screen).
    virtual void CheckAdminPassword(std::string password, Answer<bool> right) = 0;

    // ---- Properties and the announcement ----
    // Every setting as it stands now (what the Properties dialog shows, the
    // announcement, the ban list).
    virtual void SettingValues(Answer<Settings> values) = 0;
    // One live field of the Properties dialog, by its setting name (Prefix,
    // Join, ..., Port, Max, Welcome, Busy, Saver, MainC, FloodProt, Icon,
    // AdminPass, HelpReply, HelpChan, HelpReg), or the announcement
    // ("Announcement"). False for an unknown name.
    virtual void SetSetting(std::string name, std::string value, Answer<bool> known) = 0;
    // Okay: writes messages.dat, help.txt and qmserv.dat, gives the
    // listeners Busy and Max, and sets the log-save interval to Saver.
    // Stops at the first failing step (reported) with false.
    virtual void ApplyProperties(Answer<bool> done) = 0;
    // Cancel: reads messages.dat, help.txt and qmserv.dat back, and answers
    // with the settings as they are then; false at the first file that
    // cannot be read (reported).
    virtual void RevertProperties(Answer<std::pair<bool, Settings>> done) = 0;
    // The announcements editor: Save writes announce.txt; Load reads it
    // back and answers with it (nothing when it could not be read, reported).
    virtual void SaveAnnouncement(Answer<bool> saved) = 0;
    virtual void LoadAnnouncement(Answer<std::optional<std::string>> loaded) = 0;

    // ---- The bans editor ----
    // Appends an entry as typed, or removes the entry at `index`; either way
    // bans.txt is written (a failure is reported, the change in memory
    // stands). True once it is written; false when nothing changed (a blank
    // entry, no such index) or the file could not be written.
    virtual void AddBan(std::string entry, Answer<bool> written) = 0;
    virtual void RemoveBan(std::size_t index, Answer<bool> written) = 0;

    // ---- The admin controls ----
    // The admin window's list as it is built when the window is shown: the
    // nickname of every connected client, the newest first, and "Choosing
    // nickname..." for those still at the prompt.
    virtual void OnlineUsers(Answer<std::vector<std::string>> nicks) = 0;
    // The roles of the connected client called `nick` (letter case
    // significant; of several, the first to connect), if any.
    virtual void RolesOf(std::string nick, Answer<std::optional<RoleFlags>> roles) = 0;
    // Gives or takes `role` (ServOP, ChanOP or spy) to every client called
    // `nick` that lacks or has it, with the promotion or removal text.
    virtual void SetRole(std::string nick, Role role, bool on) = 0;
    // The longest reason a front end passes on (the rest is cut off).
    static constexpr std::size_t kMaxKillReason = 256;
    // Disconnects every client called `nick` (letter case ignored) with the
    // reason, and tells the last one's channel.
    virtual void AdminKill(std::string nick, std::string reason) = 0;
    // The addresses Ban would append for `nick`: of every client called
    // exactly that, in the order Ban takes them.
    virtual void AddressesOf(std::string nick, Answer<std::vector<std::string>> addresses) = 0;
    // Appends the address of every client called `nick` to the ban list.
    virtual void AdminBan(std::string nick) = 0;

    // ---- The user data editor ----
    // The registered nicknames in database order.
    virtual void RegisteredNicks(Answer<std::vector<std::string>> nicks) = 0;
    // The record of `nick` (named exactly as listed), if there is one.
    virtual void RecordOf(std::string nick, Answer<std::optional<RecordView>> record) = 0;
    // Write Record: a non-empty password is hashed off the core's thread;
    // false when there was no such record or the password could not be
    // hashed or the record written.
    virtual void WriteRecord(std::string nick, std::string password, RoleFlags roles, Answer<bool> written) = 0;

    // ---- The IRC link window ----
    virtual void StartLink() = 0;
    virtual void StopLink() = 0;
    virtual void JoinLink() = 0;
    // A raw IRC line and a line for the bridged channel, either may be empty.
    virtual void EnterLink(std::string raw, std::string toChannel) = 0;
    // The link's stored values.
    virtual void LinkValues(Answer<IrcLinkSettings> values) = 0;
    // Stores one of the link's values (Nick, AltNick, UserID, UserInfo,
    // Server, Port, Channel, BiDir) in the preference store; the link uses
    // it from now on (the identity, server and port at its next Start).
    virtual void SetLinkValue(std::string key, std::string value) = 0;

    // How the server stands now.
    virtual void Status(Answer<ServerStatus> status) = 0;

    // Answers once the core has done everything asked of it before.
    virtual void Ping(Done done) = 0;
    // Adds a line to the server log: what the front end itself did (a
    // control connection opened, say).
    virtual void Note(std::string line) = 0;
};

}  // namespace qm
