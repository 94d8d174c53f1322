#include "access/web/trusted_proxies.h"

#include <string>

#include "storage/ascii.h"

namespace qm {

boost::asio::ip::address TrustedProxies::ClientOf(const boost::asio::ip::address& peer,
                                                  std::string_view forwardedFor) const {
    // Each trusted hop appended the address it was reached from; the first
    // entry from the right that no trusted proxy wrote is the client's.
    // Anything left of it is the client's own say, and not believed.
    boost::asio::ip::address client = peer;
    std::string_view rest = forwardedFor;
    while (Trusts(client) && !TrimBlanks(rest).empty()) {
        const auto comma = rest.rfind(',');
        const std::string_view entry = TrimBlanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
        boost::system::error_code ec;
        const auto named = boost::asio::ip::make_address(std::string(entry), ec);
        // A hop that named no address ("unknown", a port): the last one known stands.
        if (ec) break;
        client = named;
    }
    return client;
}

}  // namespace qm
