// The ngircd harness itself: if these fail, the IRC link's tests cannot be
// trusted either. They also pin down the ngircd behaviour those tests build on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <regex>
#include <vector>

#include "irc_test_client.h"
#include "ngircd_server.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(NgircdHarness, ClientsExchangeAChannelMessage) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc;
    ASSERT_TRUE(irc.Start());
    IrcTestClient alice(irc.Port()), bob(irc.Port());
    ASSERT_TRUE(alice.Register("alice"));
    ASSERT_TRUE(bob.Register("bob", "bobuser"));
    ASSERT_TRUE(alice.Join("#quill"));
    EXPECT_EQ(alice.Skipped().front(), From("alice") + " JOIN :#quill");
    ASSERT_TRUE(bob.Join("#quill"));
    EXPECT_EQ(alice.ReadLine(), From("bob", "bobuser") + " JOIN :#quill");

    alice.Send("PRIVMSG #quill :[alice] hello");
    EXPECT_EQ(bob.ReadLine(), From("alice") + " PRIVMSG #quill :[alice] hello");
    // IRC servers do not send a channel message back to its sender.
    alice.ExpectNothing(200ms);

    bob.Send("PRIVMSG alice :just you");
    EXPECT_EQ(alice.ReadLine(), From("bob", "bobuser") + " PRIVMSG alice :just you");
}

TEST(NgircdHarness, TakenNicknameIsARefusal) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc;
    ASSERT_TRUE(irc.Start());
    IrcTestClient first(irc.Port()), second(irc.Port());
    ASSERT_TRUE(first.Register("alice"));
    second.Send("NICK alice");
    EXPECT_EQ(second.ReadLine(), ":irc.test 433 * alice :Nickname already in use"s);
}

// ngircd's default NICKLEN is 9: a longer nickname needs maxNickLength.
TEST(NgircdHarness, LongNicknameNeedsMaxNickLength) {
    QM_REQUIRE_NGIRCD();
    {
        NgircdServer irc;
        ASSERT_TRUE(irc.Start());
        IrcTestClient wisp(irc.Port());
        wisp.Send("NICK Night-Wisp");
        EXPECT_EQ(wisp.ReadLine(), ":irc.test 432 * Night-Wisp :Nickname too long, max. 9 characters"s);
    }
    NgircdServer irc({.maxNickLength = 30});
    ASSERT_TRUE(irc.Start());
    IrcTestClient wisp(irc.Port()), alice(irc.Port());
    ASSERT_TRUE(wisp.Register("Night-Wisp", "quillmoot"));
    ASSERT_TRUE(alice.Register("alice"));
    ASSERT_TRUE(wisp.Join("#quill"));
    ASSERT_TRUE(alice.Join("#quill"));
    wisp.Send("PRIVMSG #quill :[alice] hello");
    EXPECT_EQ(alice.ReadLine(), ":Night-Wisp!~quillmoot@127.0.0.1 PRIVMSG #quill :[alice] hello"s);
}

TEST(NgircdHarness, StopClosesConnectionsAndThePort) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc;
    ASSERT_TRUE(irc.Start());
    const unsigned short port = irc.Port();
    IrcTestClient before(port);
    ASSERT_TRUE(before.Register("alice"));

    irc.Stop();
    EXPECT_FALSE(irc.Running());
    EXPECT_TRUE(before.WaitForClose());
    // Before closing, ngircd says why (after a NOTICE with byte counts).
    ASSERT_FALSE(before.Skipped().empty());
    EXPECT_EQ(before.Skipped().back(), "ERROR :Server going down");
    EXPECT_FALSE(Accepts(port));
}

