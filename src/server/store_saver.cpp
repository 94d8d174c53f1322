/*
 * Saves the user database, mail, owner addresses and the server log through writer_, with
 * completions run on the io_context. Saves start from a periodic timer (log, then databases), from
 * a write-behind timer armed on each user or mail change, and from a retry timer after a failure,
 * whose delay doubles up to retryLimit. Each write captures a copy of its text when issued, so
 * later changes wait for the next round. Callers of WhenSaved wait for a database round that
 * writes both users and mail. OnLoop drops completions that arrive after the saver is gone.
 */
#include "server/store_saver.h"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "storage/log_retention.h"
#include "storage/settings.h"
#include "storage/text_file.h"

namespace qm {

StoreSaver::StoreSaver(boost::asio::io_context& io, std::filesystem::path dataDir, SaveTimings timings,
                       UserDatabase& users, MailStore& mail, OwnerAddresses& owners, ServerLog& log,
                       ReportError reportError)
    : io_(io),
      dataDir_(std::move(dataDir)),
      timings_(timings),
      users_(users),
      mail_(mail),
      owners_(owners),
      log_(log),
      reportError_(std::move(reportError)),
      saveTimer_(io),
      writeBehindTimer_(io),
      retryTimer_(io),
      retryDelay_(timings.retryDelay) {
    // A busy log is written as it grows, not held until the next save;
    // while a save is failing, the retry writes it.
    log_.onUnsavedFull = [this] {
        // While a retry is armed, the retry writes the log, so a failing save is not retried on
        // every new line.
        if (!retryArmed_) SaveLog(nullptr);
    };
    users_.onChange = [this] { ScheduleDatabaseSave(); };
    mail_.onChange = [this] { ScheduleDatabaseSave(); };
}

void StoreSaver::SetSaveInterval(std::chrono::milliseconds interval) {
    saveInterval_ = interval;
    StartSaveTimer();
}

void StoreSaver::StartSaveTimer() {
    // Cancelling first lets a new interval replace the old wait; an interval of zero or less
    // leaves saving unscheduled.
    saveTimer_.cancel();
    if (saveInterval_.count() <= 0) return;
    saveTimer_.expires_after(saveInterval_);
    saveTimer_.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        // Databases are saved only after the log append succeeds, since `next` runs only on
        // success.
        SaveLog([this] { SaveDatabases(); });
        StartSaveTimer();
    });
}

bool StoreSaver::Close() {
    // Close saves at once, so a pending write-behind is dropped.
    writeBehindTimer_.cancel();
    writeBehindArmed_ = false;
    const std::size_t failedBefore = writer_.Failures();
    SaveDatabases();
    SaveLog(nullptr);
    // Success needs the writer to go idle within closeLimit and no failures counted since Close
    // began.
    return writer_.WaitUntilIdle(timings_.closeLimit) && writer_.Failures() == failedBefore;
}

void StoreSaver::SaveAll(std::function<void(bool written)> written) {
    // Both rounds answer; the second to answer tells whether both wrote.
    struct Tally {
        // One count per round: databases and log. If databases succeed and the log fails, the
        // second answer calls done(false).
        int left = 2;
        bool written = true;
        std::function<void(bool)> done;
    };
    auto tally = std::make_shared<Tally>(Tally{.done = std::move(written)});
    const Outcome count = [tally](bool ok) {
        tally->written = tally->written && ok;
        if (--tally->left == 0 && tally->done) tally->done(tally->written);
    };
    SaveDatabases(count);
    SaveLog(nullptr, count);
}

void StoreSaver::WriteDataFiles(std::vector<FileText> texts, Outcome written) {
    WriteInTurn(std::move(texts), 0, std::move(written));
}

void StoreSaver::WriteInTurn(std::vector<FileText> texts, std::size_t next, Outcome written) {
    // After the last file, or at once for an empty list, the caller hears success.
    if (next == texts.size()) {
        if (written) written(true);
        return;
    }
    const std::filesystem::path file = dataDir_ / texts[next].name;
    // The text is moved out before `texts` moves into the completion below, and the shared pointer
    // lets the producer be copied without copying the text.
    auto text = std::make_shared<const std::string>(std::move(texts[next].text));
    writer_.Replace(file, [text] { return *text; },
                    OnLoop([this, texts = std::move(texts), next, written = std::move(written)](
                               const std::string& error) mutable {
                        // The first failing file stops the chain: later files are not written and
                        // the caller gets false.
                        if (!error.empty()) {
                            reportError_(error);
                            if (written) written(false);
                            return;
                        }
                        WriteInTurn(std::move(texts), next + 1, std::move(written));
                    }));
}

void StoreSaver::WritePreferences(const PreferenceStore& store) {
    writer_.Replace(
        store.path(),
        [file = store.path(), text = store.Text()] {
            // The folder is made inside the write, just before the text is handed over.
            PreferenceStore::MakeFolderFor(file);
            return text;
        },
        OnLoop([this](const std::string& error) {
            if (!error.empty()) reportError_(error);
        }));
}

void StoreSaver::ScheduleDatabaseSave() {
    // Changes within writeBehindDelay of the first share one save.
    if (writeBehindArmed_) return;
    writeBehindArmed_ = true;
    writeBehindTimer_.expires_after(timings_.writeBehindDelay);
    writeBehindTimer_.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        writeBehindArmed_ = false;
        SaveDatabases();
    });
}

