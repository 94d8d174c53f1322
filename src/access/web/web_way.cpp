#include "access/web/web_way.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/range/iterator_range.hpp>
#include <optional>
#include <string>

#include "access/web/web_session.h"
#include "net/address_text.h"
#include "net/counted_place.h"
#include "net/ssl_handshake.h"

namespace qm {

namespace http = boost::beast::http;

namespace {

// A request line and headers longer than this are no browser's.
constexpr std::uint32_t kMaxHeader = 8 * 1024;
// A page connection is closed after this long without a request, and after
// this many requests: a browser opens another when it needs one, and one
// client cannot keep connections for ever with a request now and then.
constexpr auto kPageIdle = std::chrono::seconds(15);
constexpr int kMostRequests = 100;

// A page connection's place in its address group's count, left when the
// connection ends or becomes a WebSocket (which the chat counts).
using PagePlace = CountedPlace<AddressConnections>;

// One HTTP connection until it becomes a WebSocket: the page's files are
// answered (several requests on one connection, as browsers send them);
// the upgrade at /ws, from the page of this server, becomes a session.
// `Stream` is plain TCP, or TLS over it.
template <typename Stream>
class WebVisit : public std::enable_shared_from_this<WebVisit<Stream>> {
public:
    WebVisit(OutputScheduler& scheduler, Stream stream, std::shared_ptr<const WebSettings> settings,
             AdmitSession admit, PagePlace place)
        : scheduler_(scheduler),
          stream_(std::move(stream)),
          settings_(std::move(settings)),
          admit_(std::move(admit)),
          place_(std::move(place)),
          handshakeTimer_(scheduler.io()) {}

    // HTTPS: the TLS handshake first, on the handshakes' worker (a
    // certificate's signature costs milliseconds), within the same time as
    // a request. Until it hands back, nothing here touches the stream.
    void Handshake(HandshakeWorker& worker) {
        auto& socket = boost::beast::get_lowest_layer(stream_).socket();
        boost::system::error_code ec;
        socket.non_blocking(true, ec);
        if (ec) return;
        const int fd = socket.native_handle();
        handshakeTimer_.expires_after(settings_->requestTimeout);
        // The worker sees the end, and hands back.
        handshakeTimer_.async_wait([fd](boost::system::error_code ec) {
            if (!ec) ::shutdown(fd, SHUT_RDWR);
        });
        auto& io = scheduler_.io();
        worker.Take(std::make_shared<SslHandshake>(
            stream_.native_handle(), fd, [self = this->shared_from_this(), &io](bool done) mutable {
                boost::asio::post(io, [self = std::move(self), done] { self->HandshakeBack(done); });
            }));
    }

    void ReadRequest() {
        parser_.emplace();
        parser_->header_limit(kMaxHeader);
        parser_->body_limit(0);
        // A request that dribbles in is closed, as a login that never ends
        // is; so is a connection kept open without requests.
        boost::beast::get_lowest_layer(stream_).expires_after(
            std::min<std::chrono::milliseconds>(settings_->requestTimeout, kPageIdle));
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
                             if (!ec) self->Handle(self->parser_->release());
                         });
    }

private:
    void HandshakeBack(bool done) {
        handshakeTimer_.cancel();
        if (done) ReadRequest();
    }

    void Handle(WebRequest request) {
        ++requests_;
        if (boost::beast::websocket::is_upgrade(request)) {
            if (PathOf(request) != "/ws")
                return Answer(WebPages::Refusal(http::status::not_found, "Not found.\n", request.version()), false);
            switch (CheckOrigin(request, settings_->origins, ThroughProxy())) {
            case OriginVerdict::kAllowed: break;
            case OriginVerdict::kOtherOrigin:
                return Answer(WebPages::Refusal(http::status::forbidden,
                                                "The chat's WebSocket is for the chat's own page.\n",
                                                request.version()),
                              false);
            case OriginVerdict::kUnknownHost: {
                const std::string host = HostName(request);
                if (settings_->unknownHost) settings_->unknownHost(host);
                return Answer(WebPages::Refusal(http::status::forbidden,
                                                "This server does not go by the name " + host +
                                                    "; its operator can name the page's origin in WebOrigins.\n",
                                                request.version()),
                              false);
            }
            }
            return Upgrade(std::move(request));
        }
        const bool keepAlive = request.keep_alive() && requests_ < kMostRequests;
        WebResponse response = PathOf(request) == "/metrics" && settings_->metrics ? Metrics(request)
                                                                                   : settings_->pages.Answer(request);
        response.keep_alive(keepAlive);
        Answer(std::move(response), keepAlive);
    }

