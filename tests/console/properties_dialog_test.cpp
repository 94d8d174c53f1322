// The Properties dialog through its widgets: live fields, Okay, Cancel, the
// remote administration box.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "storage/text_file.h"
#include "window_fixture.h"

namespace qm::test {
namespace {

// Each test calls Start itself, so anything set before it, such as adminPassFile_, takes effect;
// the helpers reach the dialog through windows_, which exists only between Start and Stop.
class PropertiesDialogTest : public WindowFixture {
protected:
    console::PropertiesDialog& Dialog() { return windows_->properties; }
    // Finds a dialog button by its exact caption. A missing one records a non-fatal failure and
    // returns nullptr rather than ending the test.
    QPushButton* Button(const QString& text) {
        for (auto* button : Dialog().findChildren<QPushButton*>())
            if (button->text() == text) return button;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    // Replaces a field's text by typing, as the operator does.
    void Type(const std::string& name, const QString& text) {
        QLineEdit* field = Dialog().Line(name);
        // Select-all and then Delete empty the field through key events, so the dialog's edit
        // handlers run just as they do for an operator, which setText would not show.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    Settings Values() {
        // Asks the core for its current settings and blocks until the answer comes, so checks see
        // what the core holds, not what the widgets show.
        return Await<Settings>([&](auto answer) { core_->SettingValues(answer); });
    }
};

TEST_P(PropertiesDialogTest, OpensOnTheGeneralTabWithTheFilesValues) {
    Start();
    Open(Dialog());
    EXPECT_EQ(Dialog().windowTitle(), "Properties");
    // The title bar offers no close button; the tests close the dialog with Okay or Cancel.
    EXPECT_FALSE(Dialog().windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(Dialog().Tabs()->currentIndex(), 0);
    QStringList tabs;
    for (int i = 0; i < Dialog().Tabs()->count(); ++i) tabs << Dialog().Tabs()->tabText(i);
    // The order is fixed: IconToTrayIsAPreference picks index 3, the Misc tab, by it.
    EXPECT_EQ(tabs, (QStringList{"General", "Messages", "Advanced", "Misc", "Help Replies", "Help Replies 2"}));
    EXPECT_EQ(Dialog().Line("Welcome")->text(), "Welcome!");
    EXPECT_EQ(Dialog().Line("Prefix")->text(), "***");
    EXPECT_EQ(Dialog().Line("Prefix")->maxLength(), 3);
    EXPECT_EQ(Dialog().Line("ServOP")->maxLength(), 25);
    EXPECT_EQ(Dialog().Line("MainC")->text(), "Main");
    // The password field starts enabled, its label disabled.
    EXPECT_TRUE(Dialog().Line("AdminPass")->isEnabled());
    EXPECT_EQ(Dialog().Line("AdminPass")->echoMode(), QLineEdit::Password);
}

// A typed prefix is live at once: the server's reply already uses "!!", while messages.dat still
// starts with the old "***".
TEST_P(PropertiesDialogTest, TypedPrefixCountsBeforeAnyButton) {
    Start();
    TestClient amy(port_);
    amy.Login("amy");
    Open(Dialog());
    Type("Prefix", "!!");
    // Lets the core take in the edit before amy sends, or the reply could still carry the old
    // prefix.
    Settle();
    amy.Send("/xyz\r\n");
    EXPECT_EQ(amy.Read("/xyz\r\n!! No such command.\r\n"), "/xyz\r\n!! No such command.\r\n");
    EXPECT_EQ(File("messages.dat").substr(0, 5), "***\r\n");
}

TEST_P(PropertiesDialogTest, CancelRestoresWelcomeFromTheFile) {
    Start();
    Open(Dialog());
    Type("Welcome", "Changed");
    Settle();
    // The typed text is in the core before any button is pressed.
    EXPECT_EQ(Values().Welcome, "Changed");
    QTest::mouseClick(Button("Cancel"), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !Dialog().isVisible(); }));
    // Cancel reloads both the field and the core's value from the file.
    EXPECT_EQ(Dialog().Line("Welcome")->text(), "Welcome!");
    EXPECT_EQ(Values().Welcome, "Welcome!");
}

TEST_P(PropertiesDialogTest, OkayWritesTheFilesAndAppliesBusyAndMax) {
    Start();
    TestClient amy(port_);
    amy.Login("amy");
    Open(Dialog());
    Type("Max", "1");
    Type("Busy", "Full up.");
    Type("Kick", "booted by");
    QTest::mouseClick(Button("Okay"), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !Dialog().isVisible(); }));
    // The second line now holds the typed Max of 1 and the fourth the Busy text.
    EXPECT_EQ(File("qmserv.dat"), "0\r\n1\r\nWelcome!\r\nFull up.\r\n5\r\n");
    EXPECT_NE(File("messages.dat").find("\r\nbooted by\r\n"), std::string::npos);
    EXPECT_EQ(File("help.txt"), "Help text.\r\n");
    TestClient second(port_);
    // With Max at 1 and amy connected, a second connection gets the greeting, the announcements
    // and the Busy text, and is then closed.
    EXPECT_EQ(second.ReadToClose(), kGreeting + "Announcements:\r\nHello there.\r\nFull up.\r\n");
}

