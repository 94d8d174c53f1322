#pragma once
// The chat server: owns the listening server, the settings, the stores and
// the log; runs the start-up, handles connects, lines and disconnects, runs
// the timers, and carries out the operator's actions.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/chat_state.h"
#include "irc/irc_link.h"
#include "server/abuse_limits.h"
#include "commands/minute_allowance.h"
#include "net/address_connections.h"
#include "server/bridged_channel.h"
#include "server/listening_server.h"
#include "server/login_watch.h"
#include "server/way_listeners.h"
#include "roles/roles.h"
#include "chat/online_users.h"
#include "server/chat_server_options.h"
#include "server/server_events.h"
#include "server/store_saver.h"
#include "storage/clock.h"
#include "storage/mail_store.h"
#include "storage/owner_addresses.h"
#include "storage/preferences.h"
#include "storage/server_log.h"
#include "storage/settings.h"
#include "storage/user_database.h"

namespace qm {

class ChatServer final : public TransportEvents {
public:
    // `link` is the IRC link the commands report to; it must outlive the server.
    ChatServer(boost::asio::io_context& io, ServerEvents& observer, IrcLink& link, ChatServerOptions options);
    ~ChatServer() override;

    // Loads every file and starts listening. Returns false when a step
    // failed; the error has been reported and the later steps were skipped.
    bool StartUp();

    // ---- What an operator does (the host carries each onto the loop thread) ----
    // File, Activate: listen again on the port setting.
    void Activate();
    // File, Deactivate: stop listening; connected users stay.
    void Deactivate();
    // File, Reload Settings: the text files, messages.dat, Welcome and Busy.
    void ReloadSettings();
    // Reload Settings: the preference store read again (a file that cannot be
    // read is reported), a value the server cannot use reported and the one
    // in force kept; then applied.
    void ReloadPreferences();
    // After the preference store was read again or changed: its caps count
    // from now on, the ways in open, move or close as it says, and a renewed
    // TLS certificate counts. Nothing opens while the server is deactivated.
    void ApplyPreferences();
    // File, Save Log: the log to today's file.
    void SaveLog();
    // user.dat, mail.dat and the log now; `written` hears, on the loop
    // thread, whether all of them were written.
    void WriteFiles(std::function<void(bool written)> written) { saver_.SaveAll(std::move(written)); }
    // Closing: writes user.dat, mail.dat and the log and waits for them (the
    // process may end next). False when a file could not be written (the
    // error has been reported) or the wait ran out.
    bool Close();
    // One live field of the Properties dialog, by its setting name (Prefix,
    // Join, ..., Port, Max, Welcome, Busy, Saver, MainC, FloodProt, Icon,
    // AdminPass, HelpReply, HelpChan, HelpReg), or the announcement
    // ("Announcement"). Returns false for an unknown name.
    bool SetSetting(std::string_view name, std::string value);
    // The administrator password comes from this file (read by the front end).
    void SetAdminPassFile(std::string file) { settings_.AdminPassFile = std::move(file); }
    // Every setting as it stands now (what the Properties dialog shows, the
    // announcement, the ban list).
    const Settings& SettingValues() const { return settings_; }
    // Properties, Okay: writes messages.dat, help.txt and qmserv.dat (on the
    // writer's thread), then gives the transport Busy and Max and sets the
    // log-save interval to Saver. Stops at the first failing step (the error
    // has been reported); `done` hears, on the loop thread, whether all went.
    void ApplyProperties(std::function<void(bool done)> done);
    // Properties, Cancel: reads messages.dat, help.txt and qmserv.dat back.
    // Stops at the first file that cannot be read and returns false.
    bool RevertProperties();
    // The announcements editor: Save writes announce.txt (`saved` hears
    // whether it was), Load reads it back. False when the file could not be
    // written or read (reported).
    void SaveAnnouncement(std::function<void(bool saved)> saved);
    bool LoadAnnouncement();
    // The bans editor: appends an entry as typed, or removes the entry at
    // `index`; either way bans.txt is written (a failure is reported, the
    // change in memory stands).
    void AddBan(std::string entry, std::function<void(bool written)> written = nullptr);
    void RemoveBan(std::size_t index, std::function<void(bool written)> written = nullptr);
    // The admin window's online-user list as it is built when the window is
    // shown: the nickname of every connected client, the newest first, and
    // "Choosing nickname..." for those still at the prompt.
    std::vector<std::string> OnlineUsers() const;
    // The admin controls. The roles of the connected client called `nick`
    // (letter case significant; of several, the first to connect), if any.
    std::optional<RoleFlags> RolesOf(std::string_view nick) const;
    // Gives or takes `role` to every client called `nick` that lacks or has
    // it, with the promotion or removal text.
    void SetRole(std::string_view nick, Role role, bool on);
    // Disconnects every client called `nick` (letter case ignored) with the
    // reason, and tells the last one's channel.
    void AdminKill(std::string_view nick, std::string_view reason);
    // Appends the address of every client called `nick` to the ban list.
    std::vector<std::string> AddressesOf(std::string_view nick) const;
    void AdminBan(std::string_view nick);
    // The user data editor: the registered nicknames in database order, the
    // role lines of a record, and Write Record (a non-empty password is
    // hashed off the loop thread; `done` runs on the loop thread once the
    // record has been written, with false when there was no such record or
    // the password could not be hashed).
    std::vector<std::string> RegisteredNicks() const;
    std::optional<RecordRoles> RecordRolesOf(std::string_view nick) const;
    // How many SSH keys sshkeys.txt lists for `nick` (as last read).
    std::size_t SshKeyCount(std::string_view nick) const { return ways_.SshKeyCount(nick); }
    void WriteRecord(std::string nick, std::string password, RoleFlags roles, std::function<void(bool written)> done);

