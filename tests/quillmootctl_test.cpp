// quillmootctl against a running daemon, each a real process: every
// command's output and exit status, what it does to the chat, and what it
// says when it cannot be carried out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "chat_fixture.h"
#include "daemon_process.h"
#include "scratch_dir.h"
#include "storage/text_file.h"

namespace qm::test {
namespace {

using Json = nlohmann::json;

struct CtlRun {
    int status;
    std::string out;
    std::string err;
};

// quillmootctl run to its end, `prefix` (setpriv, say) before it.
CtlRun RunCtl(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
    prefix.push_back(QM_CTL_PATH);
    prefix.insert(prefix.end(), args.begin(), args.end());
    ChildProcess ctl(prefix);
    const int status = ctl.Wait();
    return {status, ctl.Stdout(), ctl.Stderr()};
}

class CtlTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchDir("ctl");
        WriteDefaultDataFiles(dir_);
        if (!preferences_.empty()) {
            std::filesystem::create_directories(dir_ / "config/Quillmoot");
            WriteFileAtomic(dir_ / "config/Quillmoot/preferences", preferences_);
        }
        socket_ = SocketPath("control").string();
        daemon_ = std::make_unique<Daemon>(dir_, std::vector<std::string>{"--control", socket_, "--listen", "127.0.0.1"});
        ASSERT_TRUE(daemon_->WaitForOutput("Databases ready.")) << daemon_->Stderr();
        ASSERT_TRUE(daemon_->WaitForOutput("Control socket at "));
        const Json status = Json::parse(Ctl({"status", "--json"}).out);
        for (const std::string listener : status["listeners"]) {
            // "127.0.0.1 port N (telnet)"
            if (listener.ends_with("(telnet)"))
                port_ = static_cast<unsigned short>(std::stoi(listener.substr(listener.find("port ") + 5)));
        }
    }
    void TearDown() override {
        if (daemon_) {
            EXPECT_EQ(daemon_->Signal(SIGTERM), 0) << daemon_->Stderr();
        }
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }
    CtlRun Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--control", socket_});
        return RunCtl(std::move(args));
    }

    std::filesystem::path dir_;
    // The preference store's lines before the start, if any.
    std::string preferences_;
    std::string socket_;
    std::unique_ptr<Daemon> daemon_;
    unsigned short port_ = 0;
};