// A failing step, whether the writer's or the check of Saver afterwards,
// keeps the dialog open with the error shown.
TEST_P(PropertiesDialogTest, OkayThatFailsStaysOpenWithTheError) {
    struct Case {
        const char* what;
        const char* saver;
        bool helpFileBlocked;
        std::string error;
    };
    // The first case fails on the Saver check after the files are written. The second fails on
    // writing help.txt.
    const Case cases[] = {
        {"Saver is no number", "x", false, "'x' is not a valid integer value"},
        {"help.txt cannot be written", "5", true,
         "Cannot create file " + (dir_ / "help.txt").string() + ": Is a directory"},
    };
    // Each case starts and stops its own core, so one case's dialog and core state do not carry
    // into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        if (c.helpFileBlocked) {
            // Start has just written help.txt; a directory in its place makes the write fail.
            std::filesystem::remove(dir_ / "help.txt");
            std::filesystem::create_directory(dir_ / "help.txt");
        }
        Open(Dialog());
        Type("Saver", c.saver);
        QTest::mouseClick(Button("Okay"), Qt::LeftButton);
        QMessageBox* box = nullptr;
        // The error box belongs to the main window, not to the dialog.
        EXPECT_TRUE(WaitFor([&] { return (box = windows_->main.findChild<QMessageBox*>()) != nullptr; }));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(), c.error);
        EXPECT_TRUE(Dialog().isVisible());
        // The files are written in turn: a blocked help.txt stops before qmserv.dat.
        EXPECT_EQ(File("qmserv.dat"), std::string("0\r\n0\r\nWelcome!\r\nBusy now.\r\n") +
                                          (c.helpFileBlocked ? "5" : c.saver) + "\r\n");
        // Deleting the box keeps the next case's findChild from finding this one.
        delete box;
        Stop();
    }
}

// The first Space ticks the box and enables the field. The second unticks it, which disables and
// empties the field and clears the core's password.
TEST_P(PropertiesDialogTest, UntickingRemoteAdministrationEmptiesThePassword) {
    Start();
    Open(Dialog());
    QTest::keyClick(Dialog().RemoteAdmin(), Qt::Key_Space);
    EXPECT_TRUE(Dialog().Line("AdminPass")->isEnabled());
    Type("AdminPass", "Sesame");
    Settle();
    EXPECT_EQ(Values().AdminPass, "Sesame");
    TestClient amy(port_);
    amy.Login("amy");
    amy.Send("/admin Sesame\r\n");
    // The typed password is in force at once, before Okay.
    EXPECT_NE(amy.ReadUntil("Admin mode enabled."), "");

    QTest::keyClick(Dialog().RemoteAdmin(), Qt::Key_Space);
    EXPECT_FALSE(Dialog().Line("AdminPass")->isEnabled());
    EXPECT_EQ(Dialog().Line("AdminPass")->text(), "");
    Settle();
    EXPECT_EQ(Values().AdminPass, "");
}

// With --admin-pass-file the password is the file's: the box shows remote
// administration on and cannot be unticked, the field names the file and
// takes no typing, and the password stays in force.
TEST_P(PropertiesDialogTest, APasswordFromAFileIsShownAsInForceAndCannotBeChanged) {
    // Set before Start, so the core is built with this file's password.
    adminPassFile_ = dir_ / "admin-pass";
    WriteFileAtomic(adminPassFile_, "Sesame");
    Start();
    Open(Dialog());
    QCheckBox* box = Dialog().RemoteAdmin();
    QLineEdit* pass = Dialog().Line("AdminPass");
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(pass->isReadOnly());
    // Normal echo so that the "From <path>" text can be read.
    EXPECT_EQ(pass->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(pass->text(), "From " + QString::fromStdString(adminPassFile_.string()));

    // Neither the disabled box nor the read-only field takes these keys, so the password stays
    // "Sesame".
    QTest::keyClick(box, Qt::Key_Space);
    QTest::keyClicks(pass, "x");
    Settle();
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(Values().AdminPass, "Sesame");
    // Cancel fills the fields again the same way.
    QTest::mouseClick(Button("Cancel"), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !Dialog().isVisible(); }));
    // Reopening checks that the fields Cancel refilled keep the file's text and the locked box.
    Open(Dialog());
    EXPECT_EQ(pass->text(), "From " + QString::fromStdString(adminPassFile_.string()));
    EXPECT_FALSE(box->isEnabled());
}

TEST_P(PropertiesDialogTest, IconToTrayIsAPreference) {
    Start();
    Open(Dialog());
    Dialog().Tabs()->setCurrentIndex(3);
    QTest::keyClick(Dialog().IconToTray(), Qt::Key_Space);
    Settle();
    EXPECT_TRUE(Values().Icon);
    // The preference reaches PreferencesFile some time after the core has it, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(PreferencesFile()).find("Icon=true") != std::string::npos; }));
}

}  // namespace
// Runs each test with each core kind, chosen by GetParam in the fixture: a core in the same
// process or a daemon reached through its control socket.
QM_ON_BOTH_CORES(PropertiesDialogTest);

}  // namespace qm::test
