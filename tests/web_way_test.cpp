// The browser's way in over real sockets: the page over HTTP, and the
// terminal over a WebSocket (Beast's own client), with the checks a page
// of another site, a proxy, a ban or a flood run into.
#include <sys/socket.h>
#include <sys/time.h>

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "access/web/web_session.h"
#include "bounded_wait.h"
#include "chat_fixture.h"
#include "held_handshakes.h"
#include "commands/attempt_throttle.h"
#include "storage/user_database.h"
#include "net/tls_server_context.h"
#include "scratch_dir.h"
#include "storage/text_file.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::asio::ip::tcp;

const std::string kWebBanner = "Announcements:\r\nHello there.\r\nNickname: \r\n";

// A browser's WebSocket, as far as the server can tell: Beast's client
// with the page's origin (or another's), reading with a time limit.
class PageSocket {
public:
    PageSocket(unsigned short port, const std::string& origin, const std::string& forwardedFor = "")
        : ws_(io_) {
        auto& socket = ws_.next_layer();
        socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        const timeval limit{5, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ws_.set_option(websocket::stream_base::decorator([origin, forwardedFor](websocket::request_type& request) {
            if (!origin.empty()) request.set(http::field::origin, origin);
            if (!forwardedFor.empty()) request.set("X-Forwarded-For", forwardedFor);
        }));
        host_ = "127.0.0.1:" + std::to_string(port);
    }
    // The upgrade; the server's answer when it refused.
    std::optional<websocket::response_type> Open() {
        websocket::response_type response;
        beast::error_code ec;
        ws_.handshake(response, host_, "/ws", ec);
        if (ec) return response;
        ws_.binary(true);
        return std::nullopt;
    }
    void Type(const std::string& bytes) { ws_.write(boost::asio::buffer(bytes)); }
    // What the server sent until `text` came (or the time ran out).
    std::string ReadUntil(const std::string& text) {
        while (seen_.find(text) == std::string::npos) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            ws_.read(buffer, ec);
            if (ec) break;
            EXPECT_TRUE(ws_.got_binary());
            seen_ += beast::buffers_to_string(buffer.data());
        }
        const auto end = seen_.find(text);
        const std::string got = seen_.substr(0, end == std::string::npos ? std::string::npos : end + text.size());
        seen_.erase(0, got.size());
        return got;
    }
    // How the connection ended: the close frame's code, or the error.
    beast::error_code ReadToEnd() {
        beast::error_code ec;
        while (!ec) {
            beast::flat_buffer buffer;
            ws_.read(buffer, ec);
        }
        return ec;
    }
    websocket::stream<tcp::socket>& ws() { return ws_; }

private:
    boost::asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
    std::string host_;
    std::string seen_;
};

class WebWay : public ChatServerFixture {
protected:
    bool StartWithWeb(const DataFiles& files = {}, const std::string& preferences = "") {
        options_.webDir = QM_WEB_DIR;
        webPort_ = FreePort();
        return StartServer(files, "WebPort=" + std::to_string(webPort_) + "\n" + preferences);
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(webPort_); }
    unsigned short webPort_ = 0;
};

