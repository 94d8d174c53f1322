#pragma once
// Reverse proxies whose word on the client's address is believed. A
// request's X-Forwarded-For lines are one list, each proxy appending the
// address it was reached from; walking it from the right past every trusted
// proxy gives the client's address, for bans, caps and the log. From any
// other peer the header is ignored, since anyone can send it, and so is
// every entry left of the first untrusted one.
#include <boost/asio/ip/address.hpp>
#include <string_view>
#include <utility>

#include "net/address_prefixes.h"

namespace qm {

class TrustedProxies {
public:
    TrustedProxies() = default;
    explicit TrustedProxies(AddressPrefixes proxies) : proxies_(std::move(proxies)) {}
    // The proxies' addresses or CIDR prefixes (AddressPrefixes::Parse);
    // throws AddressListError.
    static TrustedProxies Parse(std::string_view list) { return TrustedProxies(AddressPrefixes::Parse(list)); }

    bool Trusts(const boost::asio::ip::address& peer) const { return proxies_.Contains(peer); }
    // The client's address: from `peer`, each trusted hop's word on who
    // came before it, read from the right of `forwardedFor` (all the
    // request's X-Forwarded-For values joined by commas), up to the first
    // address not trusted, or the last one named when an entry is not an
    // address or the list ends.
    boost::asio::ip::address ClientOf(const boost::asio::ip::address& peer, std::string_view forwardedFor) const;

private:
    AddressPrefixes proxies_;
};

}  // namespace qm
