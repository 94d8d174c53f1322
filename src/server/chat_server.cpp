/*
 * Runs the chat server. At start-up it loads data and preferences and opens the listener; it then
 * screens each new connection against bans and per-address caps, and it strips, cuts and
 * flood-checks every typed line before ProcessData sees it. state_ bundles references to the
 * server's parts for the command functions, and most operator actions simply pass it along. Two
 * self-rearming timers drive flood decay and the sweep of rate tables and refusal summaries.
 * saver_ performs every file write, and every error reaches the operator through ReportError and
 * the observer.
 */
#include "server/chat_server.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "commands/game.h"
#include "commands/interpreter.h"
#include "commands/operator_actions.h"
#include "net/address_group.h"
#include "server/setting_table.h"
#include "storage/control_chars.h"
#include "storage/utf8_cut.h"
#include "storage/text_file.h"

namespace qm {

namespace {

// This is a length in bytes, not characters; lines are cut with Utf8CutLength so that a multibyte
// character is never split.
constexpr std::size_t kMaxLineLength = 512;
constexpr auto kFloodTick = std::chrono::milliseconds(4000);
// Flood protection: a line that follows the previous one within a second
// raises the counter by one, and the timer lowers it by one every four
// seconds; at kFloodLimit the user's lines are ignored. A counter that still
// stands at the limit at a tick jumps to 66, so a flooder stays muted for
// about three minutes.
constexpr auto kFloodInterval = std::chrono::seconds(1);
constexpr int32_t kFloodLimit = 24;
// Worked example: the first tick after a counter reaches 24 sets it to 66 and then lowers it to
// 65, and lines are accepted again once it falls to 23, that is, 43 ticks of 4 s, about 172 s.
constexpr int32_t kFloodPenalty = 66;
// Wrong passwords for one nickname, from anywhere, before attempts at it wait
// (except from its owner's known addresses).
constexpr int kFreeFailuresPerNickname = 20;

// Names the exception's dynamic type for the log, demangled where possible (such as
// "std::out_of_range"); when demangling fails the mangled name is used, and the buffer is freed
// either way.
std::string ErrorKind(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string kind = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return kind;
}

// The address shown in "Server started on:": the first IPv4 address of an
// interface that is not loopback, else loopback's.
std::string FirstLocalIPv4() {
    ifaddrs* list = nullptr;
    // If the interface list cannot be read, loopback's usual address is reported instead.
    if (getifaddrs(&list) != 0) return "127.0.0.1";
    std::string loopback, other;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* address = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        // In host order, the top byte of an IPv4 address is its first octet, and 127 marks
        // loopback; only the first address of each kind is kept.
        std::string& slot = (ntohl(address->sin_addr.s_addr) >> 24) == 127 ? loopback : other;
        if (slot.empty()) slot = text;
    }
    freeifaddrs(list);
    if (!other.empty()) return other;
    return loopback.empty() ? "127.0.0.1" : loopback;
}

bool ParseBool(std::string_view text) {
    // Any other text is false, and matching is case-sensitive, so "Yes" and "TRUE" are false.
    return text == "1" || text == "true" || text == "Y" || text == "yes" || text == "on";
}

// The limit on all clients' unsent output together, from MaxTotalOutputMiB;
// a value that is no positive whole number keeps the default.
std::size_t MaxTotalOutput(const PreferenceStore& preferences) {
    const auto text = preferences.Get("MaxTotalOutputMiB");
    if (!text) return OutputScheduler::kDefaultMaxTotalOutput;
    try {
        const int mib = ParseWholeNumber(*text);
        // MiB are converted to bytes by a shift of 20, so 64 becomes 67,108,864; zero, a negative
        // number or text that fails to parse falls through to the default.
        if (mib > 0) return static_cast<std::size_t>(mib) << 20;
    } catch (const SettingError&) {
    }
    return OutputScheduler::kDefaultMaxTotalOutput;
}

}  // namespace