// With the browser's way open, for /metrics; 198.51.100.0/24 may read them
// through the proxy on this machine.
class CtlMetricsTest : public CtlTest {
protected:
    CtlMetricsTest() : webPort_(FreePort()) {
        preferences_ = "WebPort=" + std::to_string(webPort_) +
                       "\nTrustedProxies=127.0.0.1\nMetricsAllow=198.51.100.0/24, 2001:db8::/32\nMaxLinesPerSecond=0\n";
    }
    // GET (or `method`) /metrics, from this machine or through the proxy
    // with an X-Forwarded-For line for each of `forwarded`.
    std::string Metrics(const std::vector<std::string>& forwarded = {}, const std::string& method = "GET") {
        std::string lines;
        for (const auto& value : forwarded) lines += "X-Forwarded-For: " + value + "\r\n";
        return Fetch(webPort_, method + " /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + lines + "\r\n");
    }
    unsigned short webPort_;
};

TEST_F(CtlTest, StatusAndWhoDescribeTheService) {
    CtlRun status = Ctl({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out.rfind("Quillmoot " QM_VERSION ", up 00:00:0", 0), 0u) << status.out;
    EXPECT_NE(status.out.find("\nListening on 127.0.0.1 port " + std::to_string(port_) + " (telnet)\n"
                              "Connections: 0\nChannels: 0\nRegistered users: 0\nIRC link: down\n"
                              "Data directory: " + std::filesystem::absolute(dir_).string() + "\n"
                              "Preference store: " + (std::filesystem::absolute(dir_) / "config/Quillmoot/preferences").string() + "\n"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(Ctl({"who"}).out, "");

    TestClient amy(port_);
    amy.Login("amy");
    TestClient bob(port_);
    bob.Login("bob");
    // The newest first, as the admin controls list them.
    EXPECT_EQ(Ctl({"who"}).out, "bob\namy\n");
    EXPECT_EQ(Json::parse(Ctl({"--json", "who"}).out), Json::array({"bob", "amy"}));
    const Json json = Json::parse(Ctl({"status", "--json"}).out);
    EXPECT_EQ(json["connections"], 2);
    EXPECT_EQ(json["channels"], 1);
    EXPECT_EQ(json["link"], "down");
    EXPECT_EQ(json["version"], QM_VERSION);
}

// Each command as a person types it, with what it prints and its status;
// the run goes on from one to the next, as on a real service.
TEST_F(CtlTest, EachCommandSaysWhatItDidOrWhyNot) {
    TestClient amy(port_);
    amy.Login("amy");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"kick", "nobody"}, 1, "", "quillmootctl: No one called nobody is connected.\n"},
        {{"ban", "10.1.2.3"}, 0, "Banned 10.1.2.3.\n", ""},
        {{"ban", "192.168.*"}, 0, "Banned 192.168.*.\n", ""},
        {{"bans"}, 0, "10.1.2.3\n192.168.*\n", ""},
        {{"unban", "10.1.2.3"}, 0, "Unbanned 10.1.2.3.\n", ""},
        {{"unban", "10.9.9.9"}, 1, "", "quillmootctl: 10.9.9.9 is not in the ban list.\n"},
        {{"bans", "--json"}, 0, "[\"192.168.*\"]\n", ""},
        {{"set", "Prefix", ">>"}, 0, "Prefix set.\n", ""},
        {{"set", "Prefix"}, 0, "Prefix >>\n", ""},
        {{"set", "HelpReply", "one\\r\\ntwo"}, 0, "HelpReply set.\n", ""},
        {{"set", "HelpReply"}, 0, "HelpReply one\\r\\ntwo\\r\\n\n", ""},
        {{"--json", "set", "Saver"}, 0, "{\"Saver\":\"5\"}\n", ""},
        {{"set", "Nope", "x"}, 1, "", "quillmootctl: No setting is called Nope (quillmootctl set lists them).\n"},
        {{"set", "Announcement", "x"}, 1, "",
         "quillmootctl: No setting is called Announcement (quillmootctl set lists them).\n"},
        {{"reload"}, 0, "Settings reloaded.\n", ""},
        {{"save"}, 0, "Log, user.dat and mail.dat written.\n", ""},
        {{"link", "join"}, 0, "IRC link: join asked.\n", ""},
        {{"save", "--json"}, 0, "{\"ok\":true}\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CtlRun run = Ctl(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // What they did: the files written, the texts in use.
    EXPECT_EQ(ReadFileBytes(dir_ / "bans.txt"), "192.168.*\r\n");
    EXPECT_EQ(ReadLines(dir_ / "messages.dat").front(), ">>");
    EXPECT_EQ(ReadFileBytes(dir_ / "help.txt"), "one\r\ntwo\r\n");
    TestClient bob(port_);
    bob.ExpectBanner("Hello there.\r\n");
    bob.Send("bob\r\n");
    EXPECT_EQ(amy.ReadUntil("bob joined\r\n"), ">> bob joined\r\n");

    // The admin controls' Kill, with the same texts.
    const CtlRun kick = Ctl({"kick", "BOB", "flooding", "the", "channel"});
    EXPECT_EQ(kick.status, 0) << kick.err;
    EXPECT_EQ(kick.out, "Disconnected BOB.\n");
    EXPECT_TRUE(bob.ReadUntil("channel\r\n").ends_with(
        "\r\nClosing Link: Killed by the admin for reason: flooding the channel\r\n"));
    EXPECT_EQ(amy.ReadUntil("channel)\r\n"), ">> bob killed by the admin. (flooding the channel)\r\n");

    // The list shows every field and keeps the password off the screen.
    Ctl({"set", "AdminPass", "s3cret"});
    const CtlRun list = Ctl({"set"});
    EXPECT_EQ(list.out.rfind("Prefix >>\nJoin joined\n", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("\nAdminPass ********\n"), std::string::npos);
    EXPECT_NE(list.out.find("\nFloodProt "), std::string::npos);
    EXPECT_EQ(list.out.find("Announcement"), std::string::npos);
    EXPECT_EQ(Ctl({"set", "AdminPass"}).out, "AdminPass s3cret\n");
}

TEST_F(CtlTest, AFailedWriteIsAFailureWithTheReason) {
    // A directory where bans.txt goes: no writer, root included, gets past it.
    std::filesystem::remove(dir_ / "bans.txt");
    std::filesystem::create_directory(dir_ / "bans.txt");
    const CtlRun ban = Ctl({"ban", "10.1.2.3"});
    EXPECT_EQ(ban.status, 1);
    EXPECT_EQ(ban.out, "");
    EXPECT_EQ(ban.err, "quillmootctl: Cannot create file " + (dir_ / "bans.txt").string() + ": Is a directory\n");
    // Writable again, for the files written at the end.
    std::filesystem::remove(dir_ / "bans.txt");
}

TEST_F(CtlTest, TheLogAndItsNewLines) {
    const CtlRun last = Ctl({"log", "-n", "2"});
    EXPECT_EQ(last.status, 0);
    // The newest line is this very connection.
    EXPECT_NE(last.out.find("Control connection "), std::string::npos) << last.out;
    EXPECT_EQ(std::count(last.out.begin(), last.out.end(), '\n'), 2);
    EXPECT_NE(Ctl({"log", "-n", "5000"}).out.find("Loaded Quillmoot.\n"), std::string::npos);

    // Its own connection is the newest line kept: once it shows, the
    // follower is subscribed.
    ChildProcess follow({QM_CTL_PATH, "log", "-f", "--control", socket_, "-n", "1"});
    ASSERT_TRUE(follow.WaitForOutput("opened."));
    TestClient amy(port_);
    amy.Login("amy");
    EXPECT_TRUE(follow.WaitForOutput("amy"));
    // When the service goes, so does the follower, saying so.
    EXPECT_EQ(daemon_->Signal(SIGTERM), 0);
    daemon_.reset();
    EXPECT_EQ(follow.Wait(), 1);
    EXPECT_EQ(follow.Stderr(), "quillmootctl: The connection to the server was lost.\n");
}

// The service's own counts: at /metrics over HTTP, for this machine and the
// addresses MetricsAllow names (after a trusted proxy's word), in the
// Prometheus text format; and the same numbers in `status --json`.
TEST_F(CtlMetricsTest, TheServiceCountsWhatHappensForItsOperatorsOnly) {
    TestClient amy(port_);
    amy.Login("amy");
    amy.Send("/reg secret\r\n");
    amy.ReadUntil("You have been registered.\r\n");
    TestClient bob(port_);
    bob.Login("bob");
    amy.Send("hello\r\n");
    bob.ReadUntil("hello\r\n");
    amy.CloseSocket();
    bob.ReadUntil("amy disconnected\r\n");
    TestClient guesser(port_);
    guesser.ReadUntil("Nickname: ");
    guesser.Send("amy\r\n");
    guesser.ReadUntil("Password: ");
    guesser.Send("wrong\r\n");
    guesser.ReadUntil("try another nick: ");

    const std::string answer = Metrics();
    ASSERT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n") << answer;
    EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
    const std::string text = answer.substr(answer.find("\r\n\r\n") + 4);
    for (const std::string line : {
             "# HELP quillmoot_logins_total Nicknames taken, registered or not.\n",
             "# TYPE quillmoot_logins_total counter\n",
             "quillmoot_connections_open{way=\"telnet\"} 2\n",
             "quillmoot_connections_open{way=\"web\"} 0\n",
             "quillmoot_connections_accepted_total{way=\"telnet\"} 3\n",
             "quillmoot_logins_total 2\n",
             "quillmoot_failed_logins_total 1\n",
             "quillmoot_lines_received_total 6\n",
             "quillmoot_slow_readers_dropped_total 0\n",
             "quillmoot_output_shed_total 0\n",
             "quillmoot_password_jobs_waiting 0\n",
             "quillmoot_file_write_failures_total 0\n",
             "# TYPE quillmoot_irc_link_state gauge\n",
             "quillmoot_irc_link_state{state=\"down\"} 1\n",
             "quillmoot_irc_link_state{state=\"up\"} 0\n",
             "quillmoot_irc_send_queue_lines 0\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }

    // Every sample of the text, in `status --json` too: {"name": value} or,
    // with a label, {"name": {"label value": value}}.
    const Json metrics = Json::parse(Ctl({"status", "--json"}).out)["metrics"];
    std::istringstream lines(text);
    std::size_t samples = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#")) continue;
        ++samples;
        const auto blank = line.rfind(' ');
        const std::uint64_t value = std::stoull(line.substr(blank + 1));
        const std::string series = line.substr(0, blank);
        const auto brace = series.find('{');
        const std::string name = series.substr(0, brace);
        const Json& json = brace == std::string::npos
                               ? metrics[name]
                               : metrics[name][series.substr(series.find('"') + 1,
                                                             series.rfind('"') - series.find('"') - 1)];
        // Files are written on the server's own time.
        if (name == "quillmoot_file_writes_total") {
            EXPECT_GE(json.get<std::uint64_t>(), value);
        } else {
            EXPECT_EQ(json, value) << series;
        }
        if (name == "quillmoot_deliveries_total" || name == "quillmoot_sent_bytes_total" ||
            name == "quillmoot_file_writes_total") {
            EXPECT_GT(value, 0u) << series;
        }
    }
    EXPECT_GT(samples, 15u);

    // Other addresses, through the proxy or not, and other methods.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"198.51.100.7"}, "HTTP/1.1 200 OK\r\n"},
        {{"2001:db8::5"}, "HTTP/1.1 200 OK\r\n"},
        {{"203.0.113.9"}, "HTTP/1.1 403 Forbidden\r\n"},
        {{"198.51.101.7"}, "HTTP/1.1 403 Forbidden\r\n"},
        // A client's own line ahead of the proxy's names nobody.
        {{"198.51.100.7", "203.0.113.9"}, "HTTP/1.1 403 Forbidden\r\n"},
        {{"198.51.100.7, 203.0.113.9", "127.0.0.1"}, "HTTP/1.1 403 Forbidden\r\n"},
        {{"203.0.113.9", "198.51.100.7"}, "HTTP/1.1 200 OK\r\n"},
    };
    for (const auto& [forwarded, status] : cases) {
        SCOPED_TRACE(forwarded.back());
        const std::string got = Metrics(forwarded);
        EXPECT_EQ(got.substr(0, status.size()), status);
        if (status.find("403") != std::string::npos) {
            EXPECT_TRUE(got.ends_with("\r\n\r\nThe metrics are for the addresses MetricsAllow names.\n")) << got;
        }
    }
    EXPECT_EQ(Metrics({}, "POST").substr(0, 33), "HTTP/1.1 405 Method Not Allowed\r\n");
    const std::string head = Metrics({}, "HEAD");
    EXPECT_EQ(head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(head.find("quillmoot_"), std::string::npos);
}

TEST(CtlCommandLine, UsageErrorsAndNoServer) {
    const auto dir = MakeScratchDir("ctl_usage");
    const std::string socket = (dir / "control").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{}, 2, "quillmootctl: A subcommand is required\n"},
        {{"fly"}, 2, "quillmootctl: A subcommand is required\n"},
        {{"kick"}, 2, "quillmootctl: NICK REASON is required\n"},
        {{"link", "fly"}, 2, "quillmootctl: ACTION: fly not in {start,stop,join}\n"},
        {{"set", "a", "b", "c"}, 2, "quillmootctl: KEY VALUE: At Most 2 required but received 3\n"},
        // Well formed, but nobody listens there.
        {{"status", "--control", socket}, 3, "quillmootctl: Cannot connect to " + socket + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CtlRun run = RunCtl(c.args);
        EXPECT_EQ(run.status, c.status);
        // The usage errors' hint to --help aside.
        EXPECT_EQ(run.err.substr(0, run.err.find("Try '")), c.err);
    }
    EXPECT_EQ(RunCtl({"--help"}).status, 0);
    EXPECT_EQ(RunCtl({"--version"}).out, "quillmootctl " QM_VERSION "\n");
    std::filesystem::remove_all(dir);
}

// The socket's own permission is the rule: the owner's group may connect,
// another user may not. It takes root to be someone else.
TEST_F(CtlTest, OnlyTheServiceGroupMayConnect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run quillmootctl as another user";
    const auto as = [](const std::string& group) {
        return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=" + group, "--clear-groups"};
    };
    const CtlRun member = RunCtl({"--control", socket_, "status"}, as(std::to_string(::getegid())));
    EXPECT_EQ(member.status, 0) << member.err;
    const CtlRun stranger = RunCtl({"--control", socket_, "status"}, as("65534"));
    EXPECT_EQ(stranger.status, 1);
    EXPECT_EQ(stranger.err, "quillmootctl: Cannot connect to " + socket_ + ": Permission denied\n");
}

}  // namespace
}  // namespace qm::test
