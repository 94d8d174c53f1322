#include "access/web/trusted_proxies.h"

#include <string>

#include "storage/ascii.h"

namespace qm {

boost::asio::ip::address TrustedProxies::ClientOf(const boost::asio::ip::address& peer,
                                                  std::string_view forwardedFor) const {
    if (forwardedFor.empty() || !Trusts(peer)) return peer;
    const auto comma = forwardedFor.rfind(',');
    const std::string_view last =
        TrimBlanks(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
    boost::system::error_code ec;
    const auto client = boost::asio::ip::make_address(std::string(last), ec);
    return ec ? peer : client;
}

}  // namespace qm