    void Answer(WebResponse response, bool thenRead) {
        auto answer = std::make_shared<WebResponse>(std::move(response));
        http::async_write(stream_, *answer,
                          [self = this->shared_from_this(), answer, thenRead](boost::system::error_code ec, std::size_t) {
                              if (!ec && thenRead) self->ReadRequest();
                          });
    }

    // The server's numbers tell who is busy with what: for this machine and
    // the operator's list (after a trusted proxy's word) only.
    WebResponse Metrics(const WebRequest& request) {
        if (auto refused = WebPages::RefuseMethod(request)) return std::move(*refused);
        const auto client = ClientOf(request);
        if (!client || (!IsLoopback(client->address()) && !settings_->metricsAllow.Contains(client->address())))
            return WebPages::Refusal(http::status::forbidden,
                                     "The metrics are for the addresses MetricsAllow names.\n", request.version());
        return WebPages::Content(request, "text/plain; version=0.0.4; charset=utf-8", settings_->metrics());
    }

    void Upgrade(WebRequest request) {
        const auto client = ClientOf(request);
        if (!client) return;
        boost::beast::get_lowest_layer(stream_).expires_never();
        place_.Leave();
        admit_(std::make_shared<WebSession<Stream>>(scheduler_, std::move(stream_), std::move(request)), *client);
    }

    // Whether the peer is a proxy whose word is believed.
    bool ThroughProxy() {
        boost::system::error_code ec;
        const auto peer = boost::beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
        return !ec && settings_->proxies.Trusts(peer.address());
    }

    // The client's address (the one a trusted proxy names, or the peer's)
    // with the peer's port; nothing when the connection is gone.
    std::optional<boost::asio::ip::tcp::endpoint> ClientOf(const WebRequest& request) {
        boost::system::error_code ec;
        const auto peer = boost::beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
        if (ec) return std::nullopt;
        // Every X-Forwarded-For line, in order, is one list.
        std::string forwarded;
        for (const auto& line : boost::make_iterator_range(request.equal_range("X-Forwarded-For"))) {
            if (!forwarded.empty()) forwarded += ',';
            forwarded += line.value();
        }
        const auto client = settings_->proxies.ClientOf(peer.address(), forwarded);
        return boost::asio::ip::tcp::endpoint(client, peer.port());
    }

    OutputScheduler& scheduler_;
    Stream stream_;
    std::shared_ptr<const WebSettings> settings_;
    AdmitSession admit_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    PagePlace place_;
    int requests_ = 0;
    boost::asio::steady_timer handshakeTimer_;
};

}  // namespace

std::string_view WebWay::Label() const { return kWebLabel; }

void WebWay::Accept(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket, AdmitSession admit) {
    if (!settings_) return;
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return;  // the peer is already gone
    const bool counted = !settings_->proxies.Trusts(peer.address());
    const std::string address = AddressText(peer.address());
    const bool withinCap = !counted || pageConnections_->Arrive(address, settings_->pageConnectionsPerAddress);
    PagePlace place = counted ? PagePlace(pageConnections_, address) : PagePlace();
    if (!withinCap) {
        // Over its cap: an HTTP client hears so at once, before it has said
        // anything; HTTPS closes before the handshake costs anything.
        if (!settings_->tls) {
            static constexpr std::string_view kBusy =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Length: 40\r\nConnection: close\r\n\r\nToo many connections from your address.\n";
            socket.non_blocking(true, ec);
            (void)::send(socket.native_handle(), kBusy.data(), kBusy.size(), MSG_NOSIGNAL);
        }
        return;
    }
    using Tcp = boost::beast::tcp_stream;
    if (settings_->tls) {
        using Tls = boost::beast::ssl_stream<Tcp>;
        std::make_shared<WebVisit<Tls>>(scheduler, Tls(Tcp(std::move(socket)), *settings_->tls), settings_,
                                        std::move(admit), std::move(place))
            ->Handshake(*handshakes_);
        return;
    }
    std::make_shared<WebVisit<Tcp>>(scheduler, Tcp(std::move(socket)), settings_, std::move(admit), std::move(place))
        ->ReadRequest();
}

}  // namespace qm
