// The admin controls and the user data editor through their widgets, with
// real chat users.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "storage/password_hash.h"
#include "storage/text_file.h"
#include "window_fixture.h"

namespace qm::test {
namespace {

// Drives the admin window only through its widgets, with clicks and key presses, and checks what
// real chat clients receive in reply.
class AdminWindowTest : public WindowFixture {
protected:
    console::AdminWindow& Admin() { return windows_->admin; }
    // Row texts from top to bottom, so comparing them checks the list's order as well as its
    // contents.
    QStringList Entries(QListWidget* list) {
        QStringList entries;
        for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
        return entries;
    }
    // Clicks the centre of the item's row in the viewport instead of setting the selection, so the
    // list's own click handling runs; the ASSERT ends only this helper, not the test, when no row
    // matches exactly.
    void Select(QListWidget* list, const QString& text) {
        const auto found = list->findItems(text, Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << text.toStdString();
        const QRect row = list->visualItemRect(found.front());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        Settle();
    }
    // The question Kill or Ban asks, once it is open.
    QMessageBox* Question() {
        // Polls until the admin window has a visible message box child; if several are visible the
        // last one found wins, and `open` stays null if none shows.
        QMessageBox* open = nullptr;
        WaitFor([&] {
            for (QMessageBox* box : Admin().findChildren<QMessageBox*>())
                if (box->isVisible()) open = box;
            return open != nullptr;
        });
        return open;
    }
    // Answers the open question with `button` and returns what it asked.
    QString Answer(QMessageBox::StandardButton button) {
        QMessageBox* box = Question();
        // Returns a text no question has, so the caller's comparison fails readably instead of
        // clicking through a null box.
        if (box == nullptr) return QStringLiteral("(no question)");
        const QString text = box->text();
        // Every question must default to No; this is what makes Enter answer No in the test that
        // presses Return.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No)) << text.toStdString();
        QTest::mouseClick(box->button(button), Qt::LeftButton);
        Settle();
        return text;
    }
    // All three must hold: the Ban button's enabled state follows the selection, so an enabled
    // button means something is still chosen.
    bool NobodySelected() {
        return Admin().List()->selectedItems().isEmpty() && Admin().List()->currentItem() == nullptr &&
               !Admin().BanButton()->isEnabled();
    }
};

TEST_P(AdminWindowTest, ListsEveryConnectionNewestFirstAndFollowsChanges) {
    Start();
    TestClient alice(port_), bob(port_);
    alice.Login("alice");
    bob.Login("bob");
    TestClient waiting(port_);
    waiting.ExpectBanner("Hello there.\r\n");
    Open(Admin());
    // Newest connection first: `waiting` connected last and has only seen the banner, then bob,
    // then alice.
    EXPECT_EQ(Entries(Admin().List()), (QStringList{"Choosing nickname...", "bob", "alice"}));

    // Login, nickname change and departure keep the list current.
    waiting.Send("carol\r\n");
    waiting.ReadUntil("joined\r\n");
    bob.Send("/n Robert\r\n");
    bob.ReadUntil("Robert\r\n");
    alice.CloseSocket();
    // Polled, since the server sees alice's closed socket only some time after the close; carol
    // keeps the row of her connection.
    EXPECT_TRUE(WaitFor([&] { return Entries(Admin().List()) == QStringList{"Choosing nickname...", "Robert", "carol"}; }))
        << Entries(Admin().List()).join(",").toStdString();
}

TEST_P(AdminWindowTest, RoleBoxesShowTheRoleAndOnlyClicksChangeIt) {
    Start();
    TestClient alice(port_), bob(port_);
    alice.Login("alice");
    bob.Login("Bob");
    // The role is given through the core, not the window; the Collect calls then drain what that
    // sent, so the later empty Collect shows that selecting sent nothing.
    core_->SetRole("Bob", Role::kServOp, true);
    Settled(*core_);
    bob.Collect();
    alice.Collect();
    Open(Admin());
    QCheckBox* servOp = Admin().RoleBox(Role::kServOp);
    // With nothing selected the role boxes and Ban are disabled.
    EXPECT_FALSE(servOp->isEnabled());
    EXPECT_FALSE(Admin().BanButton()->isEnabled());
    Select(Admin().List(), "Bob");
    EXPECT_TRUE(WaitFor([&] { return servOp->isChecked(); }));
    EXPECT_TRUE(Admin().BanButton()->isEnabled());
    EXPECT_FALSE(Admin().RoleBox(Role::kSpy)->isChecked());
    // Showing the role sent nothing.
    EXPECT_EQ(bob.Collect(), "");

    // Each Space flips the box: Bob starts as ServOp, so the first press removes the role and the
    // second gives it back.
    QTest::keyClick(servOp, Qt::Key_Space);
    const std::string removal = "*** You have been removed of your ServOP status by the admin.\r\n";
    EXPECT_EQ(bob.Read(removal), removal);
    QTest::keyClick(servOp, Qt::Key_Space);
    // The promotion line is 38 characters, so the first 42 also cover the "Comm" that starts the
    // next line.
    EXPECT_EQ(bob.ReadUntil("ServOPs\r\n").substr(0, 42), "*** You have been promoted to ServOP\r\nComm");
    EXPECT_EQ(alice.Collect(), "");
}

TEST_P(AdminWindowTest, KillWithAnEmptyReasonAndBan) {
    Start();
    TestClient alice(port_), bob(port_, "127.0.0.2"), carol(port_);
    alice.Login("alice");
    bob.Login("Bob");
    carol.Login("carol");
    alice.Collect();
    bob.Collect();
    Open(Admin());
    Select(Admin().List(), "Bob");
    QTest::mouseClick(Admin().BanButton(), Qt::LeftButton);
    EXPECT_EQ(Answer(QMessageBox::Yes), "Ban Bob's address 127.0.0.2?");
    // Written from the writer's thread.
    EXPECT_TRUE(WaitFor([&] { return File("bans.txt") == "127.0.0.2\r\n"; })) << File("bans.txt");
    EXPECT_TRUE(NobodySelected());

    Select(Admin().List(), "Bob");
    QTest::mouseClick(Admin().KillButton(), Qt::LeftButton);
    EXPECT_EQ(Answer(QMessageBox::Yes), "Kill Bob?");
    // An empty reason leaves nothing after "reason: " here and gives empty brackets in what the
    // others hear.
    EXPECT_EQ(bob.ReadToClose(), "Closing Link: Killed by the admin for reason: \r\n");
    const std::string heard = "*** Bob killed by the admin. ()\r\n*** Bob disconnected\r\n";
    EXPECT_EQ(alice.Read(heard), heard);
    EXPECT_EQ(Admin().Reason()->text(), "");
    // Bob's entry has gone, and the list has not moved the selection on to
    // the next user.
    EXPECT_TRUE(WaitFor([&] { return Entries(Admin().List()) == QStringList{"carol", "alice"}; }));
    EXPECT_TRUE(NobodySelected());
}

// Kill and Ban cannot be undone: No (also the answer Enter gives) leaves
// everyone connected, the ban list as it was and the selection in place.
TEST_P(AdminWindowTest, KillAndBanAskFirstAndNoDoesNothing) {
    Start();
    TestClient alice(port_), bob(port_, "127.0.0.2");
    alice.Login("alice");
    bob.Login("Bob");
    bob.Collect();
    // Taken before anything is clicked, so the later comparison shows that No added no ban.
    const std::string bansBefore = File("bans.txt");
    Open(Admin());
    Select(Admin().List(), "Bob");
    QTest::keyClicks(Admin().Reason(), "spam");

    QTest::mouseClick(Admin().KillButton(), Qt::LeftButton);
    EXPECT_EQ(Answer(QMessageBox::No), "Kill Bob?");
    QTest::mouseClick(Admin().BanButton(), Qt::LeftButton);
    ASSERT_NE(Question(), nullptr);
    // Return takes the default button, which must be No for Ban as well.
    QTest::keyClick(Question(), Qt::Key_Return);
    Settle();
    // Waits on the core too, so a kill or ban it had been asked for would show before the checks
    // below.
    Settled(*core_);

    EXPECT_EQ(Entries(Admin().List()), (QStringList{"Bob", "alice"}));
    EXPECT_EQ(Admin().List()->currentItem()->text(), "Bob");
    EXPECT_EQ(Admin().Reason()->text(), "spam");
    EXPECT_EQ(File("bans.txt"), bansBefore);
    // Still connected.
    bob.Send("/echo\r\n");
    // Only a connected client gets this reply, which proves No left Bob online.
    EXPECT_NE(bob.ReadUntil("Echo disabled.").find("*** Echo disabled."), std::string::npos);
}

TEST_P(AdminWindowTest, KillTakesTheReasonAndEmptiesItsBox) {
    Start();
    TestClient alice(port_), bob(port_);
    alice.Login("alice");
    bob.Login("bob");
    Open(Admin());
    alice.Collect();
    Select(Admin().List(), "alice");
    QTest::keyClicks(Admin().Reason(), "enough");
    QTest::mouseClick(Admin().KillButton(), Qt::LeftButton);
    EXPECT_EQ(Answer(QMessageBox::Yes), "Kill alice?");
    EXPECT_EQ(alice.ReadToClose(), "Closing Link: Killed by the admin for reason: enough\r\n");
    const std::string heard = "*** alice killed by the admin. (enough)\r\n*** alice disconnected\r\n";
    EXPECT_EQ(bob.Read(heard), heard);
    EXPECT_EQ(Admin().Reason()->text(), "");
}

// ---- the user data editor ----

std::string Record(const std::string& nick, const std::string& stored, const std::string& roles) {
    // One user.dat record: nick, stored password, "Y", then the role lines in the order ServOp,
    // ChanOp, Spy as these tests read them; Record("Ann", "x", "Y\r\nN\r\n?\r\n") makes the six
    // lines Ann, x, Y, Y, N, ?.
    return nick + "\r\n" + stored + "\r\nY\r\n" + roles;
}

class UserDataWindowTest : public AdminWindowTest {
protected:
    console::UserDataWindow& Editor() { return windows_->userData; }
    // Presses Write Record and waits until the record is written.
    bool Write() {
        bool done = false, written = false;
        // Connected before the click so a signal sent during the click is not missed, and
        // disconnected afterwards because the lambda holds references to these locals.
        auto connection = QObject::connect(&Editor(), &console::UserDataWindow::recordWritten, [&](bool ok) {
            done = true;
            written = ok;
        });
        QTest::mouseClick(Editor().WriteButton(), Qt::LeftButton);
        const bool finished = WaitFor([&] { return done; });
        QObject::disconnect(connection);
        // False both when no signal came in time and when the record could not be written.
        return finished && written;
    }
};

TEST_P(UserDataWindowTest, SelectingShowsTheStoredRolesAndHidingEmptiesTheList) {
    // Ann's SSH key file entry is under the lowercase nick, and the test expects it to count for
    // Ann.
    Start({{"user.dat", Record("Ann", "x", "Y\r\nN\r\n?\r\n") + Record("Bob", "y", "N\r\nY\r\nN\r\n")},
           {"sshkeys.txt", "ann ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n"}});
    Open(Editor());
    EXPECT_EQ(Entries(Editor().List()), (QStringList{"Ann", "Bob"}));
    EXPECT_FALSE(Editor().Pass()->isEnabled());
    EXPECT_FALSE(Editor().WriteButton()->isEnabled());
    // Checked before selecting, so the "?" role line can be seen to leave it as it was.
    Editor().RoleBox(Role::kSpy)->setChecked(true);
    Select(Editor().List(), "Ann");
    EXPECT_TRUE(Editor().WriteButton()->isEnabled());
    EXPECT_TRUE(Editor().RoleBox(Role::kServOp)->isChecked());
    EXPECT_FALSE(Editor().RoleBox(Role::kChanOp)->isChecked());
    // "?" is neither Y nor N: the box stays as it was.
    EXPECT_TRUE(Editor().RoleBox(Role::kSpy)->isChecked());
    // The SSH key count appears later than the roles, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return Editor().SshKeys()->text() == "SSH keys: 1"; }));
    Select(Editor().List(), "Bob");
    EXPECT_TRUE(WaitFor([&] { return Editor().SshKeys()->text() == "SSH keys: none"; }));
    Editor().hide();
    EXPECT_EQ(Editor().List()->count(), 0);
}

TEST_P(UserDataWindowTest, WriteRecordWithoutPasswordKeepsItAndWithOneStoresAHash) {
    Start({{"user.dat", Record("Ann", "stored", "Y\r\nN\r\nN\r\n") + Record("Bob", "old", "N\r\nN\r\nN\r\n")}});
    Open(Editor());
    Select(Editor().List(), "Ann");
    // Turns ChanOp on for Ann, so the written record should read Y, Y, N for the three roles.
    QTest::keyClick(Editor().RoleBox(Role::kChanOp), Qt::Key_Space);
    ASSERT_TRUE(Write());
    Restart();  // user.dat is written at the end
    const auto written = ReadLines(dir_ / "user.dat");
    EXPECT_EQ(std::vector<std::string>(written.begin(), written.begin() + 6),
              (std::vector<std::string>{"Ann", "stored", "Y", "Y", "Y", "N"}));

    Open(Editor());
    Select(Editor().List(), "Ann");
    QTest::keyClicks(Editor().Pass(), "new pw");
    // The typed password goes with the record selected when Write is pressed, here Bob's, which is
    // why Bob then logs in with it.
    Select(Editor().List(), "Bob");
    // The typed password stays when another record is selected.
    EXPECT_EQ(Editor().Pass()->text(), "new pw");
    ASSERT_TRUE(Write());
    TestClient bob(port_);
    bob.ExpectBanner("Hello there.\r\n");
    bob.Send("Bob\r\nnew pw\r\n");
    EXPECT_EQ(bob.ReadUntil("*** Bob joined\r\n"),
              "Bob\r\nPassword: *** You have 0 messages.\r\nWelcome!\r\n*** Bob joined\r\n");
    const auto stored = Await<std::vector<std::string>>([&](auto answer) { core_->RegisteredNicks(answer); });
    // Still two nicks: writing replaced Bob's record instead of adding one.
    EXPECT_EQ(stored, (std::vector<std::string>{"Ann", "Bob"}));
    Stop();
    const auto lines = ReadLines(dir_ / "user.dat");
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_TRUE(IsPasswordHash(lines[7])) << lines[7];
}

}  // namespace
QM_ON_BOTH_CORES(AdminWindowTest);
QM_ON_BOTH_CORES(UserDataWindowTest);

}  // namespace qm::test
