// The IRC link on networks that ask for a login: ngircd's server password
// for real, and a SASL login against a scripted server (ngircd has none).
// A refused login holds the link down until the operator acts; no secret
// reaches a log.
#include <algorithm>
#include <thread>

#include "irc/sasl_login.h"
#include "irc_bridge_fixture.h"
#include "scripted_irc_server.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

class IrcLinkLogin : public IrcBridgeFixture {
protected:
    void SetUp() override {
        keeper_ = true;
        ircOptions_.password = "s3cret";
        IrcBridgeFixture::SetUp();
    }
};

TEST_F(IrcLinkLogin, TheRightServerPasswordLetsTheLinkIn) {
    settings_.IrcPassword = "s3cret";
    ASSERT_TRUE(StartServer());
    OnServer([&](ChatServer&) { linkKeeper_->Begin(); });
    const auto log = TakeLinkLogThrough("*** Joined channel: #quill");
    // ngircd takes nicks of at most 9 characters.
    EXPECT_NE(std::find(log.begin(), log.end(), "*** Registered as Shadow-: Night-Wisp is too long for this server"),
              log.end());
    for (const auto& line : log) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(IrcLinkLogin, AWrongServerPasswordHoldsTheLinkUntilStart) {
    settings_.IrcPassword = "guess";
    ASSERT_TRUE(StartServer());
    OnServer([&](ChatServer&) { linkKeeper_->Begin(); });
    TakeLinkLogThrough("*** The server refused its password: Access denied: Bad password?; the link stays down "
                       "until Start, a reload or a changed value.");
    TakeLinkLogThrough("*** Disconnected!");
    ASSERT_TRUE(WaitForState(csDisconnected));
    // The keeper holds back: no new try is under way.
    OnServer([&](ChatServer&) { EXPECT_FALSE(linkKeeper_->RetryArmed()); });

    // The operator fixes the password and starts the link.
    settings_.IrcPassword = "s3cret";
    Link([&](IrcBridge& b) {
        b.Configure(settings_);
        b.Start();
    });
    TakeLinkLogThrough("*** Joined channel: #quill");
}

// ngircd has no SASL: a scripted server plays the network, with the account
// "link" and the password "s3cret".
class IrcSaslLogin : public IrcBridgeFixture {
protected:
    void SetUp() override {
        keeper_ = true;
        const std::string right = Base64(std::string("\0link\0s3cret", 12));
        server_ = std::make_unique<ScriptedIrcServer>(std::vector<ScriptedIrcServer::Rule>{
            {"CAP LS", {":irc.test CAP * LS :multi-prefix sasl"}},
            {"CAP REQ :sasl", {":irc.test CAP * ACK :sasl"}},
            {"AUTHENTICATE PLAIN", {"AUTHENTICATE +"}},
            {"AUTHENTICATE " + right,
             {":irc.test 900 Night-Wisp Night-Wisp!q@h link :You are now logged in as link",
              ":irc.test 903 Night-Wisp :SASL authentication successful"}},
            {"AUTHENTICATE ", {":irc.test 904 Night-Wisp :SASL authentication failed"}},
            {"CAP END", {":irc.test 001 Night-Wisp :Welcome to the scripted network"}},
            {"JOIN #quill", {":Night-Wisp!q@127.0.0.1 JOIN :#quill"}},
        });
        settings_.Server = "127.0.0.1";
        settings_.Port = std::to_string(server_->Port());
        settings_.Channel = "#quill";
        settings_.SendInterval = 100ms;
        settings_.SaslUser = "link";
    }
    std::unique_ptr<ScriptedIrcServer> server_;
};

TEST_F(IrcSaslLogin, ARefusedLoginHoldsTheLinkUntilAReload) {
    settings_.SaslPassword = "guess";
    ASSERT_TRUE(StartServer());
    OnServer([&](ChatServer&) { linkKeeper_->Begin(); });
    TakeLinkLogThrough("*** SASL login as link failed: SASL authentication failed; the link stays down until "
                       "Start, a reload or a changed value.");
    ASSERT_TRUE(WaitForState(csDisconnected));
    OnServer([&](ChatServer&) { EXPECT_FALSE(linkKeeper_->RetryArmed()); });
    EXPECT_EQ(server_->Connections(), 1);
    // It never registered unauthenticated.
    for (const auto& line : server_->Received()) EXPECT_NE(line, "CAP END");

    // The operator puts the right password in the preference store and
    // reloads: the link logs in and joins.
    settings_.SaslPassword = "s3cret";
    OnServer([&](ChatServer&) {
        bridge_->Configure(settings_);
        linkKeeper_->SettingsChanged();
    });
    const auto log = TakeLinkLogThrough("*** Joined channel: #quill");
    EXPECT_EQ(server_->Connections(), 2);
    const auto received = server_->Received();
    EXPECT_NE(std::find(received.begin(), received.end(), "CAP END"), received.end());
    // Neither password in the link's log or the server's.
    std::vector<std::string> logged = log;
    OnServer([&](ChatServer& server) {
        for (const auto& line : server.log().Lines()) logged.push_back(line);
    });
    for (const auto& line : logged) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("guess"), std::string::npos) << line;
        EXPECT_EQ(line.find(Base64(std::string("\0link\0s3cret", 12))), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace qm::test