// clock_ is the clock given in the options when there is one, otherwise systemClock_; the lambdas
// handed to ways_, state_ and saver_ all capture this.
ChatServer::ChatServer(boost::asio::io_context& io, ServerEvents& observer, IrcLink& link, ChatServerOptions options)
    : io_(io),
      observer_(observer),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : systemClock_),
      preferences_(options_.preferencesFile),
      log_(clock_),
      link_(link),
      passwords_(io),
      adminChecks_(io, options_.adminCheckInterval),
      server_(io, *this, options_.acceptRetry),
      logins_(io, options_.loginTimeout),
      ways_(server_, log_, preferences_,
            {options_.dataDir, options_.webDir, options_.loginTimeout, options_.sshLoginGrace,
             options_.handshakeStep},
            [this](const std::string& e) { ReportError(e); }),
      state_{.settings = settings_,
             .clients = server_.Clients(),
             .users = users_,
             .mail = mail_,
             .log = log_,
             .online = online_,
             .link = link_,
             .clock = clock_,
             .passwords = passwords_,
             .badPasswordDelay = options_.badPasswordDelay,
             .passwordPromptTimeout = options_.passwordPromptTimeout,
             .loginAttempts = AttemptThrottle(options_.failedPasswordFirstHold, options_.failedPasswordMaxHold),
             .nicknameAttempts = AttemptThrottle(options_.failedPasswordFirstHold, options_.failedPasswordMaxHold,
                                                 kFreeFailuresPerNickname, std::chrono::hours(1)),
             .owners = owners_,
             .adminAttempts = AttemptThrottle(options_.failedPasswordFirstHold, options_.failedPasswordMaxHold),
             .adminChecks = adminChecks_,
             .reportError = [this](const std::string& e) { ReportError(e); },
             .bansChanged = [this](const std::vector<std::string>& bans) { observer_.BansChanged(bans); },
             .whenSaved = [this](std::function<void()> reply) { saver_.WhenSaved(std::move(reply)); },
             .saveBans = [this](std::function<void(bool)> written) {
                 // The ban list is written through the saver like every other data file, and
                 // `written` learns whether the write succeeded.
                 saver_.WriteDataFiles({BansFile(settings_)}, std::move(written));
             },
             .counters = server_.Counters()},
      floodTimer_(io),
      rateSweepTimer_(io),
      saver_(io, options_.dataDir, options_.saving, users_, mail_, owners_, log_,
             [this](const std::string& e) { ReportError(e); }) {
    // Runs before any preference is read below; nullptr stands where ReloadPreferences passes the
    // previous store, since there is nothing earlier to compare with.
    KeepUsablePreferences(preferences_, nullptr, [this](const std::string& e) { ReportError(e); });
    // Each value falls back to the one already in settings_ when its key is absent.
    settings_.MainC = preferences_.GetText("Main", settings_.MainC);
    settings_.FloodProt = preferences_.GetBool("FloodProt", settings_.FloodProt);
    settings_.Icon = preferences_.GetBool("Icon", settings_.Icon);
    // ReadLimits pushes the caps into the login gate, the log, the registration count and the
    // saver, so it has to follow the preference check above.
    ReadLimits();
    // The day's cap counts what an earlier run of the server wrote today.
    std::error_code sizeError;
    // The file's current size becomes today's count so far; a missing file sets sizeError and
    // leaves the count untouched.
    const auto writtenToday = std::filesystem::file_size(options_.dataDir / log_.FileNameNow(), sizeError);
    if (!sizeError) log_.CountWrittenToday(writtenToday);
    server_.SetMaxTotalOutput(MaxTotalOutput(preferences_));
    // From here on the observer hears every log line and every arrival, rename and departure of an
    // online user.
    log_.onLine = [this](const std::string& line, LogLevel level) { observer_.LogLineAdded(line, level); };
    online_.onAdded = [this](const std::string& nick) { observer_.UserArrived(nick); };
    online_.onRenamed = [this](const std::string& oldNick, const std::string& newNick) {
        observer_.UserRenamed(oldNick, newNick);
    };
    online_.onRemoved = [this](const std::string& nick) { observer_.UserLeft(nick); };
}

ChatServer::~ChatServer() = default;

