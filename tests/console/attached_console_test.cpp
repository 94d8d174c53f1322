// The console attached to quillmootd through its control socket, as
// `quillmoot --connect` runs it: the service's log, Lock and Unlock on the
// service's password, a lost connection and its return, and an Exit that
// leaves the service running.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

#include "app/attached_service.h"
#include "chat_fixture.h"
#include "daemon_process.h"
#include "gui_wait.h"
#include "scratch_dir.h"
#include "storage/text_file.h"

namespace qm::test {
namespace {

class AttachedConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchDir("attached");
        WriteDefaultDataFiles(dir_);
        socket_ = SocketPath("control");
        StartService();
    }
    void TearDown() override {
        if (daemon_) {
            EXPECT_EQ(daemon_->Signal(SIGTERM), 0) << daemon_->Stderr();
        }
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }
    void StartService() {
        daemon_ = std::make_unique<Daemon>(dir_, std::vector<std::string>{"--control", socket_.string(), "--listen",
                                                                          "127.0.0.1"});
        // "Listening on port: N", as the port 0 of the test files is told.
        ASSERT_TRUE(daemon_->WaitForOutput("Listening on port: ")) << daemon_->Stderr();
        const std::string& out = daemon_->Stdout();
        const auto at = out.find("Listening on port: ");
        ASSERT_NE(at, std::string::npos) << out;
        port_ = static_cast<unsigned short>(std::stoi(out.substr(at + 19)));
    }
    void StopService() {
        EXPECT_EQ(daemon_->Signal(SIGTERM), 0) << daemon_->Stderr();
        daemon_.reset();
    }

    static QString LogText(console::ConsoleWindows& windows) {
        return windows.main.findChild<QPlainTextEdit*>("log")->toPlainText();
    }
    static QAction* FileAction(console::ConsoleWindows& windows, const QString& text) {
        for (QAction* action : windows.main.findChildren<QAction*>())
            if (action->text() == text) return action;
        return nullptr;
    }
    static QLabel* LostBar(console::ConsoleWindows& windows) {
        return windows.main.findChild<QLabel*>("connectionLost");
    }

    std::filesystem::path dir_, socket_;
    std::unique_ptr<Daemon> daemon_;
    unsigned short port_ = 0;
};

TEST_F(AttachedConsoleTest, FollowsTheServiceAcrossALostConnectionAndLeavesItRunning) {
    console::CoreEvents events;
    AttachedService service(socket_, events);
    ASSERT_FALSE(service.ConnectNow());
    console::ConsoleWindows windows(service.Service(), events, QString::fromStdString((dir_ / "console.conf").string()));
    windows.main.show();
    service.Serve(windows);

    // The service's log from its first line on, and its state.
    ASSERT_TRUE(WaitForGui([&] { return LogText(windows).contains("Control connection 1 opened."); }))
        << LogText(windows).toStdString();
    EXPECT_TRUE(LogText(windows).startsWith("Loaded Quillmoot.\n"));
    EXPECT_TRUE(WaitForGui([&] { return FileAction(windows, "&Deactivate")->isEnabled(); }));
    EXPECT_FALSE(FileAction(windows, "&Activate")->isEnabled());
    EXPECT_FALSE(LostBar(windows)->isVisible());

    // Lock and Unlock, on the service's administrator password.
    service.Service().SetSetting("AdminPass", "Sesame", nullptr);
    FileAction(windows, "&Lock")->trigger();
    ASSERT_TRUE(WaitForGui([&] { return windows.main.IsLocked(); }));
    auto* password = windows.main.findChild<QLineEdit*>("password");
    QTest::keyClicks(password, "Sesame");
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(WaitForGui([&] { return !windows.main.IsLocked(); }));

    TestClient amy(port_);
    amy.Login("amy");
    windows.admin.show();
    EXPECT_TRUE(WaitForGui([&] { return windows.admin.List()->count() == 1; }));

    // The service goes: the bar says so, and the console tries again.
    StopService();
    ASSERT_TRUE(WaitForGui([&] { return LostBar(windows)->isVisible(); }));
    EXPECT_EQ(LostBar(windows)->text(), "Connection to the server lost; reconnecting...");
    windows.main.grab().save(QString::fromStdString((dir_ / "connection-lost.png").string()));

    // It comes back: the bar goes, the log is the new service's, and the
    // open window shows what the service holds now.
    StartService();
    ASSERT_TRUE(WaitForGui([&] { return !LostBar(windows)->isVisible(); }));
    EXPECT_TRUE(WaitForGui([&] { return LogText(windows).contains("Control connection 1 opened."); }));
    EXPECT_FALSE(LogText(windows).contains("amy")) << LogText(windows).toStdString();
    EXPECT_TRUE(WaitForGui([&] { return windows.admin.List()->count() == 0; }));
    TestClient bob(port_);
    bob.Login("bob");
    EXPECT_TRUE(WaitForGui([&] { return windows.admin.List()->count() == 1; }));
    EXPECT_EQ(windows.admin.List()->item(0)->text(), "bob");

    // Exit closes the console and nothing else.
    bool closed = false;
    QObject::connect(&windows.main, &console::MainWindow::closed, [&] { closed = true; });
    windows.main.close();
    EXPECT_TRUE(closed);
    TestClient carol(port_);
    carol.ExpectBanner("Hello there.\r\n");
}

}  // namespace
}  // namespace qm::test
