#pragma once
// Reverse proxies whose word on the client's address is believed: from a
// peer in the list, the rightmost entry of X-Forwarded-For (the one the
// proxy itself added) is the client's address, for bans, caps and the log.
// From any other peer the header is ignored, since anyone can send it.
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
    // The client's address: the last entry of `forwardedFor` when `peer` is
    // trusted and that entry is an address; else the peer's own.
    boost::asio::ip::address ClientOf(const boost::asio::ip::address& peer, std::string_view forwardedFor) const;

private:
    AddressPrefixes proxies_;
};

}  // namespace qm
