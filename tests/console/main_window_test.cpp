// The main window, driven through its real widgets against a real core.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextBlock>
#include <filesystem>
#include <thread>

#include "console/log_view.h"
#include "console/main_window.h"
#include "console/star_field.h"
#include "console_core.h"
#include "gui_wait.h"
#include "storage/settings.h"

namespace qm::test {

using console::MainWindow;

namespace {

// Tests the console's main window as a Qt Test object. Each test opens a fresh ConsoleCore and
// MainWindow and drives the menus, the lock screen, the message boxes and the tray menu through
// real widgets. cleanup closes any leftover boxes and destroys the window before the core. Open
// shows the window, starts the core, sets Icon and waits for the ready line, so every test begins
// with a listening server. Settle pings the core and waits on the GUI thread for the answer, so
// replies to earlier requests have been handled before a check.
QStringList Texts(const QList<QAction*>& actions) {
    QStringList texts;
    // Separators have no text, so skipping them keeps the expected lists to named entries.
    for (const QAction* action : actions)
        if (!action->isSeparator()) texts << action->text();
    return texts;
}

// The match is exact and includes the & mnemonic; the result is null when no action has that text.
QAction* FindAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// The message boxes the window has open.
QList<QMessageBox*> OpenMessageBoxes() {
    QList<QMessageBox*> boxes;
    // Message boxes are top-level widgets, so all of those are searched. Only visible boxes count,
    // so a closed box that still exists is not reported.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) boxes << box;
    return boxes;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private:
    void Open(const std::string& adminPass = "", bool icon = false) {
        // The window is built from the core's host and events and shown before the core starts, so
        // it receives the core's output from start-up on; the first test checks the log's very
        // first line.
        core_ = std::make_unique<ConsoleCore>(adminPass);
        window_ = std::make_unique<MainWindow>(*core_->host, core_->events);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QVERIFY(core_->Start());
        // Icon is set to 1 or 0 and settled before the log wait; the minimising test depends on
        // it.
        core_->host->SetSetting("Icon", icon ? "1" : "0", nullptr);
        Settled(*core_->host);
        // QTRY_VERIFY keeps the event loop running and polls until the line appears or Qt Test's
        // timeout passes.
        QTRY_VERIFY(LogText().contains("Databases ready."));
    }
    QMenu* Menu(const QString& title) const {
        // Matches the menu bar titles exactly; null when no title matches.
        for (QAction* action : window_->menuBar()->actions())
            if (action->text() == title) return action->menu();
        return nullptr;
    }
    QAction* FileAction(const QString& text) const { return FindAction(Menu("&File"), text); }
    console::LogView* Log() const { return window_->findChild<console::LogView*>("log"); }
    QString LogText() const { return Log()->toPlainText(); }
    QLineEdit* Password() const { return window_->findChild<QLineEdit*>("password"); }
    QPushButton* UnlockButton() const { return window_->findChild<QPushButton*>("unlock"); }
    QLabel* WrongPassword() const { return window_->findChild<QLabel*>("wrongPassword"); }
    std::size_t ConnectionCount() const {
        // Blocks on the core's Status answer and keeps only the connection count.
        return Await<ServerStatus>([&](auto answer) { core_->host->Status(answer); }).connections;
    }
    console::StarField* Stars() const { return window_->findChild<console::StarField*>(); }
    bool ShowsConsole() const { return window_->menuBar()->isVisible() && Log()->isVisible(); }
    bool ShowsLock() const {
        // The lock screen counts as shown only when the console is hidden, the password field and
        // Unlock are visible and the stars are animating.
        return !window_->menuBar()->isVisible() && !Log()->isVisible() && Password()->isVisible() &&
               UnlockButton()->isVisible() && Stars()->IsAnimating();
    }
    // File, Lock; the window asks the core for the password first.
    void LockNow() {
        FileAction("&Lock")->trigger();
        QTRY_VERIFY(ShowsLock());
    }
    // Lets the answers to what the window asked the core so far arrive.
    void Settle() { QVERIFY(SettleWithCore(*core_->host)); }
    // Opens the File menu and clicks `item`, with the mouse as the operator would.
    void ChooseFromFileMenu(QAction* item) {
        QMenu* file = Menu("&File");
        QMenuBar* bar = window_->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
        // The popup opens asynchronously, and clicking before it is visible would miss the item.
        QTRY_VERIFY(file->isVisible());
        QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(item).center());
        QTRY_VERIFY(!file->isVisible());
    }

