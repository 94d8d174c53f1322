// SSH into the chat with the real OpenSSH client: with and without a pty,
// keys that log their nickname in, everything but the terminal refused,
// and the host key as a user checks it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "access/ssh/ssh_key_list.h"
#include "bounded_wait.h"
#include "chat_fixture.h"
#include "held_handshakes.h"
#include "child_process.h"
#include "scratch_dir.h"
#include "storage/password_hash.h"
#include "storage/text_file.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whether something accepts connections on the loopback port.
bool Listens(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

const std::string kSshBanner = "Announcements:\r\nHello there.\r\nNickname: \r\n";

std::string RegisteredRecord(const std::string& nick, const std::string& password) {
    return nick + "\r\n" + EncodePassword(nick, password) + "\r\nY\r\nN\r\nN\r\nN\r\n";
}

// A key pair made by ssh-keygen: the private key file, and its public line.
struct KeyPair {
    std::filesystem::path file;
    std::string publicLine;  // "ssh-ed25519 AAAA... comment"
};

KeyPair MakeKeyPair(const std::filesystem::path& dir, const std::string& name) {
    const auto file = dir / name;
    ChildProcess keygen({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", file.string()});
    EXPECT_EQ(keygen.Wait(), 0) << keygen.Stderr();
    std::string line = ReadFileBytes(file.string() + ".pub");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return {file, line};
}

class SshWay : public ChatServerFixture {
protected:
    bool StartWithSsh(DataFiles files = {}, const std::string& preferences = "") {
        sshPort_ = FreePort();
        return StartServer(files, "SshPort=" + std::to_string(sshPort_) + "\n" + preferences);
    }

    // The real ssh client, told to trust the new host and to use no
    // configuration, agent or key of the machine's: `options` say the rest.
    std::vector<std::string> Ssh(const std::vector<std::string>& options, const std::vector<std::string>& command = {}) {
        std::vector<std::string> argv = {"/usr/bin/ssh", "-F", "/dev/null", "-p", std::to_string(sshPort_),
                                         "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                         "-o", "LogLevel=ERROR", "-o", "IdentityAgent=none",
                                         "-o", "IdentitiesOnly=yes", "-o", "ConnectTimeout=10"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("127.0.0.1");
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }
    // A telnet user on the running server.
    TestClient& LogIn(const std::string& nick) {
        users_[nick] = std::make_unique<TestClient>(port_);
        users_[nick]->Login(nick);
        return *users_[nick];
    }
    static std::vector<std::string> NoKey() { return {"-o", "PubkeyAuthentication=no"}; }

    // ssh with a pty of its own, as from a terminal: `script` gives it one
    // and passes our bytes in and its output out unchanged.
    static std::vector<std::string> InPty(const std::vector<std::string>& argv) {
        std::string line;
        for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
        return {"/usr/bin/script", "-qfec", line, "/dev/null"};
    }

    unsigned short sshPort_ = 0;
};

// Without a pty the client's terminal echoes what the user types, so the
// server sends none of it back; lines end in LF. /quit ends the session
// with exit status 0.
TEST_F(SshWay, WithoutAPtyTheServerDoesNotEcho) {
    ASSERT_TRUE(StartWithSsh());
    ChildProcess ssh(Ssh(Concat(NoKey(), {"-T"})));
    ASSERT_TRUE(ssh.WaitForOutput("Nickname: \r\n"));
    ssh.Write("Alice\n");
    ASSERT_TRUE(ssh.WaitForOutput("*** Alice joined\r\n"));
    EXPECT_TRUE(observer_.WaitForLog("Client connecting: 127.0.0.1 (ssh)"));

    LogIn("bob");
    ssh.Write("hello from ssh\r\n");
    EXPECT_EQ(U("bob").Read("<Alice> hello from ssh\r\n"), "<Alice> hello from ssh\r\n");
    U("bob").Send("hi alice\r\n");
    ASSERT_TRUE(ssh.WaitForOutput("<bob> hi alice\r\n"));
    ssh.Write("/quit\n");
    EXPECT_EQ(ssh.Wait(), 0) << ssh.Stderr();
    EXPECT_EQ(ssh.Stdout(), kSshBanner + "Welcome!\r\n*** Alice joined\r\n*** bob joined\r\n"
                                         "<Alice> hello from ssh\r\n<bob> hi alice\r\n");
    EXPECT_EQ(ssh.Stderr(), "");
}

// With a pty the client leaves echo and editing to the server, as a telnet
// client in character mode does: each typed line shows once.
TEST_F(SshWay, WithAPtyTheServerEchoesAndEdits) {
    ASSERT_TRUE(StartWithSsh());
    LogIn("bob");
    ChildProcess ssh(InPty(Ssh(NoKey())));
    ASSERT_TRUE(ssh.WaitForOutput("Nickname: \r\n"));
    // Enter is CR in a raw terminal; Backspace is DEL; Ctrl-C does nothing.
    ssh.Write("Carol\r");
    ASSERT_TRUE(ssh.WaitForOutput("*** Carol joined\r\n"));
    U("bob").Read("*** Carol joined\r\n");
    ssh.Write("helllo\x7f\x7fo there\r");
    EXPECT_EQ(U("bob").Read("<Carol> hello there\r\n"), "<Carol> hello there\r\n");
    ssh.Write("/quit\r");
    EXPECT_EQ(ssh.Wait(), 0) << ssh.Stderr();
    EXPECT_EQ(ssh.Stdout(), kSshBanner + "Carol\r\nWelcome!\r\n*** Carol joined\r\n"
                                         "helllo\b \b\b \bo there\r\n<Carol> hello there\r\n/quit\r\n");
}

// The server never becomes a proxy and runs no command: each request is
// refused, and the server goes on serving.
TEST_F(SshWay, EverythingButTheTerminalIsRefused) {
    ASSERT_TRUE(StartWithSsh());
    const std::string target = "127.0.0.1:" + std::to_string(port_);
    struct Case {
        std::string name;
        std::vector<std::string> options, command;
        std::string said;  // what ssh reports on standard error
    };
    const std::vector<Case> cases = {
        {"a command", {}, {"cat", "/etc/passwd"}, "exec request failed"},
        {"a subsystem (sftp)", {"-s"}, {"sftp"}, "subsystem request failed"},
        {"a connection through the server (-W)", {"-W", target}, {}, "stdio forwarding failed"},
        {"a port on the server's side (-R)", {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:" + target}, {},
         "remote port forwarding failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess ssh(Ssh(Concat(NoKey(), c.options), c.command));
        ssh.CloseInput();
        EXPECT_NE(ssh.Wait(), 0);
        EXPECT_EQ(ssh.Stdout(), "");
        EXPECT_NE(ssh.Stderr().find(c.said), std::string::npos) << ssh.Stderr();
    }

    // A local forward: the client listens, but what connects to it reaches nothing.
    const unsigned short forwarded = FreePort();
    ChildProcess tunnel(Ssh(Concat(NoKey(), {"-N", "-L", std::to_string(forwarded) + ":" + target})));
    bool listening = false;
    for (int i = 0; i < 200 && !(listening = Listens(forwarded)); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(listening);
    EXPECT_EQ(TestClient(forwarded, "127.0.0.1", 0, false).ReadToClose(), "");

    // Agent forwarding asked for: the terminal still works, no agent is used.
    ChildProcess agent({"/usr/bin/ssh-agent", "-D", "-a", (MakeScratchDir("agent") / "sock").string()});
    ChildProcess ssh(Ssh(Concat(NoKey(), {"-T", "-A"})));
    ASSERT_TRUE(ssh.WaitForOutput("Nickname: \r\n"));
    ssh.Write("Dave\n/quit\n");
    EXPECT_EQ(ssh.Wait(), 0);

    LogIn("erin");
}

// A client that stops reading (here: nobody reads ssh's output) fills the
// channel's window, and then the server's queue for it: it is dropped as a
// telnet peer would be, and the server goes on.
TEST_F(SshWay, AClientThatStopsReadingIsDropped) {
    ASSERT_TRUE(StartWithSsh());
    ChildProcess sleeper(Ssh(Concat(NoKey(), {"-T"})));
    ASSERT_TRUE(sleeper.WaitForOutput("Nickname: \r\n"));
    sleeper.Write("sleeper\n");
    ASSERT_TRUE(observer_.WaitForLog("127.0.0.1 set nickname to: sleeper"));
    TestClient& talker = LogIn("talker");
    const std::string line = std::string(500, 'y') + "\r\n";
    std::string burst;
    for (int i = 0; i < 64; ++i) burst += line;
    std::thread drain([&] { talker.ReadToClose(); });
    for (int round = 0; round < 1000 && !observer_.WaitForLog("stopped reading", 0ms); ++round) talker.Send(burst);
    EXPECT_TRUE(observer_.WaitForLog("Client dropped: 127.0.0.1 (sleeper) stopped reading"));
    EXPECT_TRUE(observer_.WaitForLog("Client disconnecting: sleeper"));
    talker.CloseSocket();
    drain.join();
}

// Refused before the key exchange, as for TLS: not even the SSH version
// line is sent.
TEST_F(SshWay, RefusalsCloseBeforeTheKeyExchange) {
    ASSERT_TRUE(StartWithSsh({{"bans.txt", "127.0.0.1\r\n"}}));
    EXPECT_EQ(TestClient(sshPort_, "127.0.0.1", 0, false).ReadToClose(), "");
    EXPECT_TRUE(observer_.WaitForLog("Client connecting: 127.0.0.1 (ssh) is banned right now."));
    StopServer();
    io_.restart();

    ASSERT_TRUE(StartWithSsh());
    TestClient admitted(sshPort_, "127.0.0.1", 0, false);
    EXPECT_EQ(admitted.Read("SSH-2.0-"), "SSH-2.0-");
}

// Holding a place without a terminal is logging in too: a connection
// still without its session when the login time is up is closed, whether
// it stalls in the key exchange or authenticates and opens nothing.
TEST_F(SshWay, NoSessionWithinTheLoginTimeIsClosed) {
    options_.loginTimeout = 500ms;
    ASSERT_TRUE(StartWithSsh());
    TestClient stalled(sshPort_, "127.0.0.1", 0, false);
    stalled.Send("SSH-2.0-OpenSSH_9.2\r\n");
    const std::string said = stalled.ReadToClose();
    EXPECT_EQ(said.substr(0, 8), "SSH-2.0-");
    EXPECT_EQ(said.find("timed out"), std::string::npos);

    ChildProcess idle(Ssh(Concat(NoKey(), {"-N"})));
    EXPECT_NE(idle.Wait(), 0);
    EXPECT_EQ(idle.Stdout(), "");
}

// A goodbye still under way when its server stops (the client, stopped,
// hears it only later) ends on the loop that runs on, without the server.
TEST_F(SshWay, AGoodbyeOutlivingItsServerEndsWithoutIt) {
    options_.loginTimeout = 500ms;
    ASSERT_TRUE(StartWithSsh());
    ChildProcess late(Ssh(Concat(NoKey(), {"-T"})));
    ASSERT_TRUE(late.WaitForOutput("Nickname: \r\n"));
    late.Send(SIGSTOP);
    ASSERT_TRUE(observer_.WaitForLog("Client disconnecting"));
    StopServer();
    io_.restart();
    std::thread loop([&] { io_.run(); });
    late.Send(SIGCONT);
    EXPECT_EQ(late.Wait(), 0);
    EXPECT_NE(late.Stdout().find("Login timed out."), std::string::npos) << late.Stdout();
    loop.join();
}

class SshKeys : public SshWay {
protected:
    void SetUp() override {
        keyDir_ = MakeScratchDir("keys");
        listed_ = MakeKeyPair(keyDir_, "listed");
        other_ = MakeKeyPair(keyDir_, "other");
    }
    // Logs in as Ann (registered, password "secret"), with the options given.
    std::unique_ptr<ChildProcess> ComeInAsAnn(const std::vector<std::string>& options) {
        auto ssh = std::make_unique<ChildProcess>(Ssh(Concat(options, {"-T"})));
        EXPECT_TRUE(ssh->WaitForOutput("Nickname: \r\n"));
        ssh->Write("Ann\n");
        return ssh;
    }
    std::filesystem::path keyDir_;
    KeyPair listed_, other_;
};

TEST_F(SshKeys, AListedKeyLogsItsNicknameInWithoutThePassword) {
    ASSERT_TRUE(StartWithSsh({{"user.dat", RegisteredRecord("Ann", "secret")},
                              {"sshkeys.txt", "# who may skip the password\r\n"
                                              "ann " + listed_.publicLine + "\r\n"
                                              "Ann ssh-ed25519 AAAAnotakey\r\n"
                                              "Ann\r\n"}}));
    EXPECT_TRUE(observer_.WaitForLog((dataDir_ / "sshkeys.txt").string() +
                                     " line 3: no ssh-ed25519 public key; skipped."));
    EXPECT_TRUE(observer_.WaitForLog((dataDir_ / "sshkeys.txt").string() +
                                     " line 4: expected NICKNAME KEYTYPE BASE64 [comment]; skipped."));

    auto keyed = ComeInAsAnn({"-i", listed_.file.string()});
    ASSERT_TRUE(keyed->WaitForOutput("*** Ann joined\r\n"));
    EXPECT_EQ(keyed->Stdout(), kSshBanner + "*** You have 0 messages.\r\nWelcome!\r\n*** Ann joined\r\n");
    EXPECT_TRUE(observer_.WaitForLog("127.0.0.1: Ann logged in by SSH key."));
    keyed->Write("/quit\n");
    EXPECT_EQ(keyed->Wait(), 0);

    struct Case {
        std::string name;
        std::vector<std::string> options;
    };
    // Neither an unlisted key nor no key at all is asked anything by SSH;
    // both get the chat's own password prompt.
    for (const Case& c : std::vector<Case>{{"an unlisted key", {"-i", other_.file.string()}}, {"no key", NoKey()}}) {
        SCOPED_TRACE(c.name);
        auto ssh = ComeInAsAnn(c.options);
        EXPECT_TRUE(ssh->WaitForOutput("Password: "));
        ssh->Write("secret\n");
        EXPECT_TRUE(ssh->WaitForOutput("*** Ann joined\r\n"));
        ssh->Write("/quit\n");
        EXPECT_EQ(ssh->Wait(), 0);
        EXPECT_EQ(ssh->Stderr(), "");
    }
}

TEST_F(SshKeys, TheKeyFileIsReadAgainAtReloadAndCountedForTheConsole) {
    ASSERT_TRUE(StartWithSsh({{"user.dat", RegisteredRecord("Ann", "secret")}, {"sshkeys.txt", "<missing>"}}));
    OnServer([](ChatServer& s) { EXPECT_EQ(s.SshKeyCount("Ann"), 0u); });
    WriteFileAtomic(dataDir_ / "sshkeys.txt", "Ann " + listed_.publicLine + "\nANN " + other_.publicLine + "\n");
    OnServer([](ChatServer& s) {
        s.ApplyPreferences();
        EXPECT_EQ(s.SshKeyCount("ann"), 2u);
        EXPECT_EQ(s.SshKeyCount("Bob"), 0u);
    });
    auto keyed = ComeInAsAnn({"-i", listed_.file.string()});
    EXPECT_TRUE(keyed->WaitForOutput("*** Ann joined\r\n"));
}

// The host key is made once, kept, readable by the owner only, and its
// fingerprint logged as OpenSSH prints it.
TEST_F(SshWay, TheHostKeyIsMadeOnceAndKept) {
    ASSERT_TRUE(StartWithSsh());
    const auto file = dataDir_ / "ssh_host_ed25519_key";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ChildProcess keygen({"/usr/bin/ssh-keygen", "-l", "-f", file.string()});
    ASSERT_EQ(keygen.Wait(), 0);
    // "256 SHA256:... comment (ED25519)"
    const std::string fingerprint = keygen.Stdout().substr(4, keygen.Stdout().find(' ', 4) - 4);
    const std::string logged = "SSH host key " + fingerprint + " (" + file.string() + ")";
    EXPECT_TRUE(observer_.WaitForLog(logged));

    observer_.Clear();
    ASSERT_TRUE(RestartServer());
    EXPECT_TRUE(observer_.WaitForLog(logged));
    for (const auto& line : observer_.LogLines()) EXPECT_EQ(line.find("Made an SSH host key"), std::string::npos);
}

// SshHostKey names the operator's own key; one that is missing is reported
// and the way stays closed, rather than a new key made in its place.
TEST_F(SshWay, AConfiguredHostKeyIsUsedAndNeverMade) {
    const auto keys = MakeScratchDir("hostkeys");
    ChildProcess keygen({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (keys / "mine").string()});
    ASSERT_EQ(keygen.Wait(), 0);
    ASSERT_TRUE(StartWithSsh({}, "SshHostKey=" + (keys / "mine").string() + "\n"));
    EXPECT_TRUE(observer_.WaitForLog("SSH host key SHA256:"));
    EXPECT_TRUE(observer_.WaitForLog("(ssh)"));
    EXPECT_FALSE(std::filesystem::exists(dataDir_ / "ssh_host_ed25519_key"));
    StopServer();
    observer_.Clear();
    io_.restart();

    ASSERT_TRUE(StartWithSsh({}, "SshHostKey=" + (keys / "missing").string() + "\n"));
    EXPECT_TRUE(observer_.WaitForLog("Databases ready."));
    EXPECT_FALSE(std::filesystem::exists(keys / "missing"));
    const auto errors = observer_.Errors();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [](const std::string& e) { return e.find("missing") != std::string::npos; }));
    for (const auto& line : observer_.LogLines()) EXPECT_EQ(line.find("(ssh)"), std::string::npos);
}

// Only elliptic-curve key exchanges are offered (a classic Diffie-Hellman
// group costs the server a large computation the client need not make),
// and only the host key's own signatures, never RSA with SHA-1.
TEST_F(SshWay, OffersOnlyCheapKeyExchangesAndTheHostKeysOwnSignatures) {
    const auto keys = MakeScratchDir("rsahost");
    ChildProcess keygen({"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", (keys / "rsa").string()});
    ASSERT_EQ(keygen.Wait(), 0);
    struct Case {
        std::string hostKey;  // SshHostKey, or the server's own Ed25519 key
        std::vector<std::string> options;
        std::string refusal;  // what ssh says, or empty when the terminal opens
    };
    const std::string noKex = "no matching key exchange method found";
    const std::string noHostKey = "no matching host key type found";
    const std::vector<Case> cases = {
        {"", {"-o", "KexAlgorithms=diffie-hellman-group18-sha512"}, noKex},
        {"", {"-o", "KexAlgorithms=diffie-hellman-group16-sha512"}, noKex},
        {"", {"-o", "KexAlgorithms=diffie-hellman-group14-sha256"}, noKex},
        {"", {"-o", "KexAlgorithms=diffie-hellman-group-exchange-sha256"}, noKex},
        {"", {"-o", "KexAlgorithms=curve25519-sha256"}, ""},
        {"", {"-o", "KexAlgorithms=curve25519-sha256@libssh.org"}, ""},
        {"", {"-o", "KexAlgorithms=ecdh-sha2-nistp256"}, ""},
        {"", {"-o", "HostKeyAlgorithms=rsa-sha2-256"}, noHostKey},
        {"rsa", {"-o", "HostKeyAlgorithms=ssh-rsa"}, noHostKey},
        {"rsa", {"-o", "HostKeyAlgorithms=ssh-ed25519"}, noHostKey},
        {"rsa", {"-o", "HostKeyAlgorithms=rsa-sha2-256"}, ""},
        {"rsa", {"-o", "HostKeyAlgorithms=rsa-sha2-512"}, ""},
    };
    std::string running;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostKey + " " + c.options.back());
        if (c.hostKey != running || !sshPort_) {
            if (sshPort_) {
                StopServer();
                io_.restart();
            }
            ASSERT_TRUE(StartWithSsh({}, c.hostKey.empty() ? "" : "SshHostKey=" + (keys / c.hostKey).string() + "\n"));
            running = c.hostKey;
        }
        auto argv = Ssh(Concat(NoKey(), Concat(c.options, {"-T"})));
        // ssh says why it gave up at the level of information.
        std::replace(argv.begin(), argv.end(), std::string("LogLevel=ERROR"), std::string("LogLevel=INFO"));
        if (c.refusal.empty()) {
            ChildProcess ssh(argv);
            EXPECT_TRUE(ssh.WaitForOutput("Nickname: \r\n")) << ssh.Stderr();
            ssh.CloseInput();
            ssh.Wait();
            continue;
        }
        // Now and then (about one run in ten here) the server hangs up on an
        // offer without a match before its own offer has reached ssh, which
        // then says only "Connection closed"; ssh names the refusal once it
        // has read the server's offer.
        std::string said;
        for (int attempt = 0; attempt < 3 && said.find(c.refusal) == std::string::npos; ++attempt) {
            ChildProcess ssh(argv);
            ssh.CloseInput();
            EXPECT_NE(ssh.Wait(), 0);
            said = ssh.Stderr();
        }
        EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
    }
}

// The handshakes run on a worker thread of their own: while one is held
// up there, the chat on the loop goes on.
TEST_F(SshWay, HandshakesRunOffTheChatsLoop) {
    HeldHandshakes held;
    options_.handshakeStep = held.Hook();
    ASSERT_TRUE(StartWithSsh());
    LogIn("amy");
    LogIn("bob");
    ChildProcess ssh(Ssh(Concat(NoKey(), {"-T"})));
    ASSERT_TRUE(held.WaitHeld());
    U("amy").Send("still here\r\n");
    EXPECT_EQ(U("bob").Read("<amy> still here\r\n"), "<amy> still here\r\n");
    held.Release();
    EXPECT_TRUE(ssh.WaitForOutput("Nickname: \r\n")) << ssh.Stderr();
}

// Handshakes under way are few: at most MaxSshStartups server-wide and
// MaxSshStartupsPerAddress (3) from one address; one more is closed before
// the server says anything.
// A place is free again once a handshake ends.
TEST_F(SshWay, OnlySoManyHandshakesAtOnce) {
    struct Case {
        std::string preferences;
        std::vector<std::string> admitted;  // addresses, in order, whose handshake starts
        std::string refused;                // the address of the one closed at once
    };
    const std::vector<Case> cases = {
        {"MaxSshStartups=2\n", {"127.0.0.1", "127.0.0.2"}, "127.0.0.3"},
        {"MaxSshStartups=0\n", {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2"}, "127.0.0.1"},
        {"MaxSshStartupsPerAddress=1\n", {"127.0.0.1", "127.0.0.2"}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preferences);
        ASSERT_TRUE(StartWithSsh({}, c.preferences));
        std::vector<std::unique_ptr<TestClient>> started;
        for (const auto& address : c.admitted) {
            started.push_back(std::make_unique<TestClient>(sshPort_, address, 0, false));
            EXPECT_EQ(started.back()->Read("SSH-2.0-"), "SSH-2.0-");
        }
        TestClient refused(sshPort_, c.refused, 0, false);
        EXPECT_EQ(refused.ReadToClose(), "");
        EXPECT_TRUE(refused.PeerClosed());
        started.front()->CloseSocket();
        EXPECT_TRUE(Eventually([&] {
            TestClient next(sshPort_, c.admitted.front(), 0, false);
            return next.Read("SSH-2.0-") == "SSH-2.0-";
        }));
        StopServer();
        io_.restart();
    }
}

// A client must have authenticated within the grace time, however long
// the chat's own login may take.
TEST_F(SshWay, AHandshakeThatStallsEndsAtTheGraceTime) {
    options_.sshLoginGrace = 300ms;
    ASSERT_TRUE(StartWithSsh());
    TestClient stalled(sshPort_, "127.0.0.1", 0, false);
    stalled.Send("SSH-2.0-OpenSSH_9.2\r\n");
    EXPECT_EQ(stalled.ReadToClose().substr(0, 8), "SSH-2.0-");
    EXPECT_TRUE(stalled.PeerClosed());
}

// A re-key costs the server an exchange: a client may ask for three a
// minute, and the fourth ends its session. OpenSSH re-keys after every
// RekeyLimit bytes; the calm client sends the same lines without.
TEST_F(SshWay, AClientThatKeepsReKeyingIsClosed) {
    ASSERT_TRUE(StartWithSsh());
    const std::string lines = [] {
        std::string text;
        for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " " + std::string(200, 'r') + "\n";
        return text;
    }();
    ChildProcess calm(Ssh(Concat(NoKey(), {"-T"})));
    ASSERT_TRUE(calm.WaitForOutput("Nickname: \r\n"));
    calm.Write("calm\n" + lines + "/quit\n");
    EXPECT_EQ(calm.Wait(), 0) << calm.Stderr();

    ChildProcess rekeying(Ssh(Concat(NoKey(), {"-T", "-o", "RekeyLimit=256"})));
    ASSERT_TRUE(rekeying.WaitForOutput("Nickname: \r\n"));
    rekeying.Write("rekeying\n" + lines);
    EXPECT_TRUE(observer_.WaitForLog("Client disconnecting: rekeying"));
    rekeying.CloseInput();
    EXPECT_NE(rekeying.Wait(), 0);
}

TEST(SshKeyList, ParsesTheLinesAnOperatorWrites) {
    const std::string key = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
    std::vector<std::string> problems;
    const auto list = SshKeyList::Parse({"", "   ", "# comment", "Ann ssh-ed25519 " + key + " ann@laptop",
                                         "Mary Jane ssh-ed25519 " + key, "Bob ssh-ed25519", "Bob ssh-foo " + key,
                                         "Bob ssh-rsa " + key},
                                        problems);
    EXPECT_TRUE(list.ListsFor("ANN", key));
    EXPECT_TRUE(list.ListsFor("mary jane", key));
    EXPECT_FALSE(list.ListsFor("Mary", key));
    EXPECT_TRUE(list.Lists(key));
    EXPECT_FALSE(list.Lists("AAAA"));
    EXPECT_EQ(list.CountFor("Bob"), 0u);
    EXPECT_EQ(problems, (std::vector<std::string>{"line 6: expected NICKNAME KEYTYPE BASE64 [comment]",
                                                  "line 7: expected NICKNAME KEYTYPE BASE64 [comment]",
                                                  "line 8: no ssh-rsa public key"}));
}

}  // namespace
}  // namespace qm::test