// Returns false after reporting the first failure; the texts and server settings load before
// listening, because the port and client cap come from them, and the timers start only once
// everything has loaded.
bool ChatServer::StartUp() {
    const auto& dir = options_.dataDir;
    // A save cut off by a crash leaves its temporary file; the file it was
    // to replace is whole, so the half-written copy goes.
    for (const auto& name : RemoveLeftoverTempFiles(dir)) log_.Add("Removed an unfinished save: " + name, LogLevel::kWarning);
    try {
        qm::LoadAnnouncement(dir, settings_);
        LoadHelpTexts(dir, settings_);
        LoadMessages(dir, settings_);
        LoadServerSettings(dir, settings_);
        log_.Add("Loaded preferences.", LogLevel::kNotice);
        // LoadBans returns how many blank lines it skipped, so 1 logs "1 blank line" and 3 logs "3
        // blank lines".
        if (const std::size_t blank = LoadBans(dir, settings_); blank > 0)
            log_.Add("Skipped " + std::to_string(blank) + (blank == 1 ? " blank line" : " blank lines") + " of " +
                     DataFile(files::kBans).string() + "; a blank line bans nobody.", LogLevel::kWarning);
        server_.MaxClients = ServerSettingNumber(dir, settings_, ServerNumber::kMax);
        const int port = ServerSettingNumber(dir, settings_, ServerNumber::kPort);
        server_.Addrs = options_.listenAddresses;
        server_.Listen(std::to_string(port));
        observer_.ListeningChanged(true);
        log_.Add("Server started on: " + FirstLocalIPv4() + "  Waiting for connections...", LogLevel::kNotice);
        // Port 0 takes any free port: the operator learns which from the log.
        if (port == 0) log_.Add("Listening on port: " + std::to_string(server_.LocalPort()), LogLevel::kNotice);
        OpenWaysIn();
        // The interval is a number of minutes from the server settings, so 5 gives a save every
        // five minutes.
        saver_.SetSaveInterval(std::chrono::minutes(ServerSettingNumber(dir, settings_, ServerNumber::kSaver)));
        users_.Load(DataFile(files::kUsers));
        mail_.Load(DataFile(files::kMail));
        // Optional: without it, owners are recognised again as they log in.
        if (const auto owners = DataFile(files::kOwnerAddresses); std::filesystem::exists(owners))
            owners_.Load(ReadFileBytes(owners), clock_.Now());
        // Reached only after the user and mail loads succeeded and the optional owners file was
        // read.
        saver_.DatabasesLoaded();
        log_.Add("Databases ready.", LogLevel::kNotice);
    } catch (const std::exception& e) {
        ReportError(e.what());
        return false;
    }
    // Flood counters decay only while the timer runs; SetSetting starts or cancels it later.
    if (settings_.FloodProt) StartFloodTimer();
    StartRateSweep();
    return true;
}

// ---- operator actions ----

void ChatServer::Activate() {
    // Does nothing while already listening; a port that does not parse, or a failed Listen, is
    // reported and nothing after it runs.
    if (server_.Listening()) return;
    try {
        server_.Addrs = options_.listenAddresses;
        server_.Listen(std::to_string(ParseWholeNumber(settings_.Port)));
    } catch (const std::exception& e) {
        ReportError(e.what());
        return;
    }
    log_.Add("Server activated.  Listening on port: " + settings_.Port, LogLevel::kNotice);
    OpenWaysIn();
    observer_.ListeningChanged(true);
}

void ChatServer::Deactivate() {
    // Does nothing when not listening, so the log and the observer hear each change only once.
    if (!server_.Listening()) return;
    server_.Close();
    log_.Add("Server deactivated.  No more incomming connections allowed.", LogLevel::kNotice);
    observer_.ListeningChanged(false);
}

// Rereads texts only: unlike StartUp it does not touch bans or the listener, and it uses
// ReloadServerTexts rather than LoadServerSettings.
void ChatServer::ReloadSettings() {
    const auto& dir = options_.dataDir;
    try {
        qm::LoadAnnouncement(dir, settings_);
        LoadHelpTexts(dir, settings_);
        LoadMessages(dir, settings_);
        ReloadServerTexts(dir, settings_);
    } catch (const std::exception& e) {
        ReportError(e.what());
        return;
    }
    log_.Add("Reloaded preferences.", LogLevel::kNotice);
}

