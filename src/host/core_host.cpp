/*
 * Runs the chat server, its IRC bridge and the link keeper on one thread driven by a single
 * io_context, and gives CoreHost calls that post work to that thread instead of touching those
 * objects directly. Answers come back through Answer callbacks, which are invoked on the core's
 * thread, and the chat server's events reach the OperatorObserver because Core forwards each
 * ServerEvents call. Start launches the thread and builds the objects there, and Stop closes the
 * server, then stops the loop and destroys the objects, or leaves them running if the close does
 * not finish in time.
 */
#include "host/core_host.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <future>
#include <thread>

#include "irc/irc_bridge.h"
#include "host/server_metrics.h"
#include "irc/irc_link_keeper.h"
#include "server/chat_server.h"
#include "storage/preferences.h"
#include "storage/text_file.h"

namespace qm {

// Everything that lives on the core's thread, and the thread. It hears the
// chat server's events and passes them on as the operator's.
class CoreHost::Core final : public ServerEvents {
public:
    // The work guard keeps io_.run() from returning when the queue is empty, so the thread stays
    // alive between posted calls; constructing starts no thread.
    Core(OperatorObserver& observer, CoreHostOptions options)
        : observer_(observer), options_(std::move(options)), work_(boost::asio::make_work_guard(io_)) {}

    // Not joinable means Start never ran or Stop already joined. If the destructor joins here
    // instead, the members then go in reverse declaration order, keeper_, server_, bridge_, which
    // is the order Stop uses.
    ~Core() override {
        if (!thread_.joinable()) return;
        // A detached thread may still be inside a handler using these objects, so release leaks
        // them rather than destroying them under it.
        if (abandoned_) {
            // Its last handler never came back: the objects it uses must stay.
            thread_.detach();
            (void)keeper_.release();
            (void)server_.release();
            (void)bridge_.release();
            return;
        }
        // stop makes run return after the current handler even though work_ is still held.
        io_.stop();
        thread_.join();
    }

    void Start(std::function<void(bool ok)> started) {
        thread_ = std::thread([this] { io_.run(); });
        // Work posted before Start is queued ahead of this, so it runs first and finds server_
        // null; started is called on the core's thread.
        boost::asio::post(io_, [this, started = std::move(started)] { started(StartUp()); });
    }

    bool Stop(std::chrono::milliseconds limit) {
        // Never started counts as a clean stop.
        if (!thread_.joinable()) return true;
        auto written = std::make_shared<std::promise<bool>>();
        auto result = written->get_future();
        boost::asio::post(io_, [this, written] {
            // ok is true when there is no server, otherwise whatever Close returns.
            const bool ok = !server_ || server_->Close();
            // After the writer's reports, which Close has let onto the loop.
            boost::asio::post(io_, [written, ok] { written->set_value(ok); });
        });
        // If the loop is stuck past the limit, the thread is left running and abandoned_ makes the
        // destructor detach it.
        if (result.wait_for(limit) != std::future_status::ready) {
            abandoned_ = true;
            return false;
        }
        io_.stop();
        thread_.join();
        // The core's objects go while nothing runs them.
        keeper_.reset();
        server_.reset();
        bridge_.reset();
        return result.get();
    }

    // Runs `action` with the chat server on the core's thread (nothing
    // runs before start-up or after the stop).
    template <typename Action>
    void OnServer(Action action) {
        boost::asio::post(io_, [this, action = std::move(action)]() mutable {
            // StartUp builds the server, bridge and keeper in one handler, so any later handler
            // that sees server_ also finds keeper_ and bridge_, which the lambdas below
            // dereference.
            if (server_) action(*server_);
        });
    }
    template <typename Action>
    void OnLink(Action action) {
        boost::asio::post(io_, [this, action = std::move(action)]() mutable {
            if (bridge_) action(*bridge_);
        });
    }
    // Hands what `ask` finds out (or does) to `answer`, if any, on the core's thread.
    template <typename T, typename Question>
    void Ask(Answer<T> answer, Question ask) {
        // When server_ is null the answer is never called; an empty answer still lets ask run, and
        // its result is dropped.
        OnServer([answer = std::move(answer), ask = std::move(ask)](ChatServer& server) mutable {
            auto result = ask(server);
            if (answer) answer(std::move(result));
        });
    }

