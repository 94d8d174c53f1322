#pragma once
// The operator boundary of a service behind its control socket: what the
// console attached to the service and quillmootctl use in place of a core
// of their own.
//
// It runs on a thread of its own: calls go out from any thread at once, and
// answers and events come back on the client's thread, in the order the
// service sent them. A call made while there is no connection is dropped
// (its answer never comes); a front end refreshes what it shows once the
// connection is back.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/streambuf.hpp>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "control/control_protocol.h"
#include "host/operator_boundary.h"

namespace qm::control {

// Why a connection could not be made.
struct ConnectFailure {
    enum class Kind {
        // Nothing listens at the path (no socket there, or a stale one).
        kNoServer,
        // Something listens but would not serve us: permission, or another
        // program or protocol version.
        kRefused,
    };
    Kind kind;
    std::string message;
};

class ControlClient final : public OperatorBoundary {
public:
    // Events reach `observer` on the client's thread. A refusal of a call
    // by the service reaches it as an operator error; the call's answer
    // never comes. `lost` is told on that thread when a connection that was
    // made ends from the other side.
    ControlClient(OperatorObserver& observer, std::function<void()> lost);
    ~ControlClient() override;
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Connects to the socket at `path` and waits there for the service's
    // greeting; `connected` is told, on the client's thread, nothing or why not.
    void Connect(std::filesystem::path path, std::function<void(std::optional<ConnectFailure>)> connected);
    // The same, waited for: for a caller that may wait (a command-line
    // tool, a program before its window opens), never the client's thread.
    std::optional<ConnectFailure> ConnectAndWait(std::filesystem::path path);
    // The service's events from now on; with `history`, first the newest
    // log lines it kept. `subscribed` runs once the history has come.
    void Subscribe(bool history, Done subscribed);

    // OperatorBoundary
    void Activate() override;
    void Deactivate() override;
    void ReloadSettings() override;
    void SaveLog() override;
    void WriteFiles(Answer<bool> written) override;
    void CheckAdminPassword(std::string password, Answer<bool> right) override;
    void SettingValues(Answer<Settings> values) override;
    void SetSetting(std::string name, std::string value, Answer<bool> known) override;
    void ApplyProperties(Answer<bool> done) override;
    void RevertProperties(Answer<std::pair<bool, Settings>> done) override;
    void SaveAnnouncement(Answer<bool> saved) override;
    void LoadAnnouncement(Answer<std::optional<std::string>> loaded) override;
    void AddBan(std::string entry, Answer<bool> written) override;
    void RemoveBan(std::size_t index, Answer<bool> written) override;
    void OnlineUsers(Answer<std::vector<std::string>> nicks) override;
    void RolesOf(std::string nick, Answer<std::optional<RoleFlags>> roles) override;
    void SetRole(std::string nick, Role role, bool on) override;
    void AdminKill(std::string nick, std::string reason) override;
    void AddressesOf(std::string nick, Answer<std::vector<std::string>> addresses) override;
    void AdminBan(std::string nick) override;
    void RegisteredNicks(Answer<std::vector<std::string>> nicks) override;
    void RecordOf(std::string nick, Answer<std::optional<RecordView>> record) override;
    void WriteRecord(std::string nick, std::string password, RoleFlags roles, Answer<bool> written) override;
    void StartLink() override;
    void StopLink() override;
    void JoinLink() override;
    void EnterLink(std::string raw, std::string toChannel) override;
    void LinkValues(Answer<IrcLinkSettings> values) override;
    void SetLinkValue(std::string key, std::string value) override;
    void Status(Answer<ServerStatus> status) override;
    void Ping(Done done) override;
    void Note(std::string line) override;

private:
    using Reply = std::function<void(const Json& result)>;

    // Sends the call `name` with `arguments`; `reply` gets the result.
    void Call(std::string name, Json arguments, Reply reply);
    void ReadGreeting(std::function<void(std::optional<ConnectFailure>)> connected);
    void Read();
    void Handle(const Json& message);
    void Event(const Json& message);
    void Write();
    void Lose();

    OperatorObserver& observer_;
    std::function<void()> lost_;
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::local::stream_protocol::socket socket_;
    boost::asio::streambuf input_;
    std::deque<std::string> output_;
    bool connected_ = false;
    // Counts the connections made, so that a handler of an earlier one knows it.
    std::uint64_t generation_ = 0;
    std::int64_t nextId_ = 1;
    struct Pending {
        std::string call;
        Reply reply;
    };
    std::map<std::int64_t, Pending> pending_;
    std::thread thread_;
};

}  // namespace qm::control
