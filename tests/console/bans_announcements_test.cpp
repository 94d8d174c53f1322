// The bans and announcements editors through their widgets.
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "window_fixture.h"

namespace qm::test {
namespace {

// Drives the bans and announcements windows with clicks and keystrokes against a started core.
// Each test checks the result three ways: the widgets' state, what a fresh TestClient connection
// receives, and the text that ends up in the data files. The fixtures read the ban list back as
// strings and replace the editor's whole text before retyping. Each test calls Start, sometimes
// with seeded files, before Open. kRefused is the whole stream a banned connection reads before
// the server closes it: the greeting, the ban line and a nickname prompt.
const std::string kRefused = kGreeting + "You are banned.\r\nNickname: \r\n";

class BansWindowTest : public WindowFixture {
protected:
    console::BansWindow& Bans() { return windows_->bans; }
    // Rows come back top to bottom, so comparing them also checks the order entries were added in.
    QStringList Rows() {
        QStringList rows;
        for (int i = 0; i < Bans().List()->count(); ++i) rows << Bans().List()->item(i)->text();
        return rows;
    }
    // Add must already be enabled by the typed text before the click; Settle runs before the
    // caller reads the list.
    void Add(const QString& entry) {
        QTest::keyClicks(Bans().Entry(), entry);
        EXPECT_TRUE(Bans().AddButton()->isEnabled());
        QTest::mouseClick(Bans().AddButton(), Qt::LeftButton);
        Settle();
    }
};

TEST_P(BansWindowTest, AddBansTheNextConnectionAndIsWrittenAsTyped) {
    Start();
    Open(Bans());
    EXPECT_EQ(Bans().windowTitle(), "Bans");
    // Both buttons start disabled, because the entry is empty and no row is selected.
    EXPECT_FALSE(Bans().AddButton()->isEnabled());
    EXPECT_FALSE(Bans().UnbanButton()->isEnabled());
    // A wildcard entry: both addresses below, .1 and .77, match it, so each connection gets
    // kRefused.
    Add("127.0.0.*");
    // A successful add clears the entry, which disables Add again.
    EXPECT_EQ(Bans().Entry()->text(), "");
    EXPECT_FALSE(Bans().AddButton()->isEnabled());
    for (const char* address : {"127.0.0.1", "127.0.0.77"}) {
        TestClient refused(port_, address);
        EXPECT_EQ(refused.ReadToClose(), kRefused) << address;
    }
    Add("10.0.0.1");
    // The same address added twice keeps both rows, and the file below holds it twice as well.
    Add("10.0.0.1");
    EXPECT_EQ(Rows(), (QStringList{"127.0.0.*", "10.0.0.1", "10.0.0.1"}));
    // The writer thread writes the file after the list has changed.
    EXPECT_TRUE(WaitFor([&] { return File("bans.txt") == "127.0.0.*\r\n10.0.0.1\r\n10.0.0.1\r\n"; }))
        << File("bans.txt");
    // Typing and deleting the text enables and disables Add.
    QTest::keyClick(Bans().Entry(), Qt::Key_X);
    EXPECT_TRUE(Bans().AddButton()->isEnabled());
    QTest::keyClick(Bans().Entry(), Qt::Key_Backspace);
    EXPECT_FALSE(Bans().AddButton()->isEnabled());
}

TEST_P(BansWindowTest, UnbanOfTheOnlyEntryLeavesAnEmptyListAndFile) {
    // Seeds bans.txt, so the ban is loaded at start rather than added through the window.
    Start({{"bans.txt", "127.0.0.1\r\n"}});
    Open(Bans());
    ASSERT_EQ(Rows(), QStringList{"127.0.0.1"});
    // A TestClient given no address is refused here, so its default source address is the seeded
    // 127.0.0.1.
    TestClient refused(port_);
    EXPECT_EQ(refused.ReadToClose(), kRefused);
    // A real click at the row's centre selects it, and the selection is what enables Unban.
    const QRect row = Bans().List()->visualItemRect(Bans().List()->item(0));
    QTest::mouseClick(Bans().List()->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_TRUE(Bans().UnbanButton()->isEnabled());
    QTest::mouseClick(Bans().UnbanButton(), Qt::LeftButton);
    Settle();
    // Removing the last row leaves the list empty and Unban disabled, since nothing is left to
    // select.
    EXPECT_EQ(Rows(), QStringList{});
    EXPECT_FALSE(Bans().UnbanButton()->isEnabled());
    EXPECT_TRUE(WaitFor([&] { return File("bans.txt").empty(); })) << File("bans.txt");
    // With the ban gone, a new connection reaches the login.
    TestClient welcome(port_);
    welcome.Login("again");
}

TEST_P(BansWindowTest, BansFromChatShowUpAtOnce) {
    Start();
    Open(Bans());
    TestClient bob(port_, "127.0.0.2");
    bob.Login("Bob");
    // The ban comes from the core, not the window, and the row holds Bob's address, not his
    // nickname.
    core_->AdminBan("Bob");
    EXPECT_TRUE(WaitFor([&] { return Rows() == QStringList{"127.0.0.2"}; }));
}

class AnnouncementsWindowTest : public WindowFixture {
protected:
    console::AnnouncementsWindow& Editor() { return windows_->announcements; }
    // Select all and Delete clear the editor first, so the typed text replaces the old text
    // instead of being added to it.
    void Retype(const QString& text) {
        Editor().Text()->selectAll();
        QTest::keyClick(Editor().Text(), Qt::Key_Delete);
        QTest::keyClicks(Editor().Text(), text);
        Settle();
    }
};

TEST_P(AnnouncementsWindowTest, ExitKeepsTheEditLiveButUnsavedSaveWritesIt) {
    Start();
    Open(Editor());
    // The editor opens with the announcement text from the seeded data.
    EXPECT_EQ(Editor().Text()->toPlainText(), "Hello there.");
    Retype("Edited");
    QTest::mouseClick(Editor().ExitButton(), Qt::LeftButton);
    EXPECT_FALSE(Editor().isVisible());
    // After Exit, new connections already see the edited text, while the file still holds the old
    // one.
    TestClient first(port_);
    first.ExpectBanner("Edited\r\n");
    EXPECT_EQ(File("announce.txt"), "Hello there.\r\n");
    // Reload Settings brings back the file's text.
    core_->ReloadSettings();
    Settle();
    TestClient second(port_);
    second.ExpectBanner("Hello there.\r\n");

    Open(Editor());
    // After reopening, the editor is retyped from scratch.
    Retype("Saved");
    QTest::mouseClick(Editor().SaveButton(), Qt::LeftButton);
    // Written from the writer's thread.
    EXPECT_TRUE(WaitFor([&] { return File("announce.txt") == "Saved\r\n"; })) << File("announce.txt");
    Retype("Not saved");
    // Load rereads the file and discards the unsaved "Not saved" text.
    QTest::mouseClick(Editor().LoadButton(), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return Editor().Text()->toPlainText() == "Saved"; }));
}

}  // namespace
QM_ON_BOTH_CORES(AnnouncementsWindowTest);
QM_ON_BOTH_CORES(BansWindowTest);

}  // namespace qm::test
