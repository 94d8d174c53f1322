#pragma once
// Keeps the stores on disk: user.dat and mail.dat shortly after each change
// (a burst of changes written once), the log at the save interval and when
// it grows large, every file again after a failed write (waiting longer
// each time), and everything at the close. The writing itself happens on
// the writer's thread from copies taken here on the loop thread; what the
// writer reports comes back to the loop thread.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/file_writer.h"
#include "storage/mail_store.h"
#include "storage/owner_addresses.h"
#include "storage/preferences.h"
#include "storage/server_log.h"
#include "storage/settings.h"
#include "storage/user_database.h"

namespace qm {

struct SaveTimings {
    // user.dat and mail.dat follow a change within this time.
    std::chrono::milliseconds writeBehindDelay{100};
    // A failed save is tried again after this long, then after twice as
    // long each time, up to retryLimit.
    std::chrono::milliseconds retryDelay{1000};
    std::chrono::milliseconds retryLimit{60000};
    // Close waits at most this long for the files to be written.
    std::chrono::milliseconds closeLimit{20000};
};

class StoreSaver {
public:
    using ReportError = std::function<void(const std::string& message)>;

    // Writes into `dataDir`; failed writes are told to `reportError` on the loop thread.
    StoreSaver(boost::asio::io_context& io, std::filesystem::path dataDir, SaveTimings timings,
               UserDatabase& users, MailStore& mail, OwnerAddresses& owners, ServerLog& log,
               ReportError reportError);
    StoreSaver(const StoreSaver&) = delete;
    StoreSaver& operator=(const StoreSaver&) = delete;

    // user.dat and mail.dat were read: from now on they are written (never
    // over files whose contents were not loaded).
    void DatabasesLoaded() { databasesLoaded_ = true; }
    // The log, then user.dat and mail.dat, are written this often; 0 stops it.
    void SetSaveInterval(std::chrono::milliseconds interval);
    // The unsaved log lines now.
    void SaveLog() { SaveLog(nullptr); }
    // At each day change the day files older than `days` days are removed,
    // and the log says so; 0 keeps them all. A new value counts at once.
    void SetLogKeepDays(int days);
    // Runs `reply` once user.dat and mail.dat hold every change made so far.
    void WhenSaved(std::function<void()> reply);
    // Writes user.dat, mail.dat and the log now; `written` hears, on the
    // loop thread, whether all of them were written.
    void SaveAll(std::function<void(bool written)> written);
    // Told on the loop thread whether a round of writes succeeded.
    using Outcome = std::function<void(bool written)>;
    // Writes the data files from these copies in turn, stopping at the first
    // that fails (reported); `written` hears whether all were written.
    void WriteDataFiles(std::vector<FileText> texts, Outcome written);
    // Writes the preference store as it is now (a failure is reported; the
    // values in memory stand).
    void WritePreferences(const PreferenceStore& store);
    // Writes user.dat, mail.dat and the log, and waits for them (the process
    // may end next). False when one failed or the wait ran out.
    bool Close();
    // Files written, and writes that failed, since the start.
    std::size_t FilesWritten() const { return writer_.Written(); }
    std::size_t WriteFailures() const { return writer_.Failures(); }

private:
    void StartSaveTimer();
    void ScheduleDatabaseSave();
    void WriteInTurn(std::vector<FileText> texts, std::size_t next, Outcome written);
    // Hands snapshots of user.dat and mail.dat to the writer; the replies
    // waiting for them are sent once both are on disk.
    void SaveDatabases(Outcome outcome = nullptr);
    // Hands the unsaved log lines to the writer, then runs `next` on the
    // loop thread if they were written.
    void SaveLog(std::function<void()> next, Outcome outcome = nullptr);
    // The first save of a day removes the day files past their keeping.
    void RemoveOldLogsOnANewDay(const std::filesystem::path& todayFile);
    // Reports a failed write and tries everything again later.
    void SaveFailed(const std::string& error);
    // A writer's report, carried to the loop thread unless the saver is gone by then.
    FileWriter::Done OnLoop(std::function<void(const std::string& error)> then);

    boost::asio::io_context& io_;
    const std::filesystem::path dataDir_;
    const SaveTimings timings_;
    UserDatabase& users_;
    MailStore& mail_;
    OwnerAddresses& owners_;
    ServerLog& log_;
    const ReportError reportError_;
    boost::asio::steady_timer saveTimer_;
    boost::asio::steady_timer writeBehindTimer_;
    boost::asio::steady_timer retryTimer_;
    std::chrono::milliseconds saveInterval_{0};
    std::chrono::milliseconds retryDelay_;
    bool writeBehindArmed_ = false;
    bool retryArmed_ = false;
    bool databasesLoaded_ = false;
    int logKeepDays_ = 0;
    // The day file the last save wrote to.
    std::filesystem::path lastLogFile_;
    // Replies that wait for the next save of user.dat and mail.dat.
    std::vector<std::function<void()>> waitingReplies_;
    // Reports from the writer check it before they touch the saver.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last, so that it finishes its work before anything it reports to goes.
    FileWriter writer_;
};

}  // namespace qm
