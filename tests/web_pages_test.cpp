// The browser page's HTTP side without a socket: which requests get a file,
// which are refused, what every answer carries; the origin check of the
// WebSocket upgrade; and whose X-Forwarded-For is believed.
#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>

#include "access/web/trusted_proxies.h"
#include "access/web/web_origin.h"
#include "access/web/web_pages.h"
#include "net/tls_server_context.h"
#include "scratch_dir.h"
#include "storage/text_file.h"

namespace qm::test {
namespace {

namespace http = boost::beast::http;

// Builds an HTTP/1.1 request (version 11) with a fixed Host header; tests that care about the
// Host, such as the origin check, replace it afterwards with set.
WebRequest Request(http::verb method, std::string_view target) {
    WebRequest request(method, target, 11);
    request.set(http::field::host, "chat.example:8080");
    return request;
}

class WebPagesTest : public ::testing::Test {
protected:
    // Each test gets a fresh scratch folder holding the three files that may be served, a
    // subfolder with a file that must not be served, and a file in the folder's parent.
    void SetUp() override {
        folder_ = MakeScratchDir("web");
        WriteFileAtomic(folder_ / "index.html", "<!doctype html>page");
        WriteFileAtomic(folder_ / "xterm.js", "var Terminal;");
        WriteFileAtomic(folder_ / "xterm.css", ".xterm{}");
        std::filesystem::create_directory(folder_ / "private");
        WriteFileAtomic(folder_ / "private" / "secret.txt", "secret");
        // outside.txt lies in the parent of the served folder, so "/../outside.txt" and its
        // percent-encoded form "/%2e%2e/outside.txt" could reach it only by climbing out of the
        // folder; both cases expect 404.
        WriteFileAtomic(folder_.parent_path() / "outside.txt", "outside");
    }
    std::filesystem::path folder_;
};

TEST_F(WebPagesTest, OnlyTheFolderOwnFilesAreServed) {
    const WebPages pages = WebPages::Load(folder_);
    struct Case {
        http::verb method;
        std::string target;
        http::status status;
        std::string body;
        std::string type;
    };
    // Each case gives a method and target and the expected status, body and Content-Type; "/",
    // "/?reconnect=1" and "/index.html" all get the same page, while a subfolder's file, a doubled
    // leading slash and an unknown name all get the same 404 body.
    const std::vector<Case> cases = {
        {http::verb::get, "/", http::status::ok, "<!doctype html>page", "text/html; charset=utf-8"},
        {http::verb::get, "/?reconnect=1", http::status::ok, "<!doctype html>page", "text/html; charset=utf-8"},
        {http::verb::get, "/index.html", http::status::ok, "<!doctype html>page", "text/html; charset=utf-8"},
        {http::verb::get, "/xterm.js", http::status::ok, "var Terminal;", "text/javascript; charset=utf-8"},
        {http::verb::get, "/xterm.css", http::status::ok, ".xterm{}", "text/css; charset=utf-8"},
        {http::verb::get, "/../", http::status::not_found, "Not found.\n", "text/plain; charset=utf-8"},
        {http::verb::get, "/../outside.txt", http::status::not_found, "Not found.\n", "text/plain; charset=utf-8"},
        {http::verb::get, "/%2e%2e/outside.txt", http::status::not_found, "Not found.\n", "text/plain; charset=utf-8"},
        {http::verb::get, "/private/secret.txt", http::status::not_found, "Not found.\n", "text/plain; charset=utf-8"},
        {http::verb::get, "//etc/passwd", http::status::not_found, "Not found.\n", "text/plain; charset=utf-8"},
        {http::verb::get, "/nothing", http::status::not_found, "Not found.\n", "text/plain; charset=utf-8"},
        {http::verb::post, "/", http::status::method_not_allowed, "Only GET and HEAD.\n", "text/plain; charset=utf-8"},
    };
    // Every answer, refusals included, must carry the content security policy and nosniff, and a
    // Content-Length equal to the size of the body it sends.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const WebResponse response = pages.Answer(Request(c.method, c.target));
        EXPECT_EQ(response.result(), c.status);
        EXPECT_EQ(response.body(), c.body);
        EXPECT_EQ(response[http::field::content_type], c.type);
        EXPECT_EQ(response["Content-Security-Policy"], kContentSecurityPolicy);
        EXPECT_EQ(response["X-Content-Type-Options"], "nosniff");
        EXPECT_EQ(response[http::field::content_length], std::to_string(c.body.size()));
    }
    // HEAD reports the Content-Length a GET would, 13 for the 13 bytes of "var Terminal;", but
    // sends an empty body.
    const WebResponse head = pages.Answer(Request(http::verb::head, "/xterm.js"));
    EXPECT_EQ(head.result(), http::status::ok);
    EXPECT_EQ(head[http::field::content_length], "13");
    EXPECT_EQ(head.body(), "");
    // A method other than GET and HEAD, PUT here as POST above, is told the allowed ones through
    // the Allow header.
    EXPECT_EQ(pages.Answer(Request(http::verb::put, "/"))[http::field::allow], "GET, HEAD");
}

TEST_F(WebPagesTest, AFolderWithoutThePageIsRefused) {
    // Load throws WebFolderError both for a folder that does not exist and for one that exists
    // without index.html, as private holds only secret.txt.
    EXPECT_THROW(WebPages::Load(folder_ / "absent"), WebFolderError);
    EXPECT_THROW(WebPages::Load(folder_ / "private"), WebFolderError);
}

// A page of another site may not open the WebSocket, nor one that reaches
// this server under a name of its own (DNS rebinding); WebOrigins names
// the pages that may.
TEST(WebOrigin, OnlyThisServersPageMayOpenTheWebSocket) {
    const auto scratch = test::MakeScratchDir("origin");
    WriteFileAtomic(scratch / "cert.pem", MakeSelfSignedPem("chat.example.org"));
    // The same PEM file is given as both the certificate's path and the key's; its name,
    // chat.example.org, is the one the https rules accept as this server's.
    const auto certificate = std::make_shared<const TlsServerContext>(scratch / "cert.pem", scratch / "cert.pem");
    const OriginRules plain{{}, nullptr};
    const OriginRules https{{}, certificate};
    const OriginRules listed{{"https://chat.example.org", "http://10.0.0.5:8080"}, nullptr};
    using enum OriginVerdict;
    struct Case {
        std::string origin, host;  // origin empty: none sent
        const OriginRules* rules;
        bool throughProxy;
        OriginVerdict verdict;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", &plain, false, kAllowed},
        {"http://LOCALHOST:8080", "localhost:8080", &plain, false, kAllowed},
        {"http://[::1]:8080", "[::1]:8080", &plain, false, kAllowed},
        {"http://127.0.0.1:80", "127.0.0.1", &plain, false, kAllowed},        // the default port, said or not
        {"", "evil.example", &plain, false, kAllowed},                         // no browser
        {"http://127.0.0.1", "127.0.0.1:8080", &plain, false, kOtherOrigin},  // another port
        {"https://127.0.0.1:8080", "127.0.0.1:8080", &plain, false, kOtherOrigin},  // another scheme
        {"https://127.0.0.1:8080", "127.0.0.1:8080", &plain, true, kAllowed},       // a proxy's HTTPS
        {"http://evil.example:8080", "127.0.0.1:8080", &plain, false, kOtherOrigin},
        {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", &plain, false, kOtherOrigin},
        {"null", "127.0.0.1:8080", &plain, false, kOtherOrigin},
        {"127.0.0.1:8080", "127.0.0.1:8080", &plain, false, kOtherOrigin},
        // DNS rebinding: the page's own name, which is no name of this server's.
        {"http://evil.example:8080", "evil.example:8080", &plain, false, kUnknownHost},
        {"https://evil.example", "evil.example", &https, false, kUnknownHost},
        {"https://chat.example.org", "chat.example.org", &https, false, kAllowed},  // the certificate's name
        {"https://CHAT.example.org:443", "chat.example.org", &https, false, kAllowed},
        {"http://chat.example.org", "chat.example.org", &https, false, kOtherOrigin},
        {"https://chat.example.org", "chat.example.org", &plain, true, kUnknownHost},  // behind a proxy, unnamed
        {"https://chat.example.org", "chat.example.org", &listed, true, kAllowed},
        {"https://chat.example.org", "anything", &listed, false, kAllowed},
        {"http://10.0.0.5:8080", "10.0.0.5:8080", &listed, false, kAllowed},
        {"http://127.0.0.1:8080", "127.0.0.1:8080", &listed, false, kOtherOrigin},   // not listed
        {"https://evil.example", "evil.example", &listed, true, kOtherOrigin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin + " for " + c.host);
        WebRequest request = Request(http::verb::get, "/ws");
        request.set(http::field::host, c.host);
        // An empty origin sends no Origin header at all, the case of a client that is no browser,
        // which is allowed whatever its Host.
        if (!c.origin.empty()) request.set(http::field::origin, c.origin);
        EXPECT_EQ(CheckOrigin(request, *c.rules, c.throughProxy), c.verdict);
    }
    for (const char* bad : {"chat.example.org", "ftp://chat.example.org", "https://", "https://a b", "https://x:8o"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(NormalizeOrigin(bad), std::nullopt);
    }
    EXPECT_EQ(NormalizeOrigin(" HTTPS://Chat.Example.org:443 "), "https://chat.example.org");
}

TEST(TrustedProxiesTest, OnlyATrustedProxyNamesTheClient) {
    // Entries are separated by commas, with spaces around them, and mix single addresses with
    // prefixes of both address families.
    const auto proxies = TrustedProxies::Parse(" 127.0.0.1, 10.1.0.0/16 ,fd00::/8, ::1");
    const auto at = [](const char* text) { return boost::asio::ip::make_address(text); };
    struct Case {
        std::string peer, forwardedFor, client;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "203.0.113.7", "203.0.113.7"},
        {"127.0.0.1", "198.51.100.1, 203.0.113.7", "203.0.113.7"},  // the proxy's own entry is the last
        {"127.0.0.1", "198.51.100.1, 10.1.0.5", "198.51.100.1"},    // a chain of trusted proxies
        {"127.0.0.1", "198.51.100.1, 10.1.0.5, 127.0.0.1", "198.51.100.1"},
        {"127.0.0.1", "10.1.0.5, 127.0.0.1", "10.1.0.5"},          // trusted all the way: the first named
        {"127.0.0.1", "unknown, 10.1.0.5", "10.1.0.5"},
        {"127.0.0.1", "198.51.100.1,,203.0.113.7", "203.0.113.7"},
        {"127.0.0.1", "127.0.0.1, 203.0.113.7", "203.0.113.7"},    // the client's own entry on the left
        {"::ffff:127.0.0.1", "203.0.113.7", "203.0.113.7"},
        {"10.1.200.3", "2001:db8::5", "2001:db8::5"},
        {"fd12:3456::1", "203.0.113.7", "203.0.113.7"},
        {"::1", " 203.0.113.7 ", "203.0.113.7"},
        {"10.2.0.1", "203.0.113.7", "10.2.0.1"},       // not trusted
        {"192.0.2.9", "127.0.0.1", "192.0.2.9"},       // anyone may send the header
        {"127.0.0.1", "", "127.0.0.1"},
        {"127.0.0.1", "unknown", "127.0.0.1"},         // no address: the proxy's own
    };
    // An untrusted peer's header is never read, so the peer itself is the client, and a peer
    // written as an IPv4-mapped IPv6 address is trusted like its IPv4 form.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer + " says " + c.forwardedFor);
        EXPECT_EQ(proxies.ClientOf(at(c.peer.c_str()), c.forwardedFor), at(c.client.c_str()));
    }
    // Parse throws AddressListError for a prefix longer than its family allows (33 for IPv4, 129
    // for IPv6), an empty or non-numeric prefix, and a name instead of an address.
    for (const char* bad : {"127.0.0.1/33", "10.0.0.0/", "example.org", "10.0.0.0/8x", "::/129"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(TrustedProxies::Parse(bad), AddressListError);
    }
    // An empty list trusts nobody, not even loopback.
    EXPECT_FALSE(TrustedProxies::Parse("").Trusts(at("127.0.0.1")));
}

// Who may read /metrics without being listed: this machine, whichever way
// its address is written.
TEST(AddressPrefixesTest, LoopbackIsThisMachineOnly) {
    const auto at = [](const char* text) { return boost::asio::ip::make_address(text); };
    for (const char* local : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(IsLoopback(at(local))) << local;
    for (const char* other : {"10.0.0.1", "::2", "::ffff:10.0.0.1", "128.0.0.1", "::"}) EXPECT_FALSE(IsLoopback(at(other))) << other;
}

}  // namespace
}  // namespace qm::test
