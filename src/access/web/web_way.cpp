#include "access/web/web_way.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/range/iterator_range.hpp>
#include <optional>
#include <string>

#include "access/web/web_session.h"

namespace qm {

namespace http = boost::beast::http;

namespace {

// A request line and headers longer than this are no browser's.
constexpr std::uint32_t kMaxHeader = 8 * 1024;

// One HTTP connection until it becomes a WebSocket: the page's files are
// answered (several requests on one connection, as browsers send them);
// the upgrade at /ws, from the page of this server, becomes a session.
// `Stream` is plain TCP, or TLS over it.
template <typename Stream>
class WebVisit : public std::enable_shared_from_this<WebVisit<Stream>> {
public:
    WebVisit(OutputScheduler& scheduler, Stream stream, std::shared_ptr<const WebSettings> settings,
             AdmitSession admit)
        : scheduler_(scheduler), stream_(std::move(stream)), settings_(std::move(settings)), admit_(std::move(admit)) {}

    // HTTPS: the TLS handshake first, within the same time as a request.
    void Handshake() {
        boost::beast::get_lowest_layer(stream_).expires_after(settings_->requestTimeout);
        stream_.async_handshake(boost::asio::ssl::stream_base::server,
                                [self = this->shared_from_this()](boost::system::error_code ec) {
                                    if (!ec) self->ReadRequest();
                                });
    }

    void ReadRequest() {
        parser_.emplace();
        parser_->header_limit(kMaxHeader);
        parser_->body_limit(0);
        // A request that dribbles in is closed, as a login that never ends is.
        boost::beast::get_lowest_layer(stream_).expires_after(settings_->requestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
                             if (!ec) self->Handle(self->parser_->release());
                         });
    }

private:
    void Handle(WebRequest request) {
        if (boost::beast::websocket::is_upgrade(request)) {
            if (PathOf(request) != "/ws")
                return Answer(WebPages::Refusal(http::status::not_found, "Not found.\n", request.version()), false);
            if (!SameOrigin(request))
                return Answer(WebPages::Refusal(http::status::forbidden,
                                                "The chat's WebSocket is for the chat's own page.\n",
                                                request.version()),
                              false);
            return Upgrade(std::move(request));
        }
        const bool keepAlive = request.keep_alive();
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
        admit_(std::make_shared<WebSession<Stream>>(scheduler_, std::move(stream_), std::move(request)), *client);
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
};

}  // namespace

std::string_view WebWay::Label() const { return kWebLabel; }

void WebWay::Accept(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket, AdmitSession admit) {
    if (!settings_) return;
    using Tcp = boost::beast::tcp_stream;
    if (settings_->tls) {
        using Tls = boost::beast::ssl_stream<Tcp>;
        std::make_shared<WebVisit<Tls>>(scheduler, Tls(Tcp(std::move(socket)), *settings_->tls), settings_,
                                        std::move(admit))
            ->Handshake();
        return;
    }
    std::make_shared<WebVisit<Tcp>>(scheduler, Tcp(std::move(socket)), settings_, std::move(admit))->ReadRequest();
}

}  // namespace qm
