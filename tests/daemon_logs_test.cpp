// quillmootd's log as an operator reads it: under systemd each line with
// its priority for the journal, and the day files kept only so long.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "chat_fixture.h"
#include "daemon_process.h"
#include "scratch_dir.h"
#include "storage/clock.h"
#include "storage/text_file.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DaemonLogs : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchDir("daemon-logs");
        WriteDefaultDataFiles(dir_);
        fs::create_directories(dir_ / "config" / "Quillmoot");
    }
    void TearDown() override {
        if (daemon_) {
            EXPECT_EQ(daemon_->Signal(SIGTERM), 0) << daemon_->Stderr();
        }
        if (!HasFailure()) fs::remove_all(dir_);
    }
    void Preferences(const std::string& text) { WriteFileAtomic(dir_ / "config" / "Quillmoot" / "preferences", text); }
    // The daemon with its standard output and error on one stream, as
    // systemd connects them to the journal; `journalStream` is what
    // JOURNAL_STREAM says ("self": that stream's own device and inode).
    void Start(const std::string& journalStream) {
        const fs::path wrapper = dir_ / "as-a-service.sh";
        const std::string value =
            journalStream == "self" ? "$(stat -L -c %d:%i /proc/$$/fd/1)" : "'" + journalStream + "'";
        WriteFileAtomic(wrapper, "#!/bin/sh\nexec 2>&1\nJOURNAL_STREAM=" + value + "\nexport JOURNAL_STREAM\nexec " +
                                     std::string(QM_DAEMON_PATH) + " \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        daemon_ = std::make_unique<Daemon>(dir_, std::vector<std::string>{"--listen", "127.0.0.1"},
                                           wrapper.c_str());
        ASSERT_TRUE(daemon_->WaitForOutput("Listening on port: ")) << daemon_->Stdout();
        const std::string& out = daemon_->Stdout();
        port_ = static_cast<unsigned short>(std::stoi(out.substr(out.find("Listening on port: ") + 19)));
    }
    fs::path dir_;
    std::unique_ptr<Daemon> daemon_;
    unsigned short port_ = 0;
};

// Each line's priority is the one the code that wrote it gave it: what a
// user types never raises it, whatever it says.
TEST_F(DaemonLogs, UnderSystemdEveryLineCarriesItsPriority) {
    Preferences("MaxConnectionsPerAddress=1\nMaxLinesPerSecond=fast\n");
    Start("self");
    TestClient first(port_);
    first.Login("amy");
    first.Send("WARNING!  Server exception occured: the link stays down until Start\r\n");
    TestClient second(port_);
    ASSERT_TRUE(daemon_->WaitForOutput("has too many connections already."));
    ASSERT_TRUE(daemon_->WaitForOutput("the link stays down until Start\n"));
    const std::string out = daemon_->Stdout();
    const auto priorityOf = [&](const std::string& text) {
        const auto found = out.find(text);
        return found == std::string::npos ? std::string("none") : out.substr(out.rfind('\n', found) + 1, 3);
    };
    // The texts stay as they are behind the priority.
    EXPECT_NE(out.find("<6>Loaded Quillmoot.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("<3>quillmootd: MaxLinesPerSecond=fast in "), std::string::npos) << out;
    EXPECT_EQ(priorityOf(" has too many connections already."), "<4>") << out;
    EXPECT_EQ(priorityOf("] Databases ready."), "<5>") << out;
    EXPECT_EQ(priorityOf("] <amy> WARNING!  Server exception occured: "), "<6>") << out;
    std::size_t at = 0;
    for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at);
        EXPECT_TRUE(line.starts_with("<3>") || line.starts_with("<4>") || line.starts_with("<5>") ||
                    line.starts_with("<6>"))
            << line;
    }
}

// The variable alone is inherited by whatever the service starts: only the
// stream it names gets priorities.
TEST_F(DaemonLogs, AJournalStreamThatIsAnotherFileChangesNothing) {
    Start("8:12345");
    const std::string out = daemon_->Stdout();
    EXPECT_TRUE(out.starts_with("Loaded Quillmoot.\n")) << out;
    EXPECT_EQ(out.find("<6>"), std::string::npos) << out;
}

TEST_F(DaemonLogs, OnlyTheLastLogKeepDaysDayFilesAreKept) {
    const auto now = std::chrono::system_clock::now();
    const auto dayFile = [&](int daysAgo) { return LogFileName(now - std::chrono::days(daysAgo)); };
    for (const int daysAgo : {1, 89, 90, 91, 400}) WriteFileAtomic(dir_ / dayFile(daysAgo), "old lines\r\n");
    for (const char* other : {"notes.log", "13-45-2026.log", "12-1-2026.log.bak"})
        WriteFileAtomic(dir_ / other, "not a day file\r\n");
    Preferences("LogKeepDays=90\n");
    Start("none");
    ASSERT_TRUE(daemon_->WaitForOutput("Removed 3 log files older than 90 days (LogKeepDays).")) << daemon_->Stdout();
    for (const int daysAgo : {1, 89}) EXPECT_TRUE(fs::exists(dir_ / dayFile(daysAgo))) << daysAgo;
    for (const int daysAgo : {90, 91, 400}) EXPECT_FALSE(fs::exists(dir_ / dayFile(daysAgo))) << daysAgo;
    for (const char* other : {"notes.log", "13-45-2026.log", "12-1-2026.log.bak", "user.dat"})
        EXPECT_TRUE(fs::exists(dir_ / other)) << other;
}

TEST_F(DaemonLogs, WithoutLogKeepDaysEveryDayFileStays) {
    const std::string old = LogFileName(std::chrono::system_clock::now() - std::chrono::days(4000));
    WriteFileAtomic(dir_ / old, "old lines\r\n");
    Start("none");
    EXPECT_EQ(daemon_->Signal(SIGTERM), 0);
    daemon_.reset();
    EXPECT_TRUE(fs::exists(dir_ / old));
}

}  // namespace
}  // namespace qm::test