void StoreSaver::SaveDatabases(Outcome outcome) {
    // Until databasesLoaded_ is set nothing is written, though the outcome still reports success.
    if (!databasesLoaded_) {
        if (outcome) outcome(true);
        return;
    }
    // Failing either file fails the round; the replies wait for a round
    // that wrote both.
    auto failed = std::make_shared<bool>(false);
    // Only replies queued before this round wait on it; later ones wait for the next.
    auto replies = std::make_shared<std::vector<std::function<void()>>>(std::exchange(waitingReplies_, {}));
    writer_.Replace(
        dataDir_ / files::kUsers, [lines = users_.Lines()] { return JoinLines(lines); },
        OnLoop([this, failed](const std::string& error) {
            if (error.empty()) return;
            *failed = true;
            SaveFailed(error);
        }));
    // Written with the records whose owners it knows; it matters less than
    // they do, so a failure to write it is reported but fails no round.
    writer_.Replace(dataDir_ / files::kOwnerAddresses, [text = owners_.Text()] { return text; },
                    OnLoop([this](const std::string& error) {
                        if (!error.empty()) reportError_(error);
                    }));
    writer_.Replace(
        dataDir_ / files::kMail, [lines = mail_.Lines()] { return WriteRtfParagraphs(lines); },
        OnLoop([this, failed, replies, outcome = std::move(outcome)](const std::string& error) {
            // When the users write already failed and reported, a mail error is not reported
            // again.
            if (!error.empty() && !*failed) SaveFailed(error);
            if (outcome) outcome(error.empty() && !*failed);
            if (!error.empty() || *failed) {
                // Replies of a failed round go back ahead of newer ones, keeping their order.
                waitingReplies_.insert(waitingReplies_.begin(), replies->begin(), replies->end());
                return;
            }
            // A round that wrote both resets the retry delay, unless a retry is still pending.
            if (!retryArmed_) retryDelay_ = timings_.retryDelay;
            for (auto& reply : *replies) reply();
        }));
}

void StoreSaver::SaveLog(std::function<void()> next, Outcome outcome) {
    // The bytes taken here are handed back to the log on failure, so nothing is lost.
    auto bytes = std::make_shared<std::string>(log_.TakeUnsaved());
    const std::filesystem::path today = log_.FileNameNow();
    RemoveOldLogsOnANewDay(today);
    writer_.Append(dataDir_ / today, *bytes,
                   OnLoop([this, bytes, next = std::move(next), outcome = std::move(outcome)](const std::string& error) {
                       if (outcome) outcome(error.empty());
                       if (!error.empty()) {
                           log_.ReturnUnsaved(std::move(*bytes));
                           SaveFailed(error);
                           return;
                       }
                       if (next) next();
                   }));
}

void StoreSaver::SetLogKeepDays(int days) {
    if (days == logKeepDays_) return;
    logKeepDays_ = days;
    // As if the day had just begun.
    lastLogFile_.clear();
    RemoveOldLogsOnANewDay(log_.FileNameNow());
}

void StoreSaver::RemoveOldLogsOnANewDay(const std::filesystem::path& todayFile) {
    // Old logs are removed once for each new log file name.
    if (todayFile == lastLogFile_) return;
    lastLogFile_ = todayFile;
    // Zero or fewer days keeps every log.
    if (logKeepDays_ <= 0) return;
    auto removed = std::make_shared<std::size_t>(0);
    writer_.Task(
        [removed, dir = dataDir_, today = todayFile.string(), days = logKeepDays_] {
            *removed = RemoveOldLogFiles(dir, today, days);
            return std::string();
        },
        OnLoop([this, removed, days = logKeepDays_](const std::string&) {
            if (*removed == 0) return;
            // For one file kept seven days: "Removed 1 log file older than 7 days (LogKeepDays)."
            log_.Add(fmt::format("Removed {} log file{} older than {} day{} (LogKeepDays).", *removed,
                                 *removed == 1 ? "" : "s", days, days == 1 ? "" : "s"), LogLevel::kNotice);
        }));
}

void StoreSaver::WhenSaved(std::function<void()> reply) {
    // The reply runs after the next database round that writes both files.
    waitingReplies_.push_back(std::move(reply));
    ScheduleDatabaseSave();
}

void StoreSaver::SaveFailed(const std::string& error) {
    reportError_(error);
    // One retry at a time; failures while it is armed are reported only.
    if (retryArmed_) return;
    retryArmed_ = true;
    retryTimer_.expires_after(retryDelay_);
    // The wait uses the current delay before doubling: with 1 s and a 8 s limit the waits run 1,
    // 2, 4, 8, 8 seconds.
    retryDelay_ = std::min(retryDelay_ * 2, timings_.retryLimit);
    retryTimer_.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        retryArmed_ = false;
        SaveLog([this] { SaveDatabases(); });
    });
}

FileWriter::Done StoreSaver::OnLoop(std::function<void(const std::string& error)> then) {
    // The weak pointer to alive_ lets a completion posted after the saver is destroyed do nothing.
    return [&io = io_, alive = std::weak_ptr<int>(alive_), then = std::move(then)](const std::string& error) {
        boost::asio::post(io, [alive, then, error] {
            if (alive.lock()) then(error);
        });
    };
}

}  // namespace qm