    std::unique_ptr<ConsoleCore> core_;
    std::unique_ptr<MainWindow> window_;

private slots:
    void cleanup() {
        // Boxes are closed first. The window goes before the core because it was built on the
        // core's host and events.
        for (QMessageBox* box : OpenMessageBoxes()) box->close();
        window_.reset();
        core_.reset();
    }

    void showsTheLogFromItsFirstLineOnAndItsMenus() {
        Open();
        QCOMPARE(window_->windowTitle(), QString("Quillmoot v1.0"));
        QCOMPARE(Log()->document()->firstBlock().text(), QString("Loaded Quillmoot."));
        QVERIFY(Log()->isReadOnly());
        QVERIFY(LogText().contains("Waiting for connections..."));

        // Separators are ignored, so only the titles and their order are compared.
        QCOMPARE(Texts(window_->menuBar()->actions()), (QStringList{"&File", "&Configure", "&Help"}));
        QCOMPARE(Texts(Menu("&Help")->actions()), (QStringList{"&About"}));
        QCOMPARE(Texts(Menu("&File")->actions()),
                 (QStringList{"&Activate", "&Deactivate", "&Reload Settings", "&Lock", "&Save Log", "E&xit"}));
        const auto& configure = window_->configureActions();
        // These must be the same action objects, in this order, so the tray menu below can be
        // compared by pointer.
        QCOMPARE(Menu("&Configure")->actions(),
                 (QList<QAction*>{configure.properties, configure.announcements, configure.bans,
                                  configure.administration, configure.ircLink, configure.userData}));
        QCOMPARE(Texts(Menu("&Configure")->actions()), (QStringList{"&Properties", "&Announcements", "&Bans",
                                                                    "A&dministration", "&IRC Link", "&User Data"}));
        // The quick menu shares the menus' actions.
        const QMenu* quick = window_->findChild<QSystemTrayIcon*>()->contextMenu();
        // Comparing pointers rather than texts shows the tray menu reuses the menus' actions, so
        // enabling or disabling one changes both.
        QCOMPARE(quick->actions(), (QList<QAction*>{configure.properties, FileAction("&Activate"),
                                                    FileAction("&Deactivate"), configure.userData, configure.bans,
                                                    configure.administration, configure.ircLink, FileAction("&Lock")}));
    }

    void laterLinesArriveAsTheCoreLogsThem() {
        Open();
        const unsigned short port = core_->ListeningPort();
        // Greeting opens and closes a raw connection, and the core logs it with the client's
        // address.
        QCOMPARE(Greeting(port), kGreeting);
        QTRY_VERIFY(LogText().contains("Client connecting: 127.0.0.1"));
    }

    void deactivateAndActivateFollowListening() {
        Open();
        QAction* activate = FileAction("&Activate");
        QAction* deactivate = FileAction("&Deactivate");
        // While the server listens, only Deactivate is enabled.
        QVERIFY(!activate->isEnabled());
        QVERIFY(deactivate->isEnabled());
        const unsigned short before = core_->ListeningPort();
        QCOMPARE(Greeting(before), kGreeting);

        ChooseFromFileMenu(deactivate);
        // A failed QTRY inside a helper returns only from the helper, so the test has to stop
        // itself here.
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY(activate->isEnabled());
        QVERIFY(!deactivate->isEnabled());
        // With nothing listening, the port reads 0 and the old port sends nothing, so Greeting is
        // empty.
        QCOMPARE(core_->ListeningPort(), 0);
        QCOMPARE(Greeting(before), std::string());

        ChooseFromFileMenu(activate);
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY(deactivate->isEnabled());
        QVERIFY(!activate->isEnabled());
        // The port is asked for again, since the new listener may have a different one.
        QCOMPARE(Greeting(core_->ListeningPort()), kGreeting);
        QTRY_VERIFY(LogText().contains("Server activated."));
    }

    void lockWithoutAPasswordAsksForOneAndStaysUnlocked() {
        Open();
        // Open was given no admin pass, so Lock warns instead of locking.
        FileAction("&Lock")->trigger();
        QTRY_COMPARE(OpenMessageBoxes().size(), 1);
        QMessageBox* box = OpenMessageBoxes().front();
        QCOMPARE(box->windowTitle(), QString("Set a password"));
        QCOMPARE(box->text(),
                 QString("Please set an admin password first (even if you don't enable remote administration)"));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        QVERIFY(ShowsConsole());
        QVERIFY(!window_->IsLocked());
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_VERIFY(OpenMessageBoxes().isEmpty());
        QVERIFY(ShowsConsole());
    }