TEST_F(WebWay, ThePageIsServedAndNothingElse) {
    ASSERT_TRUE(StartWithWeb());
    EXPECT_TRUE(observer_.WaitForLog("Listening on 127.0.0.1 port " + std::to_string(webPort_) + " (web)"));
    const std::string page = Fetch(webPort_, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self' "
                        "'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'\r\n"),
              std::string::npos);
    EXPECT_NE(page.find("<script src=\"xterm.js\"></script>"), std::string::npos);
    for (const std::string target : {"/../", "/../CMakeCache.txt", "/ws", "/nothing"}) {
        SCOPED_TRACE(target);
        const std::string refused = Fetch(webPort_, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(refused.substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
    }
    // The browser's several requests on one connection.
    TestClient browser(webPort_, "127.0.0.1", 0, false);
    browser.Send("GET /xterm.css HTTP/1.1\r\nHost: x\r\n\r\nGET /terminal.js HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(browser.ReadUntil("Disconnected. Press Enter to reconnect."), "");
}

TEST_F(WebWay, TheTerminalChatsWithATelnetUser) {
    ASSERT_TRUE(StartWithWeb());
    PageSocket page(webPort_, Origin());
    ASSERT_FALSE(page.Open().has_value());
    EXPECT_EQ(page.ReadUntil("Nickname: \r\n"), kWebBanner);
    // The server echoes, as for telnet: the page only passes bytes.
    page.Type("Wendy\r");
    EXPECT_EQ(page.ReadUntil("*** Wendy joined\r\n"), "Wendy\r\nWelcome!\r\n*** Wendy joined\r\n");
    EXPECT_TRUE(observer_.WaitForLog("Client connecting: 127.0.0.1 (web)"));
    users_["bob"] = std::make_unique<TestClient>(port_);
    U("bob").Login("bob");
    page.Type("h\xc3\xa9llo\r");
    EXPECT_EQ(U("bob").Read("<Wendy> h\xc3\xa9llo\r\n"), "<Wendy> h\xc3\xa9llo\r\n");
    U("bob").Send("hi wendy\r\n");
    EXPECT_NE(page.ReadUntil("<bob> hi wendy\r\n"), "");
    page.Type("/quit\r");
    EXPECT_EQ(page.ReadToEnd(), websocket::error::closed);
}

TEST_F(WebWay, RefusalsAreAnsweredBeforeTheUpgrade) {
    ASSERT_TRUE(StartWithWeb({{"bans.txt", "127.0.0.1\r\n"}}));
    PageSocket banned(webPort_, Origin());
    const auto answer = banned.Open();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result(), http::status::service_unavailable);
    EXPECT_EQ(answer->body(), "You are banned.\r\n");
    EXPECT_TRUE(observer_.WaitForLog("Client connecting: 127.0.0.1 (web) is banned right now."));

    StopServer();
    observer_.Clear();
    io_.restart();

    // A full server (at most one connection, a telnet user in it).
    ASSERT_TRUE(StartWithWeb({{"qmserv.dat", "0\r\n1\r\nWelcome!\r\nBusy now.\r\n5\r\n"}}));
    TestClient first(port_);
    first.ExpectBanner("Hello there.\r\n");
    PageSocket busy(webPort_, Origin());
    const auto full = busy.Open();
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->result(), http::status::service_unavailable);
    EXPECT_EQ(full->body(), "Sorry.  All connections full.  Please try again later\r\n");

    PageSocket foreign(webPort_, "http://evil.example");
    const auto refused = foreign.Open();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->result(), http::status::forbidden);
}

TEST_F(WebWay, OnlyATrustedProxyNamesTheClient) {
    ASSERT_TRUE(StartWithWeb({}, "TrustedProxies=127.0.0.1\n"));
    PageSocket proxied(webPort_, Origin(), "198.51.100.4, 203.0.113.9");
    ASSERT_FALSE(proxied.Open().has_value());
    EXPECT_TRUE(observer_.WaitForLog("Client connecting: 203.0.113.9 (web)"));
    StopServer();
    observer_.Clear();
    io_.restart();

    ASSERT_TRUE(StartWithWeb({}, "TrustedProxies=10.0.0.0/8\n"));
    PageSocket direct(webPort_, Origin(), "203.0.113.9");
    ASSERT_FALSE(direct.Open().has_value());
    EXPECT_TRUE(observer_.WaitForLog("Client connecting: 127.0.0.1 (web)"));
    StopServer();
    observer_.Clear();
    io_.restart();

    // The cap on one address's connections counts the address the proxy names.
    ASSERT_TRUE(StartWithWeb({}, "TrustedProxies=127.0.0.1\nMaxConnectionsPerAddress=1\n"));
    PageSocket one(webPort_, Origin(), "203.0.113.9");
    ASSERT_FALSE(one.Open().has_value());
    PageSocket other(webPort_, Origin(), "203.0.113.10");
    ASSERT_FALSE(other.Open().has_value());
    PageSocket again(webPort_, Origin(), "203.0.113.9");
    const auto busy = again.Open();
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->result(), http::status::service_unavailable);
    EXPECT_TRUE(observer_.WaitForLog("Client connecting: 203.0.113.9 (web) has too many connections already."));
}