    void ReloadSettings() {
        OnServer([this](ChatServer& server) {
            server.ReloadSettings();
            server.ReloadPreferences();
            // Link values come from the preference store, so they are reread after it is reloaded
            // and before the keeper is told.
            ReadLinkSettings();
            keeper_->SettingsChanged();
        });
    }

    void SetLinkValue(std::string key, std::string value) {
        OnServer([this, key = std::move(key), value = std::move(value)](ChatServer& server) {
            // A refused preference changes nothing: no apply, no reread, no keeper notice.
            if (!server.SetPreference(key, value)) return;
            server.ApplyPreferences();
            ReadLinkSettings();
            keeper_->ValueEdited();
        });
    }

    // With one thread running the loop, done runs after every handler posted before it, so it
    // confirms earlier calls have finished.
    void Ping(Done done) { boost::asio::post(io_, std::move(done)); }

    // The operator's Start and Stop: a link kept up (--irc) stays down after
    // Stop until the next Start.
    void StartLink() {
        OnLink([this](IrcBridge& link) {
            // The keeper hears of the operator's choice before the link is started.
            keeper_->OperatorStarted();
            link.Start();
        });
    }
    void StopLink() {
        OnLink([this](IrcBridge& link) {
            keeper_->OperatorStopped();
            link.Stop();
        });
    }

    void Status(Answer<ServerStatus> status) {
        Ask(std::move(status), [this](ChatServer& server) {
            // Uptime counts from StartUp, the paths are made absolute against the process's
            // current directory, and link is the last state the bridge reported.
            return ServerStatus{
                .version = QM_VERSION,
                .uptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                                  startedAt_)
                                     .count(),
                .listeners = server.Listeners(),
                .connections = server.Clients().Count(),
                .channels = server.Clients().ChannelCount(),
                .registeredUsers = server.RegisteredNicks().size(),
                .link = linkState_,
                .dataDirectory = std::filesystem::absolute(options_.server.dataDir).string(),
                .preferenceStore = std::filesystem::absolute(server.Preferences().path()).string(),
                .metrics = ReadMetrics(server, *bridge_),
            };
        });
    }

    // ServerEvents
    void LogLineAdded(const std::string& line, LogLevel level) override { observer_.LogLineAdded(line, level); }
    void UserArrived(const std::string& nick) override {
        // An arrival carries only the nick; the second name stays empty, as in UserLeft.
        observer_.OnlineUsersChanged({OnlineUserChange::Kind::kAdded, nick, {}});
    }
    void UserRenamed(const std::string& oldNick, const std::string& newNick) override {
        observer_.OnlineUsersChanged({OnlineUserChange::Kind::kRenamed, oldNick, newNick});
    }
    void UserLeft(const std::string& nick) override {
        observer_.OnlineUsersChanged({OnlineUserChange::Kind::kRemoved, nick, {}});
    }
    void ListeningChanged(bool listening) override { observer_.ListeningChanged(listening); }
    void OperatorError(const std::string& message) override { observer_.OperatorError(message); }
    void BansChanged(const std::vector<std::string>& bans) override { observer_.BansChanged(bans); }

private:
    bool StartUp() {
        startedAt_ = std::chrono::steady_clock::now();
        // The link's values are the IRC link window's, kept in the preference
        // store; its log is the front end's to show, never the server log.
        bridge_ = std::make_unique<IrcBridge>(io_);
        bridge_->onLinkLog = [this](const std::string& line, LogLevel level) { observer_.LinkLogLineAdded(line, level); };
        bridge_->onLinkState = [this](TState state) {
            static constexpr LinkState kStates[] = {LinkState::kDown, LinkState::kConnecting, LinkState::kLoggingOn,
                                                    LinkState::kUp};
            // The state's value indexes kStates: 0 gives kDown, 2 gives kLoggingOn, 3 gives kUp.
            linkState_ = kStates[state];
            observer_.LinkStateChanged(linkState_);
        };
        server_ = std::make_unique<ChatServer>(io_, *this, *bridge_, options_.server);
        bridge_->AttachChat(server_->BridgeSide());
        // Needs server_ for its preference store, and must come before the keeper is built over
        // the configured bridge.
        ReadLinkSettings();
        keeper_ = std::make_unique<IrcLinkKeeper>(io_, *bridge_);
        server_->SetMetricsSource([this] { return PrometheusText(ReadMetrics(*server_, *bridge_)); });
        // exchange leaves options_.adminPass empty, so the host keeps no copy once the server has
        // it.
        server_->SetSetting("AdminPass", std::exchange(options_.adminPass, {}));
        server_->SetAdminPassFile(options_.adminPassFile);
        // Said before anyone listened: what a new server says first.
        for (const auto& line : server_->log().Lines()) observer_.LogLineAdded(line, LogLevel::kInfo);
        for (const auto& note : options_.startupNotes) server_->Log(note);
        // A failed start-up still leaves all three objects built, so Stop later closes the server
        // as usual.
        const bool ok = server_->StartUp();
        // Without startIrc the link stays down until an operator starts it.
        if (ok && options_.startIrc) keeper_->Begin();
        return ok;
    }