TEST(NgircdHarness, StartAfterStopListensOnTheSamePort) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc;
    ASSERT_TRUE(irc.Start());
    const unsigned short port = irc.Port();
    {
        IrcTestClient before(port);
        ASSERT_TRUE(before.Register("alice"));
        ASSERT_TRUE(before.Join("#quill"));
        irc.Stop();
        EXPECT_TRUE(before.WaitForClose());
    }
    ASSERT_TRUE(irc.Start());
    EXPECT_TRUE(irc.Running());
    EXPECT_EQ(irc.Port(), port);
    IrcTestClient after(port);
    // The same nickname is free again: this is a new server.
    ASSERT_TRUE(after.Register("alice"));
    ASSERT_TRUE(after.Join("#quill"));
    EXPECT_EQ(after.Skipped().back(), ":irc.test 366 alice #quill :End of NAMES list");
}

// Runs a shell command and returns what it printed (stdout and stderr).
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

TEST(NgircdHarness, TlsPortServesTheCertificate) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc({.tls = true});
    ASSERT_TRUE(irc.Start());
    ASSERT_NE(irc.TlsPort(), 0);
    EXPECT_NE(irc.TlsPort(), irc.Port());
    EXPECT_TRUE(std::regex_match(irc.CertificateFingerprint(), std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")))
        << irc.CertificateFingerprint();

    const std::string openssl = NgircdServer::kOpenssl;
    const std::string connect = openssl + " s_client -connect 127.0.0.1:" + std::to_string(irc.TlsPort()) +
                                " -servername localhost";
    // The certificate the port presents is the one whose fingerprint we hold.
    const std::string served = Shell("timeout 20 " + connect + " </dev/null 2>/dev/null | " + openssl +
                                     " x509 -noout -fingerprint -sha256");
    EXPECT_NE(served.find("=" + irc.CertificateFingerprint() + "\n"), std::string::npos) << served;
    // It verifies against itself for "localhost", and IRC runs over it.
    const std::string session = Shell("printf 'QUIT\\r\\n' | timeout 20 " + connect +
                                      " -quiet -verify_return_error -verify_hostname localhost -CAfile " +
                                      irc.CertificateFile().string());
    EXPECT_NE(session.find("ERROR :Closing connection\r\n"), std::string::npos) << session;
    EXPECT_EQ(session.find("verify error"), std::string::npos) << session;
}

// ngircd PINGs a silent client after pingTimeout seconds and drops it if no
// PONG comes within as many again; the client answers for the test.
TEST(NgircdHarness, ClientAnswersPingsAndStaysConnected) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc({.pingTimeout = 5});
    ASSERT_TRUE(irc.Start());
    IrcTestClient alice(irc.Port());
    ASSERT_TRUE(alice.Register("alice"));
    // Long enough for the PING (after about 6 s) and for the drop that a
    // missing or wrong PONG would bring 5 s later.
    EXPECT_TRUE(alice.ExpectNothing(14s));
    EXPECT_GE(alice.PingsAnswered(), 1);
    alice.Send("PING :still-here");
    EXPECT_EQ(alice.ReadLine(), ":irc.test PONG irc.test :still-here"s);
}

// ngircd's default MaxConnectionsIP is 5; the relaxed switch lifts it.
TEST(NgircdHarness, DefaultLimitsRefuseASixthConnectionFromOneAddress) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc;
    ASSERT_TRUE(irc.Start());
    std::vector<std::unique_ptr<IrcTestClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<IrcTestClient>(irc.Port()));
        ASSERT_TRUE(clients.back()->Register("user" + std::to_string(i)));
    }
    IrcTestClient sixth(irc.Port());
    ASSERT_TRUE(sixth.WaitForClose());
    EXPECT_EQ(sixth.Skipped(), std::vector<std::string>{"ERROR :Connection refused, too many connections from your IP address"});
}

TEST(NgircdHarness, RelaxedLimitsAcceptMoreConnectionsFromOneAddress) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc({.relaxLimits = true});
    ASSERT_TRUE(irc.Start());
    std::vector<std::unique_ptr<IrcTestClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<IrcTestClient>(irc.Port()));
        ASSERT_TRUE(clients.back()->Register("user" + std::to_string(i)));
    }
}

