/*
 * Provides the helpers behind the chat server tests. RecordingObserver records the server's
 * observer callbacks under a mutex, and the test thread reads copies of them. ChatServerFixture
 * writes data files into a scratch directory, builds a ChatServer and runs its io_context on its
 * own thread; OnServer reaches the server by posting work to that thread and waiting for it.
 * TestClient is a blocking socket client that buffers what it receives and reads either exact
 * lengths or up to a marker. Connect, Do and Collect build on it: Collect sends an empty line and
 * takes everything that arrived before the server's fixed answer to it.
 */
#include "chat_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <future>

#include "bounded_wait.h"
#include "scratch_dir.h"
#include "storage/text_file.h"

namespace qm::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Callbacks run on the server's thread while tests read from their own, so every member that
// touches the recorded lists takes mutex_, and the getters return copies.
void RecordingObserver::LogLineAdded(const std::string& line, LogLevel) {
    std::lock_guard lock(mutex_);
    log_.push_back(line);
}

// All three kinds land in one list, marked by a prefix: an arrival of bob is "+bob", a rename from
// bob to rob is "bob>rob", and a departure is "-rob".
void RecordingObserver::OnlineUsersChanged(const OnlineUserChange& change) {
    switch (change.kind) {
    case OnlineUserChange::Kind::kAdded: UserArrived(change.nick); break;
    case OnlineUserChange::Kind::kRenamed: UserRenamed(change.nick, change.newNick); break;
    case OnlineUserChange::Kind::kRemoved: UserLeft(change.nick); break;
    }
}

void RecordingObserver::UserArrived(const std::string& nick) {
    std::lock_guard lock(mutex_);
    online_.push_back("+" + nick);
}

void RecordingObserver::UserRenamed(const std::string& oldNick, const std::string& newNick) {
    std::lock_guard lock(mutex_);
    online_.push_back(oldNick + ">" + newNick);
}

void RecordingObserver::UserLeft(const std::string& nick) {
    std::lock_guard lock(mutex_);
    online_.push_back("-" + nick);
}

void RecordingObserver::LinkLogLineAdded(const std::string& line, LogLevel) {
    std::lock_guard lock(mutex_);
    linkLog_.push_back(line);
}

void RecordingObserver::LinkStateChanged(LinkState state) {
    std::lock_guard lock(mutex_);
    linkStates_.push_back(state);
}

std::vector<std::string> RecordingObserver::LinkLog() const {
    std::lock_guard lock(mutex_);
    return linkLog_;
}

std::vector<LinkState> RecordingObserver::LinkStates() const {
    std::lock_guard lock(mutex_);
    return linkStates_;
}

void RecordingObserver::BansChanged(const std::vector<std::string>& bans) {
    std::lock_guard lock(mutex_);
    banLists_.push_back(bans);
}

std::vector<std::vector<std::string>> RecordingObserver::BanLists() const {
    std::lock_guard lock(mutex_);
    return banLists_;
}

std::vector<std::string> RecordingObserver::OnlineChanges() const {
    std::lock_guard lock(mutex_);
    return online_;
}

void RecordingObserver::OperatorError(const std::string& message) {
    std::lock_guard lock(mutex_);
    errors_.push_back(message);
}

// Only the main log and the errors are emptied; online changes, link log, link states and ban
// lists keep their history.
void RecordingObserver::Clear() {
    std::lock_guard lock(mutex_);
    log_.clear();
    errors_.clear();
}

std::vector<std::string> RecordingObserver::LogLines() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> RecordingObserver::Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

