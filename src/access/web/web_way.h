#pragma once
// The browser's way in: an HTTP listener that serves the page (a terminal
// in the browser) and turns the page's WebSocket at /ws into a terminal
// session. The requests before it are the way's own business: a page
// fetched is no connection of the chat. With a certificate of the
// operator's it speaks HTTPS only.
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "access/way_in.h"
#include "access/web/trusted_proxies.h"
#include "access/web/web_origin.h"
#include "access/web/web_pages.h"
#include "net/address_connections.h"
#include "net/address_prefixes.h"
#include "net/handshake_worker.h"

namespace qm {

// What the way's connections go by; replaced whole at a reload, while
// connections under way keep theirs.
struct WebSettings {
    WebPages pages;
    TrustedProxies proxies;
    // A request must have arrived whole within this.
    std::chrono::milliseconds requestTimeout{60000};
    // HTTPS and WSS with this certificate; null: plain HTTP.
    std::shared_ptr<boost::asio::ssl::context> tls;
    // The server's metrics in Prometheus text, for GET /metrics (none: 404),
    // answered to this machine and to the clients of this list only.
    std::function<std::string()> metrics;
    AddressPrefixes metricsAllow;
    // Connections not upgraded to a WebSocket at once from one address group
    // (0: no cap). A browser opens up to six for a page's files, and people
    // share addresses behind NAT. A trusted proxy's are not counted: it
    // speaks for many, and holds its own connections.
    int pageConnectionsPerAddress = 16;
    // Who may open the WebSocket.
    OriginRules origins;
    // Told the Host of an upgrade refused as no name of this server's.
    std::function<void(const std::string& host)> unknownHost;
};

class WebWay final : public WayIn {
public:
    // HTTPS handshakes run on `handshakes`, off the loop.
    explicit WebWay(std::shared_ptr<HandshakeWorker> handshakes) : handshakes_(std::move(handshakes)) {}
    std::string_view Label() const override;
    void Accept(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket, AdmitSession admit) override;

    void SetSettings(std::shared_ptr<const WebSettings> settings) { settings_ = std::move(settings); }
    bool HasSettings() const { return settings_ != nullptr; }

private:
    std::shared_ptr<HandshakeWorker> handshakes_;
    std::shared_ptr<const WebSettings> settings_;
    // The page connections of each address group, shared with the
    // connections, which may outlive the way.
    std::shared_ptr<AddressConnections> pageConnections_ = std::make_shared<AddressConnections>();
};

}  // namespace qm