// Measured with ngircd 26.1 at its default limits (kept here, not asserted,
// because timings on a loaded machine vary): 30 PRIVMSGs written at once
// arrive 3 at once and then 3 per second, all 30 after about 9 s; 200 of
// 420 bytes each (84 KB in one write) arrive at about 2.4 per second, all
// 200 after about 84 s. ngircd just stops reading a penalised client, so the
// rest waits in the socket buffers: the sender is neither disconnected nor
// told anything ("Excess Flood" does not exist in ngircd), and nothing is
// lost. With relaxLimits (MaxPenaltyTime = 0) both bursts arrive at once.
TEST(NgircdHarness, DefaultLimitsDelayABurstButDeliverAllOfIt) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc;
    ASSERT_TRUE(irc.Start());
    IrcTestClient alice(irc.Port()), bob(irc.Port());
    ASSERT_TRUE(alice.Register("alice"));
    ASSERT_TRUE(bob.Register("bob"));
    ASSERT_TRUE(alice.Join("#quill"));
    ASSERT_TRUE(bob.Join("#quill"));
    std::string burst;
    for (int i = 0; i < 30; ++i) burst += "PRIVMSG #quill :line " + std::to_string(i) + "\r\n";
    alice.SendRaw(burst);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(bob.ReadLine(20s), From("alice") + " PRIVMSG #quill :line " + std::to_string(i));
    // Still connected, and told nothing about it.
    alice.Send("PING :still-here");
    EXPECT_EQ(alice.WaitFor(" PONG "), ":irc.test PONG irc.test :still-here"s);
    EXPECT_EQ(alice.Skipped(), std::vector<std::string>{From("bob") + " JOIN :#quill"});
}

// ngircd relays a line of at most 510 bytes plus CR LF. A longer one
// (its prefix makes it so) is cut to 505 bytes and "[CUT]" is added: after
// ":alice!~tester@127.0.0.1 PRIVMSG #quill :" (41 bytes) that leaves 464
// characters of the text plus "[CUT]"; in general 475 characters minus the
// lengths of nick and user name for a "#quill" message.
TEST(NgircdHarness, RelayedLineOver510BytesIsCut) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc;
    ASSERT_TRUE(irc.Start());
    IrcTestClient alice(irc.Port()), bob(irc.Port());
    ASSERT_TRUE(alice.Register("alice"));
    ASSERT_TRUE(bob.Register("bob"));
    ASSERT_TRUE(alice.Join("#quill"));
    ASSERT_TRUE(bob.Join("#quill"));
    const std::string head = From("alice") + " PRIVMSG #quill :";
    ASSERT_EQ(head.size(), 41u);

    const std::string fits(510 - head.size(), 'a');  // 469 characters: the longest that fits
    alice.Send("PRIVMSG #quill :" + fits);
    EXPECT_EQ(bob.ReadLine(), head + fits);

    std::string text;
    for (int i = 0; text.size() < 490; ++i) text += std::to_string(i % 10);
    alice.Send("PRIVMSG #quill :" + text);  // 508 bytes from the client: allowed
    const auto line = bob.ReadLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, head + text.substr(0, 464) + "[CUT]");
    EXPECT_EQ(line->size(), 510u);
}

// A client line over 512 bytes with its CR LF is not cut: ngircd drops the
// client.
TEST(NgircdHarness, ClientLineOver512BytesEndsTheConnection) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc;
    ASSERT_TRUE(irc.Start());
    IrcTestClient alice(irc.Port());
    ASSERT_TRUE(alice.Register("alice"));
    const std::string command = "PRIVMSG #quill :";
    alice.Send(command + std::string(510 - command.size(), 'x'));  // 512 bytes: still fine
    EXPECT_EQ(alice.ReadLine(), ":irc.test 401 alice #quill :No such nick or channel name"s);
    alice.Send(command + std::string(511 - command.size(), 'x'));  // 513 bytes
    ASSERT_TRUE(alice.WaitForClose());
    EXPECT_EQ(alice.Skipped().back(), "ERROR :Request too long");
}

}  // namespace
}  // namespace qm::test
