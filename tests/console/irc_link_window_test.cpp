// The IRC link window through its widgets, driving the link to a real ngircd.
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "irc_test_client.h"
#include "ngircd_server.h"
#include "storage/preferences.h"
#include "window_fixture.h"

namespace qm::test {
namespace {

// Checks the IRC link window against a real ngircd server. It covers the form's defaults and
// labels, the log taking the room when the window grows, and a full session through the Start,
// Join and Stop buttons and the raw and channel line edits. Retype clears a named field before
// typing, and LogHas matches whole log lines only. The session test restarts the core at the end
// to show that the typed values come back, and reads the preference store directly to compare.
class IrcLinkWindowTest : public WindowFixture {
protected:
    console::IrcLinkWindow& Link() { return windows_->ircLink; }
    void Retype(const std::string& key, const QString& text) {
        QLineEdit* edit = Link().Edit(key);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    // Splitting on newlines means only a complete line matches; a line that merely contains the
    // text does not.
    bool LogHas(const QString& line) { return Link().Log()->toPlainText().split('\n').contains(line); }
};

TEST_P(IrcLinkWindowTest, ShowsTheDefaultsAndTheReadyLines) {
    Start();
    Open(Link());
    const std::pair<std::string, QString> defaults[] = {
        {"Nick", "Night-Wisp"}, {"AltNick", "Shadow-"}, {"UserID", "quillmoot"}, {"UserInfo", "Quillmoot IRC"},
        {"Server", ""},         {"Port", "6667"},       {"Channel", ""},
    };
    for (const auto& [key, text] : defaults) EXPECT_EQ(Link().Edit(key)->text(), text) << key;
    EXPECT_FALSE(Link().ChannelSpy()->isChecked());
    // The log starts with exactly these two lines, with no trailing newline.
    EXPECT_EQ(Link().Log()->toPlainText(), "*** Raw IRC Window\n*** Ready to connect");
    // The second nick says what it is.
    QLabel* altLabel = nullptr;
    // The label is found by asking each form layout which label belongs to the AltNick field, so
    // its place in the form does not matter.
    for (auto* form : Link().findChildren<QFormLayout*>())
        if (auto* label = qobject_cast<QLabel*>(form->labelForField(Link().Edit("AltNick")))) altLabel = label;
    ASSERT_NE(altLabel, nullptr);
    EXPECT_EQ(altLabel->text(), "Alternative nick");
}

// The window can be made bigger, and the log takes the room.
TEST_P(IrcLinkWindowTest, TheLogGrowsWithTheWindow) {
    Start();
    Open(Link());
    const QSize window = Link().size();
    const QSize log = Link().Log()->size();
    // A minimum width below the maximum shows the window can be resized.
    EXPECT_LT(Link().minimumWidth(), Link().maximumWidth());
    Link().resize(window + QSize(300, 200));
    // The log must take all of the extra 300 by 200 pixels, so no other widget grows; WaitFor
    // gives the layout time to update after the resize.
    EXPECT_TRUE(WaitFor([&] { return Link().Log()->size() == log + QSize(300, 200); }))
        << Link().Log()->width() << "x" << Link().Log()->height();
}

TEST_P(IrcLinkWindowTest, DrivesTheLinkAndKeepsItsValuesOverARestart) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc;
    ASSERT_TRUE(irc.Start());
    Start();
    Open(Link());
    Retype("Nick", "Quill");
    Retype("Server", "127.0.0.1");
    Retype("Port", QString::number(irc.Port()));
    Retype("Channel", "#quill");
    Retype("UserInfo", "");  // an empty text is a value too
    // Two Space presses toggle the box on and off, so it ends unchecked after being changed.
    QTest::keyClick(Link().ChannelSpy(), Qt::Key_Space);
    QTest::keyClick(Link().ChannelSpy(), Qt::Key_Space);

    LinkState state = LinkState::kDown;
    // Keeps the latest state from the core's signal. Starting at kDown means the wait for kUp
    // below needs a real change.
    QObject::connect(events_.get(), &console::CoreEvents::linkStateChanged, [&](LinkState now) { state = now; });
    QTest::mouseClick(Link().StartButton(), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return LogHas("*** Connected to IRC server... logging in...."); }))
        << Link().Log()->toPlainText().toStdString();
    // Join is pressed once the IRC server has taken the registration.
    ASSERT_TRUE(WaitFor([&] { return state == LinkState::kUp; }));
    // A second Start while the link is up leaves no line.
    const int lines = Link().Log()->blockCount();
    // Start is pressed again while the link is up.
    QTest::mouseClick(Link().StartButton(), Qt::LeftButton);
    Settle();
    // The log has the same number of blocks as before the second Start.
    EXPECT_EQ(Link().Log()->blockCount(), lines);

    // ann is a second IRC client that joins #quill before the console does, so it sees the
    // console's JOIN and both messages.
    IrcTestClient ann(irc.Port());
    ASSERT_TRUE(ann.Register("ann"));
    ASSERT_TRUE(ann.Join("#quill"));
    QTest::mouseClick(Link().JoinButton(), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return LogHas("*** Joined channel: #quill"); }));
    EXPECT_TRUE(ann.WaitFor("JOIN :#quill"));

    // Enter sends the raw line first, then the line to the channel.
    QTest::keyClicks(Link().ToChannel(), "hello from the console");
    QTest::keyClicks(Link().Raw(), "PRIVMSG ann :raw hello");
    QTest::keyClick(Link().Raw(), Qt::Key_Return);
    // One Return clears both fields once their lines are sent.
    EXPECT_EQ(Link().Raw()->text(), "");
    EXPECT_EQ(Link().ToChannel()->text(), "");
    EXPECT_NE(ann.WaitFor("PRIVMSG ann :raw hello"), std::nullopt);
    EXPECT_NE(ann.WaitFor("PRIVMSG #quill :hello from the console"), std::nullopt);

    QTest::mouseClick(Link().StopButton(), Qt::LeftButton);
    // Stop ends the session, and the log's last step is the disconnect line.
    EXPECT_TRUE(WaitFor([&] { return LogHas("*** Disconnected."); }));

    // After the restart, the window must show the values typed before, including the empty
    // UserInfo and the unchecked box.
    Restart();
    Open(Link());
    EXPECT_EQ(Link().Edit("Nick")->text(), "Quill");
    EXPECT_EQ(Link().Edit("Server")->text(), "127.0.0.1");
    EXPECT_EQ(Link().Edit("Channel")->text(), "#quill");
    EXPECT_EQ(Link().Edit("UserInfo")->text(), "");
    EXPECT_FALSE(Link().ChannelSpy()->isChecked());
    // The daemon reads the same store.
    const PreferenceStore stored(PreferencesFile());
    // The port is stored as its decimal text, and BiDir as the text false.
    EXPECT_EQ(stored.Get("Port"), std::optional<std::string>(std::to_string(irc.Port())));
    EXPECT_EQ(stored.Get("BiDir"), std::optional<std::string>("false"));
}

}  // namespace
QM_ON_BOTH_CORES(IrcLinkWindowTest);

}  // namespace qm::test