    void unlockTakesExactlyThePassword_data() {
        // Each row is a near miss of "Sesame": other case, one letter fewer, one more, or nothing.
        QTest::addColumn<QString>("wrong");
        QTest::newRow("other letter case") << "sesame";
        QTest::newRow("shorter") << "Sesam";
        QTest::newRow("longer") << "Sesame!";
        QTest::newRow("empty") << "";
    }
    void unlockTakesExactlyThePassword() {
        QFETCH(QString, wrong);
        Open("Sesame");
        LockNow();
        QVERIFY(window_->IsLocked());

        QVERIFY(!Password()->accessibleName().isEmpty());
        QVERIFY(!WrongPassword()->isVisible());
        QTest::keyClicks(Password(), wrong);
        // Each typed character shows as one '!', so "Sesam" displays as five of them.
        QCOMPARE(Password()->displayText(), QString(wrong.size(), '!'));
        QTest::mouseClick(UnlockButton(), Qt::LeftButton);
        // The password check is answered by the core; Settle waits for that answer before the lock
        // is checked.
        Settle();
        QVERIFY(ShowsLock());
        // A wrong attempt clears the field.
        QCOMPARE(Password()->text(), QString());
        // Said under the field, without a box to dismiss.
        QVERIFY(WrongPassword()->isVisible());
        QCOMPARE(WrongPassword()->text(), QString("Wrong password."));
        QVERIFY(OpenMessageBoxes().isEmpty());

        QTest::keyClicks(Password(), "Sesame");
        QCOMPARE(Password()->displayText(), QString("!!!!!!"));
        // Return unlocks just as the Unlock button does.
        QTest::keyClick(Password(), Qt::Key_Return);
        QTRY_VERIFY(ShowsConsole());
        QVERIFY(!window_->IsLocked());
        QVERIFY(!Stars()->IsAnimating());
        QCOMPARE(Password()->text(), QString());
        // Locked again later: no word left over from before.
        LockNow();
        QVERIFY(!WrongPassword()->isVisible());
    }

    void lockHidesEveryMenuAndUnlockBringsThemBack() {
        Open("Sesame");
        LockNow();
        // Every menu bar action is hidden while locked, not only the bar.
        for (QAction* menu : window_->menuBar()->actions()) QVERIFY2(!menu->isVisible(), qPrintable(menu->text()));
        QTest::keyClicks(Password(), "Sesame");
        QTest::keyClick(Password(), Qt::Key_Return);
        QTRY_VERIFY(ShowsConsole());
        for (QAction* menu : window_->menuBar()->actions()) QVERIFY2(menu->isVisible(), qPrintable(menu->text()));
    }

    void aboutSaysTheVersionAndWhereTheFilesAre() {
        Open();
        // About is the only item in the Help menu.
        Menu("&Help")->actions().front()->trigger();
        QTRY_COMPARE(OpenMessageBoxes().size(), 1);
        QMessageBox* box = OpenMessageBoxes().front();
        QCOMPARE(box->windowTitle(), QString("About Quillmoot"));
        const QString text = box->text();
        QVERIFY2(text.contains("Quillmoot " QM_VERSION), qPrintable(text));
        QVERIFY2(text.contains("MIT"), qPrintable(text));
        // The text must name both the data directory and the full preferences path.
        QVERIFY2(text.contains(core_->dir.path()), qPrintable(text));
        QVERIFY2(text.contains(QString::fromStdString(core_->DataFile("preferences").string())), qPrintable(text));
    }

    void aPasswordChangedWhileLockedIsTheOneThatUnlocks() {
        Open("Sesame");
        LockNow();
        // The password is changed in the core while the lock screen shows. The next attempt is
        // checked against the core's current value, so the old password fails.
        core_->host->SetSetting("AdminPass", "Open up", nullptr);
        Settled(*core_->host);
        QTest::keyClicks(Password(), "Sesame");
        QTest::mouseClick(UnlockButton(), Qt::LeftButton);
        Settle();
        QVERIFY(ShowsLock());
        QTest::keyClicks(Password(), "Open up");
        QTest::mouseClick(UnlockButton(), Qt::LeftButton);
        QTRY_VERIFY(ShowsConsole());
    }