// Wrong passwords count by the place they come from, and an IPv6 site is
// one place however many of its /64's addresses it uses.
TEST_F(WebWay, WrongPasswordsFromOneSlash64CountTogether) {
    options_.badPasswordDelay = 0ms;
    options_.failedPasswordFirstHold = 1500ms;
    const std::string bob = "Bob\r\n" + EncodePassword("Bob", "secret") + "\r\nY\r\nN\r\nN\r\nN\r\n";
    ASSERT_TRUE(StartWithWeb({{"user.dat", bob}}, "TrustedProxies=127.0.0.1\n"));
    for (int host = 1; host <= AttemptThrottle::kFreeFailures; ++host) {
        PageSocket guesser(webPort_, Origin(), "2001:db8:1:2::" + std::to_string(host));
        ASSERT_FALSE(guesser.Open().has_value());
        guesser.ReadUntil("Nickname: \r\n");
        guesser.Type("bob\rguess\r");
        EXPECT_NE(guesser.ReadUntil("Bad password, try another nick: "), "");
    }
    PageSocket next(webPort_, Origin(), "2001:db8:1:2::99");
    ASSERT_FALSE(next.Open().has_value());
    next.ReadUntil("Nickname: \r\n");
    next.Type("bob\r");
    EXPECT_EQ(next.ReadUntil("bob\r\n"), "bob\r\n");
    // Held at the nickname line, as the sixth try from one address is.
    bool held = false;
    for (int i = 0; i < 100 && !held; ++i) {
        OnServer([&](ChatServer& s) { s.Clients().ForEachClientDown([&](TTcpSrvClient& c) { held |= c.Paused(); }); });
        if (!held) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(held);
}

TEST_F(WebWay, FloodsAndDribblesAreClosed) {
    options_.loginTimeout = 500ms;
    ASSERT_TRUE(StartWithWeb());
    PageSocket page(webPort_, Origin());
    ASSERT_FALSE(page.Open().has_value());
    page.ReadUntil("Nickname: \r\n");
    // The server closes as soon as it has read the frame's header: with a
    // close frame ("too big"), or, while the client still writes, at once.
    beast::error_code ec;
    page.ws().write(boost::asio::buffer(std::string(70 * 1024, 'x')), ec);
    const beast::error_code end = page.ReadToEnd();
    EXPECT_NE(end, boost::asio::error::would_block) << "still open after 5 s";
    if (end == websocket::error::closed) {
        EXPECT_EQ(page.ws().reason().code, websocket::close_code::too_big);
    }
    EXPECT_TRUE(observer_.WaitForLog("Client disconnecting"));

    // A request head that is too long is dropped unanswered.
    EXPECT_EQ(Fetch(webPort_, "GET / HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(9000, 'p') + "\r\n\r\n"), "");

    // A request that never ends is dropped within the login time.
    TestClient dribbler(webPort_, "127.0.0.1", 0, false);
    dribbler.Send("GET / HTTP/1.1\r\nHost: x\r\n");
    EXPECT_EQ(dribbler.ReadToClose(), "");
    EXPECT_TRUE(dribbler.PeerClosed()) << "still open after 5 s without a byte";
}

// Connections that only fetch the page have a cap of their own per
// address (a browser opens six, people share addresses), and none lives
// for ever: after 100 requests the server closes it.
TEST_F(WebWay, PageConnectionsHaveACapAndAnEnd) {
    ASSERT_TRUE(StartWithWeb({}, "MaxPageConnectionsPerAddress=3\n"));
    const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Length: 40\r\nConnection: close\r\n\r\nToo many connections from your address.\n";
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<TestClient>(webPort_, "127.0.0.1", 0, false));
    EXPECT_EQ(TestClient(webPort_, "127.0.0.1", 0, false).ReadToClose(), busy);
    // Another address has a cap of its own.
    TestClient elsewhere(webPort_, "127.0.0.2", 0, false);
    elsewhere.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(elsewhere.ReadToClose().find("200 OK"), std::string::npos);
    // One that ends makes room.
    idle.front()->CloseSocket();
    EXPECT_TRUE(Eventually([&] {
        TestClient next(webPort_, "127.0.0.1", 0, false);
        next.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return next.ReadToClose().find("200 OK") != std::string::npos;
    }));
    // The 100th request on one connection is answered, and the server closes.
    idle.clear();
    TestClient browser(webPort_, "127.0.0.1", 0, false);
    std::string requests;
    for (int i = 0; i < 101; ++i) requests += "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n";
    browser.Send(requests);
    const std::string answers = browser.ReadToClose();
    EXPECT_TRUE(browser.PeerClosed());
    std::size_t count = 0;
    for (auto at = answers.find("HTTP/1.1 404"); at != std::string::npos; at = answers.find("HTTP/1.1 404", at + 1)) ++count;
    EXPECT_EQ(count, 100u);
}

// A page under a name of its own that points here (DNS rebinding) may not
// open the WebSocket; the log says why once a minute, with the hint. With
// WebOrigins, the pages it lists may, and no others.
TEST_F(WebWay, OnlyThisServersOwnPagesOpenTheWebSocket) {
    const auto upgrade = [&](const std::string& host, const std::string& origin) {
        TestClient client(webPort_, "127.0.0.1", 0, false);
        client.Send("GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        return client.ReadUntil("\r\n\r\n");
    };
    ASSERT_TRUE(StartWithWeb());
    const std::string evil = "evil.example:" + std::to_string(webPort_);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(upgrade(evil, "http://" + evil).substr(0, 22), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(observer_.WaitForLog("A WebSocket for the Host evil.example was refused: the page's origins may be "
                                     "named in WebOrigins (such as WebOrigins=https://chat.example.org)."));
    const auto lines = observer_.LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("evil.example") != std::string::npos; }),
              1);
    const std::string here = "127.0.0.1:" + std::to_string(webPort_);
    EXPECT_EQ(upgrade(here, "http://" + here).substr(0, 12), "HTTP/1.1 101");
    StopServer();
    io_.restart();

    ASSERT_TRUE(StartWithWeb({}, "WebOrigins=https://chat.example.org, http://Chat.example.net:8080\n"));
    EXPECT_EQ(upgrade("chat.example.org", "https://chat.example.org").substr(0, 12), "HTTP/1.1 101");
    EXPECT_EQ(upgrade("chat.example.net:8080", "http://chat.example.net:8080").substr(0, 12), "HTTP/1.1 101");
    const std::string hereNow = "127.0.0.1:" + std::to_string(webPort_);
    EXPECT_EQ(upgrade(hereNow, "http://" + hereNow).substr(0, 22), "HTTP/1.1 403 Forbidden");
}

// With a certificate of the operator's the page and its WebSocket are
// HTTPS and WSS only. The TLS handshake runs on the handshakes' worker,
// never on the chat's loop: while the worker is held up, the chat goes on.
TEST_F(WebWay, WithACertificateItIsHttpsOnly) {
    HeldHandshakes held;
    options_.handshakeStep = held.Hook();
    const auto certificate = MakeScratchDir("certificate") / "chat.pem";
    WriteFileAtomic(certificate, MakeSelfSignedPem("127.0.0.1"));
    ASSERT_TRUE(StartWithWeb({}, "TlsCertificate=" + certificate.string() + "\nTlsKey=" + certificate.string() + "\n"));
    EXPECT_TRUE(observer_.WaitForLog("(web)"));
    // Plain HTTP gets no page.
    EXPECT_EQ(Fetch(webPort_, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("200 OK"),
              std::string::npos);

    std::string seen, failure;
    std::thread browser([&] {
        try {
            boost::asio::io_context io;
            boost::asio::ssl::context client(boost::asio::ssl::context::tls_client);
            websocket::stream<beast::ssl_stream<tcp::socket>> wss(io, client);
            auto& socket = beast::get_lowest_layer(wss);
            socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), webPort_));
            const timeval limit{5, 0};
            ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            wss.next_layer().handshake(boost::asio::ssl::stream_base::client);
            const std::string host = "127.0.0.1:" + std::to_string(webPort_);
            wss.set_option(websocket::stream_base::decorator([&host](websocket::request_type& request) {
                request.set(http::field::origin, "https://" + host);
            }));
            wss.handshake(host, "/ws");
            while (seen.find("Nickname: \r\n") == std::string::npos) {
                beast::flat_buffer buffer;
                wss.read(buffer);
                seen += beast::buffers_to_string(buffer.data());
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    EXPECT_TRUE(held.WaitHeld());
    TestClient amy(port_), bob(port_);
    amy.Login("amy");
    bob.Login("bob");
    amy.Send("still here\r\n");
    EXPECT_EQ(bob.Read("<amy> still here\r\n"), "<amy> still here\r\n");
    held.Release();
    browser.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(seen, kWebBanner);
    EXPECT_TRUE(observer_.WaitForLog("Client connecting: 127.0.0.1 (web)"));
}

// An HTTPS handshake that never comes is closed within the time a request
// has, although the worker, not the loop, waits for it.
TEST_F(WebWay, AnHttpsHandshakeThatStallsEndsInTheRequestTime) {
    options_.loginTimeout = 300ms;
    const auto certificate = MakeScratchDir("certificate") / "chat.pem";
    WriteFileAtomic(certificate, MakeSelfSignedPem("127.0.0.1"));
    ASSERT_TRUE(StartWithWeb({}, "TlsCertificate=" + certificate.string() + "\nTlsKey=" + certificate.string() + "\n"));
    TestClient stalled(webPort_, "127.0.0.1", 0, false);
    stalled.Send("\x16\x03\x01");  // the start of a record, and no more
    EXPECT_EQ(stalled.ReadToClose(), "");
    EXPECT_TRUE(stalled.PeerClosed()) << "still open after 5 s";
}

// A refusal still being written when its server goes (the console stops
// its server on a loop that runs on) is answered all the same.
TEST(WebSessionAlone, ARefusalOutlivingItsServerIsStillAnswered) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const unsigned short port = acceptor.local_endpoint().port();
    std::optional<websocket::response_type> answer;
    std::thread browser([&] { answer = PageSocket(port, "http://127.0.0.1:" + std::to_string(port)).Open(); });
    tcp::socket socket = acceptor.accept();
    beast::flat_buffer buffer;
    WebRequest upgrade;
    http::read(socket, buffer, upgrade);

    auto scheduler = std::make_unique<OutputScheduler>(io);
    auto session = std::make_shared<PlainWebSession>(*scheduler, beast::tcp_stream(std::move(socket)),
                                                     std::move(upgrade));
    session->SendText("Busy now.\r\n");
    session->CloseDelayed();
    session->Start();
    session.reset();
    scheduler.reset();
    io.run();
    browser.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result(), http::status::service_unavailable);
    EXPECT_EQ(answer->body(), "Busy now.\r\n");
}

}  // namespace
}  // namespace qm::test
