#pragma once
// The core host: the core running in this process. It owns the core's
// io_context and the thread that runs it, builds the chat server and the
// IRC link on that thread, and carries every operator call onto it; answers
// and events come back on that thread. Nothing here makes the caller wait
// for the core, except start-up's result for a caller that asks for it and a
// bounded wait for the files to be written at the end.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/data_directory_lock.h"
#include "host/operator_boundary.h"
#include "server/chat_server_options.h"

namespace qm {

struct CoreHostOptions {
    ChatServerOptions server;
    // Goes into the settings before start-up, and nowhere else.
    std::string adminPass;
    // The file it was read from, if any: while it is in force the console
    // shows the password as the file's rather than as typed.
    std::string adminPassFile;
    // Start the IRC link at start-up and keep it up.
    bool startIrc = false;
    // Lines for the server log before start-up (what the front end did first).
    std::vector<std::string> startupNotes;
    // Held as long as the core: no other server works on its data directory.
    std::shared_ptr<DataDirectoryLock> dataLock;
};

class CoreHost final : public OperatorBoundary {
public:
    // Events reach `observer` on the core's thread.
    CoreHost(OperatorObserver& observer, CoreHostOptions options);
    // Stops the core's thread (without writing the files: Stop does that).
    ~CoreHost() override;
    CoreHost(const CoreHost&) = delete;
    CoreHost& operator=(const CoreHost&) = delete;

    // Starts the core's thread and runs start-up there; `started` is told,
    // on that thread, whether every step succeeded.
    void Start(std::function<void(bool ok)> started);
    // Writes user.dat, mail.dat and the log, then stops the core's thread.
    // Waits at most `limit` for the files; returns whether all were written
    // in time. A core that did not finish in time is left to the process's end.
    bool Stop(std::chrono::milliseconds limit);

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

    // The port the telnet way listens on (0 while it does not).
    void ListeningPort(Answer<unsigned short> port);

private:
    class Core;
    std::unique_ptr<Core> core_;
};

}  // namespace qm
