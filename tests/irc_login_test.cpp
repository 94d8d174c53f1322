// Registering where the network asks for more than a nick: a SASL PLAIN
// login, a server password, and nicks the server refuses. On the fake
// transport, the server's side scripted line by line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "irc/sasl_login.h"
#include "irc_fixture.h"

namespace qm::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Base64, EncodesWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\0link\0s3cret", 12), "AGxpbmsAczNjcmV0"}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [bytes, encoded] : cases) EXPECT_EQ(Base64(bytes), encoded);
}

class IrcLogin : public IrcClientTest {
protected:
    // Connected with a SASL account; the registration lines taken.
    void ConnectWithSasl(const std::string& account = "link", const std::string& password = "s3cret") {
        client.SetSasl(account, password);
        ConnectTransport();
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 3u);
        // The login holds the registration: CAP goes first.
        EXPECT_EQ(sent[0], "CAP LS 302");
        EXPECT_EQ(sent[1], "NICK me");
        ClearSent();
        events.Clear();
    }
};

TEST_F(IrcLogin, SaslPlainLogsInBeforeTheRegistrationEnds) {
    ConnectWithSasl();
    // The capabilities over two lines, SASL with its mechanisms (CAP 302).
    Feed(":irc.test CAP * LS * :multi-prefix away-notify");
    EXPECT_THAT(Sent(), IsEmpty());
    Feed(":irc.test CAP * LS :sasl=PLAIN,EXTERNAL account-notify");
    EXPECT_THAT(Sent(), ElementsAre("CAP REQ :sasl"));
    ClearSent();
    Feed(":irc.test CAP * ACK :sasl");
    EXPECT_THAT(Sent(), ElementsAre("AUTHENTICATE PLAIN"));
    ClearSent();
    Feed("AUTHENTICATE +");
    EXPECT_THAT(Sent(), ElementsAre("AUTHENTICATE AGxpbmsAczNjcmV0"));
    ClearSent();
    Feed(":irc.test 900 me me!u@h link :You are now logged in as link");
    Feed(":irc.test 903 me :SASL authentication successful");
    EXPECT_THAT(Sent(), ElementsAre("CAP END"));
    EXPECT_EQ(client.State(), csLoggingOn);
    Feed(":irc.test 001 me :Welcome");
    EXPECT_EQ(client.State(), csConnected);
    EXPECT_THAT(events.Named("OnLoginFailed"), IsEmpty());
    EXPECT_FALSE(Wire().aborted);
}

// Credentials whose base64 fills whole 400-character chunks end with "+".
TEST_F(IrcLogin, LongCredentialsGoInChunks) {
    // 1 + 150 + 1 + 148 bytes: 300, which base64 makes exactly 400 characters.
    ConnectWithSasl(std::string(150, 'a'), std::string(148, 'p'));
    Feed(":irc.test CAP * LS :sasl");
    Feed(":irc.test CAP * ACK :sasl");
    ClearSent();
    Feed("AUTHENTICATE +");
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), std::string("AUTHENTICATE ").size() + 400);
    EXPECT_EQ(sent[1], "AUTHENTICATE +");
}

// Whatever stops the login ends the connection: the link must not go on
// unauthenticated on a network that asked for an account.
TEST_F(IrcLogin, AFailedLoginDropsTheConnection) {
    const struct {
        const char* name;
        std::vector<std::string> server;
        std::string why;
    } cases[] = {
        {"no SASL offered", {":irc.test CAP * LS :multi-prefix"}, "the server offers no SASL login"},
        {"capability refused", {":irc.test CAP * LS :sasl", ":irc.test CAP * NAK :sasl"},
         "the server refused the SASL capability"},
        {"wrong password",
         {":irc.test CAP * LS :sasl", ":irc.test CAP * ACK :sasl", "AUTHENTICATE +",
          ":irc.test 904 me :SASL authentication failed"},
         "SASL authentication failed"},
        {"account locked", {":irc.test CAP * LS :sasl", ":irc.test CAP * ACK :sasl", "AUTHENTICATE +",
                            ":irc.test 902 me :You must use a nick assigned to you"},
         "You must use a nick assigned to you"},
        // A server that knows no CAP answers 421 and registers the client.
        {"no CAP at all", {":irc.test 421 me CAP :Unknown command", ":irc.test 001 me :Welcome"},
         "the server does not offer it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectWithSasl();
        for (const auto& line : c.server) Feed(line);
        EXPECT_THAT(events.Named("OnLoginFailed"), ElementsAre("OnLoginFailed(SASL login as link failed: " + c.why + ")"));
        EXPECT_TRUE(Wire().aborted);
        EXPECT_NE(client.State(), csConnected);
        for (const auto& line : Sent()) EXPECT_NE(line, "CAP END");
    }
}

// By 464, or in the ERROR that closes the connection, as ngircd says it.
TEST_F(IrcLogin, ARefusedServerPasswordIsALoginFailure) {
    const std::pair<std::string, std::string> cases[] = {
        {":irc.test 464 * :Password incorrect", "Password incorrect"},
        {"ERROR :Access denied: Bad password?", "Access denied: Bad password?"},
    };
    for (const auto& [line, said] : cases) {
        SCOPED_TRACE(line);
        client.SetPassword("wrong");
        ConnectTransport();
        events.Clear();
        Feed(line);
        EXPECT_THAT(events.Named("OnLoginFailed"),
                    ElementsAre("OnLoginFailed(The server refused its password: " + said + ")"));
        EXPECT_TRUE(Wire().aborted);
    }
    // Without a password of its own, an ERROR is no login failure.
    client.SetPassword("");
    ConnectTransport();
    events.Clear();
    Feed("ERROR :Closing link: too many connections");
    EXPECT_THAT(events.Named("OnLoginFailed"), IsEmpty());
}

// Registered under another nick than the first, the client says why.
TEST_F(IrcLogin, RegisteringUnderTheAlternativeNickSaysWhy) {
    const struct {
        const char* name;
        std::vector<std::string> refusals;
        std::optional<std::string> offered;
        std::string registeredAs;
        std::string why;
    } cases[] = {
        {"too long", {":irc.test 432 * me :Nickname too long, max. 9 characters"}, {}, "me2",
         "me is too long for this server"},
        {"in use", {":irc.test 433 * me :Nickname is already in use"}, {}, "me2", "me is in use"},
        {"otherwise refused", {":irc.test 432 * me :Erroneous Nickname"}, {}, "me2",
         "me is refused by this server (Erroneous Nickname)"},
        {"both taken, a third offered",
         {":irc.test 433 * me :Nickname is already in use", ":irc.test 433 * me2 :Nickname is already in use"}, "me3",
         "me3", "me is in use, me2 is in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.nextNick = c.offered;
        ConnectTransport();
        events.Clear();
        for (const auto& line : c.refusals) Feed(line);
        Feed(":irc.test 001 " + c.registeredAs + " :Welcome");
        EXPECT_THAT(events.Named("OnRegisteredAs"), ElementsAre("OnRegisteredAs(" + c.registeredAs + "," + c.why + ")"));
    }
    // Under its own nick there is nothing to say.
    ConnectTransport();
    events.Clear();
    Feed(":irc.test 001 me :Welcome");
    EXPECT_THAT(events.Named("OnRegisteredAs"), IsEmpty());
}

}  // namespace
}  // namespace qm::test