    // The link's values, as the preference store holds them now.
    void ReadLinkSettings() { bridge_->Configure(ReadIrcLinkSettings(server_->Preferences())); }

    // A reference: the observer must outlive the core's thread.
    OperatorObserver& observer_;
    CoreHostOptions options_;
    // The 1 is the concurrency hint: one thread runs this context.
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    // Built and used on the core's thread; destroyed after it has stopped.
    std::unique_ptr<IrcBridge> bridge_;
    std::unique_ptr<ChatServer> server_;
    std::unique_ptr<IrcLinkKeeper> keeper_;
    std::thread thread_;
    // Set by Stop on the caller's thread and read only by the destructor.
    bool abandoned_ = false;
    std::chrono::steady_clock::time_point startedAt_;
    // Written by the bridge's state callback and read by Status, both on the core's thread.
    LinkState linkState_ = LinkState::kDown;
};

// Only builds the Core; nothing runs until Start.
CoreHost::CoreHost(OperatorObserver& observer, CoreHostOptions options)
    : core_(std::make_unique<Core>(observer, std::move(options))) {}

// Defined here, where Core is complete, so Core's destructor can run.
CoreHost::~CoreHost() = default;

// The chat server, bridge and keeper are built on the core's thread only after this posts their
// start-up.
void CoreHost::Start(std::function<void(bool ok)> started) { core_->Start(std::move(started)); }

bool CoreHost::Stop(std::chrono::milliseconds limit) { return core_->Stop(limit); }

void CoreHost::Activate() {
    core_->OnServer([](ChatServer& server) { server.Activate(); });
}

void CoreHost::Deactivate() {
    core_->OnServer([](ChatServer& server) { server.Deactivate(); });
}

void CoreHost::ReloadSettings() { core_->ReloadSettings(); }

void CoreHost::SaveLog() {
    core_->OnServer([](ChatServer& server) { server.SaveLog(); });
}

// The server is handed the callback and decides when to call it.
void CoreHost::WriteFiles(Answer<bool> written) {
    core_->OnServer([written = std::move(written)](ChatServer& server) mutable { server.WriteFiles(std::move(written)); });
}

void CoreHost::CheckAdminPassword(std::string password, Answer<bool> right) {
    core_->Ask(std::move(right), [password = std::move(password)](ChatServer& server) {
        // The check reads the current AdminPass setting, which StartUp set from the options.
        return password == server.SettingValues().AdminPass;
    });
}

void CoreHost::SettingValues(Answer<Settings> values) {
    core_->Ask(std::move(values), [](ChatServer& server) { return server.SettingValues(); });
}

void CoreHost::SetSetting(std::string name, std::string value, Answer<bool> known) {
    core_->Ask(std::move(known), [name = std::move(name), value = std::move(value)](ChatServer& server) mutable {
        return server.SetSetting(name, std::move(value));
    });
}

void CoreHost::ApplyProperties(Answer<bool> done) {
    core_->OnServer([done = std::move(done)](ChatServer& server) mutable { server.ApplyProperties(std::move(done)); });
}

void CoreHost::RevertProperties(Answer<std::pair<bool, Settings>> done) {
    core_->Ask(std::move(done), [](ChatServer& server) {
        // The answer carries the settings as they stand after the attempt, whether or not it
        // reverted.
        const bool reverted = server.RevertProperties();
        return std::pair{reverted, server.SettingValues()};
    });
}

void CoreHost::SaveAnnouncement(Answer<bool> saved) {
    core_->OnServer([saved = std::move(saved)](ChatServer& server) mutable { server.SaveAnnouncement(std::move(saved)); });
}

void CoreHost::LoadAnnouncement(Answer<std::optional<std::string>> loaded) {
    core_->Ask(std::move(loaded), [](ChatServer& server) {
        // nullopt when loading fails; otherwise the Announcement setting the load left behind.
        return server.LoadAnnouncement() ? std::optional(server.SettingValues().Announcement) : std::nullopt;
    });
}