void ChatServer::ReloadPreferences() {
    // This copy of the old store lets KeepUsablePreferences compare the reloaded values with the
    // previous ones.
    const PreferenceStore before = preferences_;
    // A file that cannot be read keeps the values in memory; the rest
    // (certificates, keys) is read again all the same.
    FileStep([&] { preferences_.Reload(); });
    KeepUsablePreferences(preferences_, &before, [this](const std::string& e) { ReportError(e); });
    ApplyPreferences();
}

void ChatServer::ApplyPreferences() {
    ReadLimits();
    // The ways in are applied only while listening; OpenWaysIn applies them when listening starts.
    if (server_.Listening()) ways_.Apply();
}

void ChatServer::OpenWaysIn() {
    ways_.LogListening(server_.TelnetWayIn());
    ways_.Apply();
}

void ChatServer::SaveLog() { saver_.SaveLog(); }

bool ChatServer::Close() { return saver_.Close(); }

// Returns false only when no text setting has the name. FloodProt and Icon are stored as "true" or
// "false", and of the text settings only MainC is stored, under the key "Main"; for example,
// SetSetting("FloodProt", "on") turns checks on and starts the timer.
bool ChatServer::SetSetting(std::string_view name, std::string value) {
    if (name == "FloodProt") {
        settings_.FloodProt = ParseBool(value);
        // Turning it on while already on restarts the timer: expires_after cancels the pending
        // wait, whose handler then sees an error and does not tick.
        if (settings_.FloodProt)
            StartFloodTimer();
        else
            floodTimer_.cancel();
        SetPreference("FloodProt", settings_.FloodProt ? "true" : "false");
        return true;
    }
    if (name == "Icon") {
        settings_.Icon = ParseBool(value);
        SetPreference("Icon", settings_.Icon ? "true" : "false");
        return true;
    }
    std::string* field = FindTextSetting(settings_, name);
    if (field == nullptr) return false;
    // The texts of several lines are held as the files hold them,
    // whatever line ends the editor used.
    *field = IsMultiLineSetting(name) ? JoinLines(SplitLines(value)) : std::move(value);
    if (name == "MainC") SetPreference("Main", *field);
    return true;
}

// A value that PreferenceValueProblem objects to is reported and changes nothing; otherwise memory
// changes first and the file write follows.
bool ChatServer::SetPreference(std::string_view key, std::string_view value) {
    if (const auto problem = PreferenceValueProblem(key, value)) {
        ReportError(std::string(key) + "=" + std::string(value) + ": " + *problem + "; nothing was changed.");
        return false;
    }
    preferences_.Set(key, value);
    // A failed write is reported; the value counts in memory.
    saver_.WritePreferences(preferences_);
    return true;
}

// Turns a runtime_error from step into a report and a false return; exceptions of other types pass
// through to the caller.
template <typename Step>
bool ChatServer::FileStep(Step step) {
    try {
        step();
        return true;
    } catch (const std::runtime_error& e) {  // FileError, SettingError
        ReportError(e.what());
        return false;
    }
}

// Properties are applied only after their files were written; done, when given, hears false if
// either the write or the apply failed.
void ChatServer::ApplyProperties(std::function<void(bool done)> done) {
    saver_.WriteDataFiles(PropertiesFiles(settings_), [this, done = std::move(done)](bool written) {
        // A file that could not be written has been reported.
        const bool applied = written && ApplyWrittenProperties();
        if (done) done(applied);
    });
}

// Stops at the first load that throws and returns false; HelpReply is emptied before LoadHelpReply
// fills it again.
bool ChatServer::RevertProperties() {
    const auto& dir = options_.dataDir;
    return FileStep([&] {
        LoadMessages(dir, settings_);
        settings_.HelpReply.clear();
        LoadHelpReply(dir, settings_);
        LoadServerSettings(dir, settings_);
    });
}

// The busy banner and the client cap take effect first; a Saver value that fails leaves the save
// interval unchanged and returns false.
bool ChatServer::ApplyWrittenProperties() {
    server_.BannerToBusy = settings_.Busy;
    ApplyMaxClients();
    int minutes = 0;
    if (!FileStep([&] { minutes = SaveIntervalMinutes(settings_.Saver, DataFile(files::kServer)); })) return false;
    saver_.SetSaveInterval(std::chrono::minutes(minutes));
    return true;
}