    // The preference store (the console's preferences and the IRC link's
    // stored values); one per process, so that no write undoes another.
    PreferenceStore& Preferences() { return preferences_; }
    // Stores one preference, and the file follows (from the writer's thread);
    // a value its key cannot take is reported and changes nothing (false).
    bool SetPreference(std::string_view key, std::string_view value);

    // Adds a line to the server log.
    void Log(std::string_view text) { log_.Add(text, LogLevel::kNotice); }

    // The port the telnet way listens on (0 while it does not).
    unsigned short ListeningPort() const { return server_.LocalPort(); }
    // "ADDRESS port N (WAY)" for each socket of every way in.
    std::vector<std::string> Listeners() const { return server_.Listeners(); }
    // The state the commands work on; touch it only on the loop thread.
    ChatState& state() { return state_; }
    const Settings& settings() const { return settings_; }
    const ServerLog& log() const { return log_; }
    // The connected clients; touch them only on the loop thread.
    ClientList& Clients() { return server_.Clients(); }
    // What the IRC bridge sends into the chat.
    BridgeChatSide& BridgeSide() { return bridgedChannel_; }
    int PeakUsers() const { return state_.PeakUsers; }

    // What the server counted since the start, for the operator's metrics;
    // on the loop thread.
    const ChatCounters& Counters() const { return server_.Counters(); }
    const OutputCounts& OutputCounted() const { return server_.OutputCounted(); }
    std::size_t PasswordJobsWaiting() const { return passwords_.Waiting(); }
    std::size_t FilesWritten() const { return saver_.FilesWritten(); }
    std::size_t FileWriteFailures() const { return saver_.WriteFailures(); }
    // What /metrics on the web way answers (Prometheus text); set before
    // StartUp, which opens the ways.
    void SetMetricsSource(std::function<std::string()> source) { ways_.SetMetricsSource(std::move(source)); }

private:
    // TransportEvents
    bool OnClientConnect(TTcpSrvClient& client) override;
    void OnDataAvailable(TTcpSrvClient& client, std::string line, bool terminated) override;
    void OnClientDisconnect(TTcpSrvClient& client) override;
    void OnServerException(const std::exception& error) override;
    void OnClientException(TTcpSrvClient& client, const std::exception& error) override;
    void OnClientOverflow(TTcpSrvClient& client) override;

    bool IsBanned(std::string_view address) const;
    // Logs a refused connection's arrival (`why` follows the address), or
    // counts it for its address's summary when one was logged this minute.
    void LogRefusal(TTcpSrvClient& client, std::string_view why, LogLevel level);
    // Each tick: sums up in the log the refusals and failed logins whose
    // minute is over, and forgets the minutes of connections and of held
    // nicknames' checks that are over.
    void StartRateSweep();
    // One log line for each socket the telnet way listens on, then the
    // other ways as the preference store asks, with their certificates
    // read again.
    void OpenWaysIn();
    // The caps on one address and one connection, from the preference store.
    void ReadLimits();
    bool FloodCheck(TTcpSrvClient& client);
    void ApplyMaxClients();
    // Busy, Max and Saver count once their files are written; false
    // (reported) when Saver is no number of the range.
    bool ApplyWrittenProperties();
    void StartFloodTimer();
    void FloodTimerTick();
    // Runs one file step of an operator action; false (reported) when it failed.
    template <typename Step>
    bool FileStep(Step step);
    void ReportError(const std::string& message);
    std::filesystem::path DataFile(const char* name) const { return options_.dataDir / name; }

    boost::asio::io_context& io_;
    ServerEvents& observer_;
    ChatServerOptions options_;
    SystemClock systemClock_;
    const Clock& clock_;
    Settings settings_;
    PreferenceStore preferences_;
    UserDatabase users_;
    MailStore mail_;
    OwnerAddresses owners_;
    ServerLog log_;
    qm::OnlineUsers online_;
    IrcLink& link_;
    PasswordWorker passwords_;
    TurnQueue adminChecks_;
    TWSocketServer server_;
    LoginWatch logins_;
    AbuseLimits limits_;
    AddressConnections connections_;
    WayListeners ways_;
    BridgedChannel bridgedChannel_{server_.Clients()};
    ChatState state_;
    boost::asio::steady_timer floodTimer_;
    // Connections a minute of each address group; beyond the limit, refused.
    MinuteAllowance connectRates_;
    // An address's refusals in the log: the first of a minute.
    LogQuota refusalLines_{1, [](const std::string& address, long unlogged) {
                               return "Refused " + std::to_string(unlogged) + " more connections from " + address +
                                      " in the last minute.";
                           }};
    boost::asio::steady_timer rateSweepTimer_;
    // Last, so that its writer finishes before the stores it writes go.
    StoreSaver saver_;
};

}  // namespace qm