void CoreHost::AddBan(std::string entry, Answer<bool> written) {
    core_->OnServer([entry = std::move(entry), written = std::move(written)](ChatServer& server) mutable {
        server.AddBan(std::move(entry), std::move(written));
    });
}

void CoreHost::RemoveBan(std::size_t index, Answer<bool> written) {
    // The ban is named by its position in the list, not by its text.
    core_->OnServer([index, written = std::move(written)](ChatServer& server) mutable {
        server.RemoveBan(index, std::move(written));
    });
}

void CoreHost::OnlineUsers(Answer<std::vector<std::string>> nicks) {
    core_->Ask(std::move(nicks), [](ChatServer& server) { return server.OnlineUsers(); });
}

void CoreHost::RolesOf(std::string nick, Answer<std::optional<RoleFlags>> roles) {
    core_->Ask(std::move(roles), [nick = std::move(nick)](ChatServer& server) { return server.RolesOf(nick); });
}

void CoreHost::SetRole(std::string nick, Role role, bool on) {
    core_->OnServer([nick = std::move(nick), role, on](ChatServer& server) { server.SetRole(nick, role, on); });
}

void CoreHost::AdminKill(std::string nick, std::string reason) {
    core_->OnServer([nick = std::move(nick), reason = std::move(reason)](ChatServer& server) {
        server.AdminKill(nick, reason);
    });
}

void CoreHost::AddressesOf(std::string nick, Answer<std::vector<std::string>> addresses) {
    core_->Ask(std::move(addresses), [nick = std::move(nick)](ChatServer& server) { return server.AddressesOf(nick); });
}

void CoreHost::AdminBan(std::string nick) {
    core_->OnServer([nick = std::move(nick)](ChatServer& server) { server.AdminBan(nick); });
}

void CoreHost::RegisteredNicks(Answer<std::vector<std::string>> nicks) {
    core_->Ask(std::move(nicks), [](ChatServer& server) { return server.RegisteredNicks(); });
}

void CoreHost::RecordOf(std::string nick, Answer<std::optional<RecordView>> record) {
    core_->Ask(std::move(record), [nick = std::move(nick)](ChatServer& server) -> std::optional<RecordView> {
        // Without record roles the nick has no record and the answer is nullopt.
        const auto roles = server.RecordRolesOf(nick);
        if (!roles) return std::nullopt;
        return RecordView{*roles, server.SshKeyCount(nick)};
    });
}

void CoreHost::WriteRecord(std::string nick, std::string password, RoleFlags roles, Answer<bool> written) {
    core_->OnServer([nick = std::move(nick), password = std::move(password), roles,
                     written = std::move(written)](ChatServer& server) mutable {
        server.WriteRecord(std::move(nick), std::move(password), roles, std::move(written));
    });
}

void CoreHost::StartLink() { core_->StartLink(); }

void CoreHost::StopLink() { core_->StopLink(); }

void CoreHost::JoinLink() {
    // Like every OnLink call, this is skipped while no bridge exists.
    core_->OnLink([](IrcBridge& link) { link.Join(); });
}

void CoreHost::EnterLink(std::string raw, std::string toChannel) {
    core_->OnLink([raw = std::move(raw), toChannel = std::move(toChannel)](IrcBridge& link) {
        link.Enter(raw, toChannel);
    });
}

void CoreHost::LinkValues(Answer<IrcLinkSettings> values) {
    core_->OnLink([values = std::move(values)](IrcBridge& link) {
        // Answered only when the bridge exists and an answer was given.
        if (values) values(link.Settings());
    });
}

void CoreHost::SetLinkValue(std::string key, std::string value) {
    core_->SetLinkValue(std::move(key), std::move(value));
}

void CoreHost::Status(Answer<ServerStatus> status) { core_->Status(std::move(status)); }

void CoreHost::Ping(Done done) { core_->Ping(std::move(done)); }

void CoreHost::Note(std::string line) {
    // Lines go through the server's own log, as startup notes do.
    core_->OnServer([line = std::move(line)](ChatServer& server) { server.Log(line); });
}

void CoreHost::ListeningPort(Answer<unsigned short> port) {
    // The answer is whatever port the server reports at the moment this runs on the core's thread.
    core_->Ask(std::move(port), [](ChatServer& server) { return server.ListeningPort(); });
}

}  // namespace qm