    void theQuickMenuStaysWhileLocked() {
        Open("Sesame");
        LockNow();
        const QMenu* quick = window_->findChild<QSystemTrayIcon*>()->contextMenu();
        for (const QAction* action : quick->actions()) {
            QVERIFY2(action->isVisible(), qPrintable(action->text()));
            // All tray actions stay visible while locked; only Activate is disabled, because the
            // server is already listening.
            QCOMPARE(action->isEnabled(), action != FileAction("&Activate"));
        }
    }

    void theLogGoesOnWhileLocked() {
        Open("Sesame");
        LockNow();
        // Connections are still logged while the log is hidden.
        QCOMPARE(Greeting(core_->ListeningPort()), kGreeting);
        QTRY_VERIFY(LogText().contains("Client connecting: 127.0.0.1"));
    }

    void closingWhileLockedWritesTheDatabasesAndStaysOpen_data() {
        QTest::addColumn<bool>("byExit");
        QTest::newRow("the window's close") << false;
        QTest::newRow("File, Exit") << true;
    }
    void closingWhileLockedWritesTheDatabasesAndStaysOpen() {
        QFETCH(bool, byExit);
        Open("Sesame");
        QAction* exit = FileAction("E&xit");
        QSignalSpy closed(window_.get(), &MainWindow::closed);
        // The two database files are removed so the test can see that closing writes them again.
        std::filesystem::remove(core_->DataFile(files::kUsers));
        std::filesystem::remove(core_->DataFile(files::kMail));
        LockNow();
        if (byExit)
            exit->trigger();
        else
            QVERIFY(!window_->close());
        // The files are written asynchronously, so their existence is polled.
        QTRY_VERIFY(std::filesystem::exists(core_->DataFile(files::kUsers)));
        QTRY_VERIFY(std::filesystem::exists(core_->DataFile(files::kMail)));
        QVERIFY(window_->isVisible());
        QVERIFY(ShowsLock());
        // The refused close never emitted closed.
        QCOMPARE(closed.count(), 0);
    }

    void exitWithNobodyConnectedClosesTheWindow() {
        Open("Sesame");
        QSignalSpy closed(window_.get(), &MainWindow::closed);
        // With nobody connected, Exit closes without asking, and closed fires once.
        FileAction("E&xit")->trigger();
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!window_->isVisible());
        QVERIFY(OpenMessageBoxes().isEmpty());
    }