void ChatServer::SaveAnnouncement(std::function<void(bool saved)> saved) {
    saver_.WriteDataFiles({AnnouncementFile(settings_)}, std::move(saved));
}

// Replaces the announcement in memory with the one in the file.
bool ChatServer::LoadAnnouncement() {
    return FileStep([&] { qm::LoadAnnouncement(options_.dataDir, settings_); });
}

void ChatServer::AddBan(std::string entry, std::function<void(bool written)> written) {
    // A blank entry is refused before anything is stored or written, and `written`, if given,
    // hears false at once.
    if (IsBlankBanEntry(entry)) {
        ReportError("A blank ban entry would ban everybody; it was not added.");
        if (written) written(false);
        return;
    }
    AppendBan(state_, std::move(entry), std::move(written));
}

void ChatServer::RemoveBan(std::size_t index, std::function<void(bool written)> written) {
    RemoveBanAt(state_, index, std::move(written));
}

std::optional<RoleFlags> ChatServer::RolesOf(std::string_view nick) const { return ConnectedRolesOf(state_, nick); }

void ChatServer::SetRole(std::string_view nick, Role role, bool on) { SetConnectedRole(state_, nick, role, on); }

void ChatServer::AdminKill(std::string_view nick, std::string_view reason) { KillByOperator(state_, nick, reason); }

std::vector<std::string> ChatServer::AddressesOf(std::string_view nick) const { return ConnectedAddressesOf(state_, nick); }

void ChatServer::AdminBan(std::string_view nick) { BanByOperator(state_, nick); }

std::vector<std::string> ChatServer::RegisteredNicks() const { return qm::RegisteredNicks(state_); }

std::optional<RecordRoles> ChatServer::RecordRolesOf(std::string_view nick) const {
    return StoredRolesOf(state_, nick);
}

void ChatServer::WriteRecord(std::string nick, std::string password, RoleFlags roles,
                             std::function<void(bool written)> done) {
    WriteUserRecord(state_, std::move(nick), std::move(password), roles, std::move(done));
}

std::vector<std::string> ChatServer::OnlineUsers() const {
    std::vector<std::string> nicks;
    // Every connected client's nick, in the order ForEachClientDown visits them.
    nicks.reserve(server_.Clients().Count());
    server_.Clients().ForEachClientDown([&](const TTcpSrvClient& client) { nicks.push_back(client.Nick()); });
    return nicks;
}

// ---- connections ----

void ChatServer::ReadLimits() {
    // logMiBPerDay is shifted by 20 into bytes, so the default 256 becomes 268,435,456.
    limits_ = ReadAbuseLimits(preferences_);
    logins_.SetMostPerAddress(limits_.loginsPerAddress);
    log_.SetMaxBytesPerDay(static_cast<std::size_t>(limits_.logMiBPerDay) << 20);
    state_.registrations.SetMost(limits_.registrationsPerHour);
    saver_.SetLogKeepDays(limits_.logKeepDays);
}

bool ChatServer::IsBanned(std::string_view address) const {
    // A single matching entry is enough to ban; what counts as a match is left to BanEntryMatches.
    return std::any_of(settings_.Bans.begin(), settings_.Bans.end(),
                       [&](const std::string& entry) { return BanEntryMatches(entry, address); });
}

namespace {
// The address as a connection's log lines name it: the ways in other than
// plain telnet, which the log has always meant, add their label.
std::string ConnectingName(const TTcpSrvClient& client) {
    // For example, a bare address for telnet, and for any other way the address followed by that
    // way's label in brackets.
    if (client.Way() == kTelnetLabel) return client.PeerAddr;
    return client.PeerAddr + " (" + std::string(client.Way()) + ")";
}
}  // namespace

