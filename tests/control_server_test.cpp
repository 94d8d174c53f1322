// The control socket through a real Unix socket: a core host in this
// process, served as the daemon serves it, and clients that send JSON lines.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <deque>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "bounded_wait.h"
#include "boundary_ask.h"
#include "chat_fixture.h"
#include "control/control_protocol.h"
#include "control/control_server.h"
#include "daemon_process.h"
#include "descriptors_taken.h"
#include "host/core_host.h"
#include "host/observer_fan_out.h"
#include "scratch_dir.h"
#include "storage/text_file.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
using control::Json;

// A client of the socket that reads lines with a time limit.
class SocketClient {
public:
    explicit SocketClient(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SocketClient() { ::close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // Sends nothing more (as socat does at the end of its input).
    void ShutWrite() { ::shutdown(fd_, SHUT_WR); }
    // The next line, without its end; nothing after 5 s or at the end.
    std::optional<std::string> Line() {
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 5000) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    Json Message() {
        const auto line = Line();
        return line ? Json::parse(*line) : Json();
    }
    // Sends a request and returns its answer; what comes before it is kept for Event.
    Json Call(Json request) {
        request["id"] = ++lastId_;
        Send(request.dump() + "\n");
        for (Json message = Message(); !message.is_null(); message = Message()) {
            if (message.contains("id") && message["id"] == lastId_) return message;
            held_.push_back(std::move(message));
        }
        return Json();
    }
    // The next event called `name`, skipping others.
    Json Event(const std::string& name) {
        while (!held_.empty()) {
            Json message = std::move(held_.front());
            held_.pop_front();
            if (message.value("event", "") == name) return message;
        }
        for (Json message = Message(); !message.is_null(); message = Message())
            if (message.value("event", "") == name) return message;
        return Json();
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
    std::deque<Json> held_;
    std::int64_t lastId_ = 0;
};

// A core host served on a control socket as the daemon serves it, and ended
// in the daemon's order: the core stops, then the control server ends (its
// thread calls the core until it does), then the core goes.
class ServedCore {
public:
    ServedCore(const std::filesystem::path& dir, const std::filesystem::path& socket, OperatorObserver& observer)
        : observers_{&observer}, control_(std::make_unique<control::ControlServer>(socket)) {
        CoreHostOptions options;
        options.server.dataDir = dir;
        options.server.preferencesFile = dir / "preferences";
        options.server.listenAddresses = {"127.0.0.1"};
        observers_.Add(*control_);
        host_ = std::make_unique<CoreHost>(observers_, options);
        started_ = Await<bool>([&](auto started) { host_->Start(started); });
        if (started_) control_->Serve(*host_);
    }
    ~ServedCore() {
        EXPECT_TRUE(host_->Stop(10s));
        control_.reset();
        host_.reset();
    }
    ServedCore(const ServedCore&) = delete;
    ServedCore& operator=(const ServedCore&) = delete;

    bool Started() const { return started_; }
    CoreHost& Host() { return *host_; }
    const control::ControlServer& Control() const { return *control_; }

private:
    ObserverFanOut observers_;
    std::unique_ptr<control::ControlServer> control_;
    std::unique_ptr<CoreHost> host_;
    bool started_ = false;
};

class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchDir("control");
        WriteDefaultDataFiles(dir_);
        socket_ = dir_ / "control";
        served_ = std::make_unique<ServedCore>(dir_, socket_, observer_);
        ASSERT_TRUE(served_->Started());
        port_ = Await<unsigned short>([&](auto answer) { served_->Host().ListeningPort(answer); });
    }
    void TearDown() override {
        served_.reset();
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }
    // A client past the greeting.
    std::unique_ptr<SocketClient> Connect() {
        auto client = std::make_unique<SocketClient>(socket_);
        EXPECT_TRUE(client->Connected());
        const Json hello = client->Message();
        EXPECT_EQ(hello.value("hello", ""), "quillmoot");
        EXPECT_EQ(hello.value("protocol", 0), 1);
        return client;
    }

    std::filesystem::path dir_, socket_;
    RecordingObserver observer_;
    std::unique_ptr<ServedCore> served_;
    unsigned short port_ = 0;
};

TEST_F(ControlServerTest, OnlyTheOwnerAndGroupMayConnect) {
    struct stat info {};
    ASSERT_EQ(::stat(socket_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    // A second server on the same path finds this one alive.
    EXPECT_THROW(control::ControlServer second(socket_), control::ControlSocketError);
}

TEST_F(ControlServerTest, CallsAreAnsweredAndSettingsCountAtOnce) {
    auto client = Connect();
    EXPECT_TRUE(observer_.WaitForLog("Control connection 1 opened."));
    Json settings = client->Call({{"call", "settings"}});
    ASSERT_TRUE(settings.value("ok", false)) << settings.dump();
    EXPECT_EQ(settings["result"]["Prefix"], "***");
    EXPECT_EQ(settings["result"]["Bans"], Json::array());

    TestClient amy(port_);
    amy.Login("amy");
    // Bytes above 127 travel as the characters of the same number.
    Json set = client->Call({{"call", "set_setting"}, {"name", "Prefix"}, {"value", "\xc2\xbb>"}});
    EXPECT_EQ(set["result"], true);
    EXPECT_EQ(client->Call({{"call", "set_setting"}, {"name", "Nonsense"}, {"value", "x"}})["result"], false);
    TestClient bob(port_);
    bob.ExpectBanner("Hello there.\r\n");
    bob.Send("bob\r\n");
    EXPECT_EQ(amy.ReadUntil("bob joined\r\n"), "\xbb> bob joined\r\n");

    EXPECT_EQ(client->Call({{"call", "online_users"}})["result"], Json::array({"bob", "amy"}));
    EXPECT_EQ(client->Call({{"call", "roles_of"}, {"nick", "amy"}})["result"],
              (Json{{"servop", false}, {"chanop", false}, {"spy", false}}));
    EXPECT_TRUE(client->Call({{"call", "add_ban"}, {"entry", "10.0.0.9"}})["ok"].get<bool>());
    EXPECT_EQ(client->Call({{"call", "settings"}})["result"]["Bans"], Json::array({"10.0.0.9"}));
    EXPECT_EQ(client->Call({{"call", "write_files"}})["result"], true);
    EXPECT_EQ(ReadFileBytes(dir_ / "bans.txt"), "10.0.0.9\r\n");
}

TEST_F(ControlServerTest, ASubscriberGetsTheLogSoFarThenTheEvents) {
    auto client = Connect();
    EXPECT_TRUE(client->Call({{"call", "subscribe"}})["ok"].get<bool>());
    // The log from its first line on.
    EXPECT_EQ(client->Event("log")["line"], "Loaded Quillmoot.");
    Json line = client->Event("log");
    while (!line.is_null() && line["line"].get<std::string>().find("Databases ready.") == std::string::npos)
        line = client->Event("log");
    EXPECT_FALSE(line.is_null());
    TestClient amy(port_);
    amy.Login("amy");
    EXPECT_EQ(client->Event("online"), (Json{{"event", "online"}, {"kind", "added"}, {"nick", "amy"}, {"newNick", ""}}));
    client->Call({{"call", "ban"}, {"nick", "amy"}});
    EXPECT_EQ(client->Event("bans")["bans"], Json::array({"127.0.0.1"}));
    client->Call({{"call", "deactivate"}});
    EXPECT_EQ(client->Event("listening")["listening"], false);
}

// Requests piped in (socat, a script) are all answered, in turn, before the
// connection ends.
TEST_F(ControlServerTest, AClientThatHasSentAllStillGetsEveryAnswerInTurn) {
    auto client = Connect();
    client->Send(R"({"id":1,"call":"add_ban","entry":"203.0.113.7"})" "\n"
                 R"({"id":2,"call":"online_users"})" "\n"
                 R"({"id":3,"call":"write_files"})" "\n");
    client->ShutWrite();
    for (const int id : {1, 2, 3}) EXPECT_EQ(client->Message().value("id", 0), id);
    EXPECT_EQ(client->Line(), std::nullopt);
    EXPECT_EQ(ReadFileBytes(dir_ / "bans.txt"), "203.0.113.7\r\n");
}

// Bad requests are answered and the connection goes on; a line too long,
// or a client that stops reading, ends only that connection.
TEST_F(ControlServerTest, BadRequestsAndBadClientsLeaveTheServiceServing) {
    auto client = Connect();
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {"this is not json", "not JSON"},
        {"[1,2]", "a request is a JSON object"},
        {R"({"call":"ping"})", "\"id\" must be a whole number"},
        {R"({"id":7,"call":"explode"})", "unknown call explode"},
        {R"({"id":8,"call":"set_setting","name":"Prefix"})", "\"value\" is missing"},
        {R"({"id":9,"call":"set_role","nick":"a","role":"king","on":true})", "\"role\" must be servop, chanop or spy"},
        {R"({"id":10,"call":"add_ban","entry":"\u0100"})", "a text holds a character above U+00FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        client->Send(c.line + "\n");
        const Json answer = client->Message();
        EXPECT_EQ(answer.value("ok", true), false);
        EXPECT_EQ(answer.value("error", ""), c.error);
    }
    EXPECT_TRUE(client->Call({{"call", "ping"}})["ok"].get<bool>());

    SocketClient tooLong(socket_);
    tooLong.Line();
    tooLong.Send(std::string(control::kMaxRequestLine + 10, 'x'));
    EXPECT_EQ(Json::parse(tooLong.Line().value_or("{}")).value("error", ""), "request too long");
    EXPECT_EQ(tooLong.Line(), std::nullopt);

    // Asks and asks, and reads nothing.
    SocketClient deaf(socket_);
    std::string requests;
    for (int i = 0; i < 20000; ++i) requests += R"({"id":1,"call":"settings"})" "\n";
    std::thread flood([&] { deaf.Send(requests); });
    EXPECT_TRUE(observer_.WaitForLog("dropped: it stopped reading.", 20s));
    flood.join();

    EXPECT_TRUE(client->Call({{"call", "ping"}})["ok"].get<bool>());
    EXPECT_TRUE(Connect()->Call({{"call", "ping"}})["ok"].get<bool>());
}

// Out of descriptors, the control socket's accept fails until one is free.
// It is tried again after a wait that grows, not at once: tried at once, the
// control thread would spin on a core for as long as the shortage lasts.
TEST_F(ControlServerTest, RunningOutOfDescriptorsIsWaitedOutWithoutSpinning) {
    if (!kAllDescriptorsMayBeTaken) GTEST_SKIP() << kSanitizerNeedsDescriptors;
    std::unique_ptr<SocketClient> client;
    {
        DescriptorsTaken taken;
        ASSERT_TRUE(taken.Exhausted());
        // The connection is made in the kernel; the server cannot accept it.
        taken.ReleaseOne();
        client = std::make_unique<SocketClient>(socket_);
        ASSERT_TRUE(client->Connected());
        const auto& control = served_->Control();
        ASSERT_TRUE(Eventually([&] { return control.FailedAccepts() > 0; }));
        std::this_thread::sleep_for(500ms);
        // The waits double from 100 ms: ten tries would take 100 s. Tried
        // again at once, there are thousands in half a second.
        EXPECT_LE(control.FailedAccepts(), 10u) << "the failed accept was tried again at once, over and over";
    }
    // A descriptor is free again: a later try takes the connection.
    EXPECT_EQ(client->Message().value("hello", ""), "quillmoot");
    EXPECT_TRUE(observer_.WaitForLog("Control connection 1 opened."));
    EXPECT_TRUE(client->Call({{"call", "ping"}})["ok"].get<bool>());
}

// Clients that keep connecting while the server ends: an accept under way
// when the socket closes must neither start a connection nor be tried again
// on the closed socket, or the server's thread never ends (the test would
// then run out of time).
TEST(ControlServerEnd, ItEndsWhileClientsKeepConnecting) {
    const auto dir = MakeScratchDir("control_end");
    WriteDefaultDataFiles(dir);
    const auto socket = dir / "control";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        RecordingObserver observer;
        auto served = std::make_unique<ServedCore>(dir, socket, observer);
        ASSERT_TRUE(served->Started());
        std::atomic<bool> knocking = true;
        std::thread knocker([&] {
            while (knocking) SocketClient knock(socket);
        });
        // Some connections made, more on the way as it ends.
        EXPECT_TRUE(observer.WaitForLog("Control connection 3 opened."));
        served.reset();
        knocking = false;
        knocker.join();
    }
    std::filesystem::remove_all(dir);
}

// The daemon makes its socket where --control says, logs each control
// connection, answers, and removes the socket when it ends.
TEST(ControlDaemon, TheDaemonServesItsSocketAndRemovesItAtTheEnd) {
    const auto dir = MakeScratchDir("control_daemon");
    WriteDefaultDataFiles(dir);
    const auto socket = dir / "control";
    Daemon daemon(dir, {"--control", socket.string(), "--listen", "127.0.0.1"});
    ASSERT_TRUE(daemon.WaitForOutput("Databases ready.")) << daemon.Stderr();
    EXPECT_TRUE(daemon.WaitForOutput("Control socket at " + socket.string()));
    {
        SocketClient client(socket);
        ASSERT_TRUE(client.Connected());
        EXPECT_EQ(client.Message().value("hello", ""), "quillmoot");
        EXPECT_EQ(client.Call({{"call", "set_setting"}, {"name", "Busy"}, {"value", "Later."}})["result"], true);
        EXPECT_EQ(client.Call({{"call", "settings"}})["result"]["Busy"], "Later.");
        EXPECT_TRUE(daemon.WaitForOutput("Control connection 1 opened."));
    }
    EXPECT_TRUE(daemon.WaitForOutput("Control connection 1 closed."));
    EXPECT_EQ(daemon.Signal(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qm::test