    // Closing stops the server: with users on it, the window asks first.
    void closingWithUsersConnectedAsksFirst_data() {
        QTest::addColumn<int>("users");
        QTest::addColumn<QString>("question");
        QTest::newRow("one") << 1 << "1 user is connected. Stop the server and exit?";
        QTest::newRow("three") << 3 << "3 users are connected. Stop the server and exit?";
    }
    void closingWithUsersConnectedAsksFirst() {
        QFETCH(int, users);
        QFETCH(QString, question);
        Open();
        std::vector<std::unique_ptr<Connection>> connections;
        // The vector keeps every socket open for the whole test; each Connection asks for the
        // current port.
        for (int i = 0; i < users; ++i) connections.push_back(std::make_unique<Connection>(core_->ListeningPort()));
        // The core counts accepted connections asynchronously, so the count is polled.
        QTRY_COMPARE(ConnectionCount(), static_cast<std::size_t>(users));
        QSignalSpy closed(window_.get(), &MainWindow::closed);

        // No, and also Enter, which means No: the window stays, the server runs.
        for (const bool byEnter : {false, true}) {
            QVERIFY(!window_->close());
            QTRY_COMPARE(OpenMessageBoxes().size(), 1);
            QMessageBox* box = OpenMessageBoxes().front();
            QCOMPARE(box->text(), question);
            // No is the default button, which is why Return answers No.
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            if (byEnter)
                QTest::keyClick(box, Qt::Key_Return);
            else
                QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
            QTRY_VERIFY(OpenMessageBoxes().isEmpty());
            QVERIFY(window_->isVisible());
            QCOMPARE(closed.count(), 0);
            // Answering No leaves every connection in place.
            QCOMPARE(ConnectionCount(), static_cast<std::size_t>(users));
        }

        FileAction("E&xit")->trigger();
        QTRY_COMPARE(OpenMessageBoxes().size(), 1);
        // Exit asks the same question, and Yes closes the window.
        QTest::mouseClick(OpenMessageBoxes().front()->button(QMessageBox::Yes), Qt::LeftButton);
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!window_->isVisible());
    }

    // On a service elsewhere closing the console leaves the service running:
    // nothing to ask.
    void closingAConsoleThatDoesNotOwnTheServerAsksNothing() {
        Open();
        window_->SetOwnsServer(false);
        const Connection user(core_->ListeningPort());
        QTRY_COMPARE(ConnectionCount(), std::size_t{1});
        QSignalSpy closed(window_.get(), &MainWindow::closed);
        window_->close();
        // closed has already fired when close() returns, so no polling is needed.
        QCOMPARE(closed.count(), 1);
        QVERIFY(OpenMessageBoxes().isEmpty());
    }

    void anOperatorErrorIsShown() {
        Open();
        // Removing the help file makes Reload Settings fail, and the error reaches the window as a
        // Critical box naming the file's full path.
        std::filesystem::remove(core_->DataFile(files::kHelp));
        FileAction("&Reload Settings")->trigger();
        QTRY_COMPARE(OpenMessageBoxes().size(), 1);
        QMessageBox* box = OpenMessageBoxes().front();
        QCOMPARE(box->text(), QString("Cannot open file ") +
                                  QString::fromStdString(core_->DataFile(files::kHelp).string()));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        // The box does not hold the core's events up.
        QCOMPARE(Greeting(core_->ListeningPort()), kGreeting);
        QTRY_VERIFY(LogText().contains("Client connecting: 127.0.0.1"));
    }

    void minimising_data() {
        QTest::addColumn<bool>("icon");
        QTest::newRow("icon to tray off") << false;
        QTest::newRow("icon to tray on") << true;
    }
    void minimising() {
        QFETCH(bool, icon);
        Open("", icon);
        auto* tray = window_->findChild<QSystemTrayIcon*>();
        const QString note = "No system tray here; the window minimises normally.";
        // The window goes to the tray only when Icon is on and the platform has a tray; otherwise
        // it minimises and stays visible.
        const bool toTray = icon && QSystemTrayIcon::isSystemTrayAvailable();
        // Two rounds check that a restored window can be minimised again.
        for (int round = 0; round < 2; ++round) {
            window_->showMinimized();
            // The window asks the core for the preference first.
            Settle();
            QTRY_COMPARE(window_->isVisible(), !toTray);
            QCOMPARE(tray->isVisible(), toTray);
            // A double-click on the tray icon restores from the tray; without the tray, showNormal
            // restores the window.
            if (toTray) emit tray->activated(QSystemTrayIcon::DoubleClick);
            else window_->showNormal();
            QTRY_VERIFY(window_->isVisible());
            QVERIFY(!tray->isVisible());
        }
        // Where there is no tray, the log says so once. A line logged after
        // the minimising shows only once everything before it has.
        Settle();
        // The line is raised on the events object as the core would raise it, so it is queued
        // behind everything before it.
        core_->events.LogLineAdded("after minimising", LogLevel::kInfo);
        QTRY_VERIFY(LogText().contains("after minimising"));
        // The note appears once only when the tray was wanted but is unavailable, and never when
        // Icon is off or the tray works, even after two rounds.
        QCOMPARE(LogText().count(note), icon && !toTray ? 1 : 0);
    }

    void manyLinesArriveAndTheViewStaysBounded() {
        Open();
        // As the core raises them: from another thread, faster than the eye.
        const int lines = MainWindow::kLogLines * 2;
        std::thread core([&] {
            for (int i = 0; i < lines; ++i) core_->events.LogLineAdded("line " + std::to_string(i), LogLevel::kInfo);
        });
        // Joining first means every line is queued before the wait starts.
        core.join();
        const QString last = QString("line %1").arg(lines - 1);
        QTRY_COMPARE(Log()->document()->lastBlock().text(), last);
        QCOMPARE(Log()->document()->blockCount(), MainWindow::kLogLines);
        QCOMPARE(Log()->document()->firstBlock().text(), QString("line %1").arg(lines - MainWindow::kLogLines));
    }
};

}  // namespace qm::test

// QTEST_MAIN creates the application and runs each private slot as a test, with cleanup after each
// one; the moc output is included because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(qm::test::MainWindowTest)
#include "main_window_test.moc"