// Returns false to turn the connection away as a full server would. A banned client returns true
// but is sent the ban text and closed with CloseDelayed. Both caps count this connection before
// the ban check, so a banned address's attempts still use up its allowance.
bool ChatServer::OnClientConnect(TTcpSrvClient& client) {
    const TimePoint now = clock_.Now();
    // Also for a refused connection, so that its disconnect logs a true duration.
    client.ConnectTime = now;
    // Every connection counts, refused or not: churning costs the same either way.
    const bool withinRate =
        connectRates_.Take(AddressGroup(client.PeerAddr), now, limits_.connectsPerAddressPerMinute);
    const bool withinAddressCap = connections_.Arrive(client.PeerAddr, limits_.connectionsPerAddress);
    if (IsBanned(client.PeerAddr)) {
        // A way with a handshake closes without a word: it has nobody to
        // speak to yet.
        client.SendStr(settings_.IsBanned + "\r\n");
        client.CloseDelayed();
        LogRefusal(client, " is banned right now.", LogLevel::kNotice);
        return true;
    }
    client.LineMode = true;
    client.SetLineEcho(true);
    client.ResetForConnect(now);
    client.SetLinesPerSecond(limits_.linesPerSecond);
    client.SendStr("Announcements:\r\n" + settings_.Announcement);
    // The peak counts this connection even when it is refused below, and it rises by at most one
    // per connection.
    if (static_cast<int>(server_.Clients().Count()) > state_.PeakUsers) ++state_.PeakUsers;
    // Turned away as a full server turns a connection away.
    if (!withinRate || !withinAddressCap) {
        LogRefusal(client, " has too many connections already.", LogLevel::kWarning);
        return false;
    }
    // Admit applies the per-address cap on connections still logging in (loginsPerAddress); a
    // refusal there is logged with no reason text.
    const bool admitted = logins_.Admit(client);
    if (admitted) log_.Add("Client connecting: " + ConnectingName(client));
    else LogRefusal(client, "", LogLevel::kInfo);
    return admitted;
}

void ChatServer::LogRefusal(TTcpSrvClient& client, std::string_view why, LogLevel level) {
    // Refusal lines are rationed per address group; a connection whose line is held back is marked
    // Unlogged so that its disconnect is not logged either, and the sweep later logs
    // refusalLines_'s summaries.
    if (refusalLines_.Allow(AddressGroup(client.PeerAddr), clock_.Now()))
        log_.Add("Client connecting: " + ConnectingName(client) + std::string(why), level);
    else
        client.Unlogged = true;
}

void ChatServer::StartRateSweep() {
    // Each tick sweeps the connect rates and fresh checks at one time point, logs any summary
    // lines, and then re-arms.
    rateSweepTimer_.expires_after(options_.rateSweepTick);
    rateSweepTimer_.async_wait([this](boost::system::error_code ec) {
        // Cancelled: the server is going, and `this` with it.
        if (ec) return;
        const TimePoint now = clock_.Now();
        connectRates_.Sweep(now);
        state_.freshChecks.Sweep(now);
        for (const auto& line : refusalLines_.Summaries(now)) log_.Add(line, LogLevel::kNotice);
        for (const auto& line : state_.failedLoginLines.Summaries(now)) log_.Add(line, LogLevel::kNotice);
        StartRateSweep();
    });
}

void ChatServer::OnDataAvailable(TTcpSrvClient& client, std::string line, bool terminated) {
    // Every command and every chat line starts from here, so nothing a user
    // types can carry a control character to anyone else.
    RemoveControlChars(line);
    // An empty line is answered only when it was terminated, so a fragment that held nothing but
    // control characters stays silent.
    if (line.empty()) {
        if (terminated) Reply(state_, client, " No text to send.\r\n");
        return;
    }
    // For example, 600 bytes of ASCII become 512, and a two-byte character that straddles byte 512
    // is dropped whole.
    line.resize(Utf8CutLength(line, kMaxLineLength));
    if (!FloodCheck(client)) return;
    // Commands and password replies are kept out of the log; only chat in the main channel is
    // written.
    if (EqualsIgnoreCase(client.Channel(), settings_.MainC) && line.front() != '/' && !client.AwaitingPassword())
        log_.Add("<" + client.Nick() + "> " + line);
    ProcessData(state_, client, line);
    // Called after ProcessData, which may change what the echo option should be.
    client.SyncEchoOption();
}