// The do-while checks at least once even when the limit is zero, and it copies the whole log on
// every 5 ms round.
bool RecordingObserver::WaitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        for (const auto& line : LogLines())
            if (line.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// "Hello there." is the announcement that Login and the tests pass to ExpectBanner, and the empty
// user.dat and mail.dat start each server with no registrations or mail.
DataFiles DefaultDataFiles() {
    return {
        {"qmserv.dat", "0\r\n0\r\nWelcome!\r\nBusy now.\r\n5\r\n"},
        {"messages.dat",
         "***\r\njoined\r\nleft\r\nquit\r\ndisconnected\r\nkilled by\r\nchannel\r\nopped by\r\n"
         "deopped by\r\nkicked by\r\nServOP\r\nChanOP\r\nYou are banned.\r\n"},
        {"help.txt", "Help text.\r\n"},
        {"helpchannel.txt", "Channel help.\r\n"},
        {"helpregister.txt", "Registration help.\r\n"},
        {"announce.txt", "Hello there.\r\n"},
        {"bans.txt", ""},
        {"user.dat", ""},
        {"mail.dat", ""},
    };
}

void WriteDefaultDataFiles(const std::filesystem::path& dir) {
    for (const auto& [name, text] : DefaultDataFiles()) WriteFileAtomic(dir / name, text);
}

std::string Fetch(unsigned short port, const std::string& request) {
    TestClient client(port, "127.0.0.1", 0, false);
    client.Send(request);
    return client.ReadToClose();
}

// Each call makes a new scratch directory. An override replaces a default of the same name, and
// the text "<missing>" leaves that file unwritten. Both limits are written as zero unless the
// test's own preferences name the key. For example, "MaxLinesPerSecond=3\n" produces
// "MaxConnectsPerAddressPerMinute=0\nMaxLinesPerSecond=3\n".
bool ChatServerFixture::StartServer(const DataFiles& overrides, const std::string& preferences) {
    dataDir_ = MakeScratchDir("chat");
    DataFiles files = DefaultDataFiles();
    for (const auto& [name, text] : overrides) files[name] = text;
    for (const auto& [name, text] : files)
        if (text != "<missing>") WriteFileAtomic(dataDir_ / name, text);
    // The tests send a line and then expect it handled before another
    // user's: only the tests of pacing itself have their lines paced.
    // Their clock stands still unless a test moves it, so connections a
    // minute are only limited where that is tested.
    const bool paced = preferences.find("MaxLinesPerSecond=") != std::string::npos;
    const bool rated = preferences.find("MaxConnectsPerAddressPerMinute=") != std::string::npos;
    WriteFileAtomic(dataDir_ / "preferences", std::string(paced ? "" : "MaxLinesPerSecond=0\n") +
                                                  (rated ? "" : "MaxConnectsPerAddressPerMinute=0\n") + preferences);
    return Run();
}

// Keeps dataDir_, so the new server reads what the previous one saved. io_.restart is needed
// because io_.stop leaves the context stopped, and run would otherwise return at once.
bool ChatServerFixture::RestartServer() {
    StopServer();
    io_.restart();
    return Run();
}

// The short delays let write-behind saving and its retries finish well within the tests' waits,
// and listening only on loopback keeps the server off other interfaces.
ChatServerOptions ChatServerFixture::TestTimings() {
    ChatServerOptions options;
    options.saving.writeBehindDelay = 50ms;
    options.badPasswordDelay = 300ms;
    options.adminCheckInterval = 0ms;
    options.saving.retryDelay = 50ms;
    options.saving.retryLimit = 200ms;
    options.listenAddresses = {"127.0.0.1"};
    return options;
}

// The port is read before the thread starts, while nothing else touches the server. The work guard
// keeps io_.run from returning when no handler is pending. started_ is set even when StartUp
// fails, so StopServer still joins the thread.
bool ChatServerFixture::Run() {
    ChatServerOptions options = options_;
    options.dataDir = dataDir_;
    options.preferencesFile = dataDir_ / "preferences";
    options.clock = &clock_;
    server_ = std::make_unique<ChatServer>(io_, observer_, LinkForServer(), options);
    ServerCreated(*server_);
    const bool ok = server_->StartUp();
    port_ = server_->ListeningPort();
    thread_ = std::thread([this] {
        auto guard = boost::asio::make_work_guard(io_);
        io_.run();
    });
    started_ = true;
    return ok;
}

// Close runs on the server's thread before the context stops. The server is destroyed only after
// the join, so no handler can touch it afterwards. The started_ guard makes a second call, such as
// from TearDown after a test's own StopServer, do nothing.
void ChatServerFixture::StopServer() {
    if (!started_) return;
    OnServer([](ChatServer& server) { server.Close(); });
    io_.stop();
    thread_.join();
    server_.reset();
    started_ = false;
}

// A failed test leaves its data files on disk for inspection.
void ChatServerFixture::TearDown() {
    StopServer();
    if (!HasFailure()) fs::remove_all(dataDir_);
}

// Capturing done and f by reference holds because Within aborts the program rather than returning
// while the posted lambda might still run.
void ChatServerFixture::OnServer(const std::function<void(ChatServer&)>& f) {
    std::promise<void> done;
    boost::asio::post(io_, [&] {
        f(*server_);
        done.set_value();
    });
    Within(done.get_future(), "end of the work on the server's thread");
}

// Compares nicknames exactly, with letter case; when several match, the last one visited wins, and
// it returns nullptr when none does. It must run on the server's thread, as it does inside
// OnServer.
TTcpSrvClient* ChatServerFixture::FindClient(ChatServer& server, const std::string& nick) {
    TTcpSrvClient* found = nullptr;
    server.Clients().ForEachClientDown([&](TTcpSrvClient& c) {
        if (c.Nick() == nick) found = &c;
    });
    return found;
}

// A failed ASSERT_NE returns only from the lambda: f is skipped and the failure is recorded, but
// the test goes on.
void ChatServerFixture::Set(const std::string& nick, const std::function<void(TTcpSrvClient&)>& f) {
    OnServer([&](ChatServer& s) {
        TTcpSrvClient* record = FindClient(s, nick);
        ASSERT_NE(record, nullptr) << nick;
        f(*record);
    });
}

// Logins happen in order, so earlier users receive the joins of later ones; the second loop drains
// those so each user starts with nothing pending.
void ChatServerFixture::Connect(const std::vector<std::string>& nicks, const DataFiles& files) {
    ASSERT_TRUE(StartServer(files));
    for (const auto& nick : nicks) {
        users_[nick] = std::make_unique<TestClient>(port_);
        users_[nick]->Login(nick);
    }
    for (const auto& nick : nicks) users_[nick]->Collect();
}

// Returns the echo followed by the replies; for example, Do("alice", "/l") can give "/l\r\n*** You
// are not an op.\r\n".
std::string ChatServerFixture::Do(const std::string& nick, const std::string& line) {
    U(nick).Send(line + "\r\n");
    return U(nick).Collect();
}

// Waiting until alice and bob have seen carol join ensures all three logins are finished. The
// second user may connect from another local address.
void ChatServerFixture::LogInThree(const std::string& second, const std::string& secondAddress) {
    ASSERT_TRUE(StartServer());
    alice_ = std::make_unique<TestClient>(port_);
    alice_->Login("alice");
    bob_ = std::make_unique<TestClient>(port_, secondAddress);
    bob_->Login(second);
    carol_ = std::make_unique<TestClient>(port_);
    carol_->Login("carol");
    alice_->ReadUntil("*** carol joined\r\n");
    bob_->ReadUntil("*** carol joined\r\n");
}


TestClient::TestClient(unsigned short port, const std::string& localAddress, int receiveBuffer, bool telnet) {
    const bool v6 = localAddress.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    int connected = -1;
    if (v6) {
        sockaddr_in6 remote{};
        remote.sin6_family = AF_INET6;
        remote.sin6_port = htons(port);
        ::inet_pton(AF_INET6, localAddress.c_str(), &remote.sin6_addr);
        connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    } else {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    }
    if (connected != 0) ADD_FAILURE() << "cannot connect to port " << port << " from " << localAddress;
    // Agree to the server's echo and SGA, as a telnet client does.
    if (telnet) Send("\xff\xfd\x01\xff\xfd\x03");
}

TestClient::~TestClient() { CloseSocket(); }

void TestClient::CloseSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// send may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE.
void TestClient::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ADD_FAILURE() << "send failed";
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

// The remaining time is recomputed each round, so the whole wait stays within limit. A time-out or
// poll failure returns false, while a close or receive error also sets peerClosed_.
bool TestClient::Fill(std::size_t bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffer_.size() < bytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            peerClosed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// Returns at most expected.size() bytes, and fewer on a time-out, so comparing the result with
// expected shows what did arrive. Any later bytes stay buffered.
std::string TestClient::Read(const std::string& expected) {
    Fill(expected.size(), 5s);
    const std::size_t n = std::min(expected.size(), buffer_.size());
    std::string got = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return got;
}

// Asks for one byte more each round. On a time-out it records the failure and hands back
// everything buffered, leaving the buffer empty.
std::string TestClient::ReadUntil(const std::string& marker) {
    std::size_t at;
    while ((at = buffer_.find(marker)) == std::string::npos) {
        if (!Fill(buffer_.size() + 1, 5s)) {
            ADD_FAILURE() << "never received: " << marker << "\nreceived: " << buffer_;
            return std::exchange(buffer_, {});
        }
    }
    std::string got = buffer_.substr(0, at + marker.size());
    buffer_.erase(0, at + marker.size());
    return got;
}

// Stops when Fill fails, that is, when the peer closes or stays silent for 5 s.
std::string TestClient::ReadToClose() {
    while (Fill(buffer_.size() + 1, 5s)) {
    }
    return std::exchange(buffer_, {});
}

std::string TestClient::ExpectBanner(const std::string& announcement) {
    const std::string expected = kGreeting + "Announcements:\r\n" + announcement + "Nickname: \r\n";
    std::string got = Read(expected);
    EXPECT_EQ(got, expected);
    return got;
}

void TestClient::Login(const std::string& nick) {
    ExpectBanner("Hello there.\r\n");
    Send(nick + "\r\n");
    const std::string expected = nick + "\r\nWelcome!\r\n*** " + nick + " joined\r\n";
    EXPECT_EQ(Read(expected), expected);
}

// Relies on the server answering lines in order, so the answer comes after everything caused
// earlier.
std::string TestClient::Collect() {
    // An empty line: answered " No text to send." and nothing else.
    static const std::string kAnswer = "*** No text to send.\r\n";
    Send("\r\n");
    std::string got = ReadUntil(kAnswer);
    // Drops the fixed answer from the end.
    got.resize(got.size() - kAnswer.size());
    // The trailing line end dropped here is the echo of the empty line. For example, "*** alice
    // left\r\n\r\n*** No text to send.\r\n" yields "*** alice left\r\n".
    if (got.size() >= 2 && got.compare(got.size() - 2, 2, "\r\n") == 0) got.resize(got.size() - 2);
    return got;
}

}  // namespace qm::test