bool ChatServer::FloodCheck(TTcpSrvClient& client) {
    if (!settings_.FloodProt) return true;
    const TimePoint now = clock_.Now();
    // Example: lines arriving 0.5 s apart each raise the count, and the line that brings it to 24
    // is refused and triggers the notice once. While at or above the limit, LastLineTime stays
    // put, and FloodNoticeSent resets only when a line arrives below the limit.
    if (client.FloodCount < kFloodLimit) {
        client.FloodNoticeSent = false;
        // A gap of one second or more leaves the count as it is; only the timer lowers it.
        if (now - client.LastLineTime < kFloodInterval) ++client.FloodCount;
        client.LastLineTime = now;
        if (client.FloodCount < kFloodLimit) return true;
    }
    if (!client.FloodNoticeSent) {
        client.FloodNoticeSent = true;
        Reply(state_, client, " You are sending lines too fast.  They are ignored for a while.\r\n");
        log_.Add(client.PeerAddr + ": " + client.Nick() + " is flooding.  Lines ignored for a while.", LogLevel::kWarning);
    }
    return false;
}

// Undoes the address count, ends any game and removes the nick from the online list before any
// notice. The log line still appears unless Unlogged is set, but a client whose departure was
// already announced gets no second notice.
void ChatServer::OnClientDisconnect(TTcpSrvClient& client) {
    connections_.Leave(client.PeerAddr);
    if (client.InGame) AbortGame(state_, client);
    online_.RemoveAll(client.Nick());
    const auto duration =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.Now() - client.ConnectTime);
    if (!client.Unlogged)
        log_.Add("Client disconnecting: " + client.Nick() + "    Duration: " + FormatDuration(duration));
    if (client.DepartureAnnounced) return;
    link_.Announce("*** " + client.Nick() + " was disconnected.");
    const std::string notice = settings_.Prefix + " " + client.Nick() + " " + settings_.Diss + "\r\n";
    server_.Clients().SendDepartureNotice(client, notice, ClientList::Departure::kDisconnected);
}

void ChatServer::OnServerException(const std::exception& error) {
    log_.Add("WARNING!  Server exception occured: " + ErrorKind(error) + ": " + error.what(), LogLevel::kError);
    // Saves the log at once as well, so the warning reaches disk.
    saver_.SaveLog();
}

void ChatServer::OnClientException(TTcpSrvClient&, const std::exception& error) {
    log_.Add("Client exception occured: " + ErrorKind(error) + ": " + error.what(), LogLevel::kWarning);
}

void ChatServer::OnClientOverflow(TTcpSrvClient& client) {
    log_.Add("Client dropped: " + client.PeerAddr + " (" + client.Nick() +
             ") stopped reading; more than 1 MiB of output was waiting.", LogLevel::kWarning);
}

// ---- timers and saving ----

void ChatServer::ApplyMaxClients() {
    try {
        // An empty Max gives 0; text that fails to parse also gives 0 and is reported.
        server_.MaxClients = settings_.Max.empty() ? 0 : ParseWholeNumber(settings_.Max);
    } catch (const SettingError& e) {
        server_.MaxClients = 0;
        ReportError(e.what());
    }
}

void ChatServer::StartFloodTimer() {
    floodTimer_.expires_after(kFloodTick);
    // When FloodProt has been turned off or the wait is cancelled, the handler does not tick and
    // the chain ends until StartFloodTimer is called again.
    floodTimer_.async_wait([this](boost::system::error_code ec) {
        if (!ec && settings_.FloodProt) FloodTimerTick();
    });
}

void ChatServer::FloodTimerTick() {
    server_.Clients().ForEachClientDown([](TTcpSrvClient& client) {
        // Example: counters of 24, 10 and 0 become 65, 9 and 0.
        if (client.FloodCount == kFloodLimit) client.FloodCount = kFloodPenalty;
        if (client.FloodCount != 0) --client.FloodCount;
    });
    StartFloodTimer();
}

// Every error from the server's parts reaches the operator here, through the observer.
void ChatServer::ReportError(const std::string& message) { observer_.OperatorError(message); }

}  // namespace qm
