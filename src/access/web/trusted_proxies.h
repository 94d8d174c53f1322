#pragma once
// Reverse proxies whose word on the client's address is believed: from a
// peer in the list, the rightmost entry of X-Forwarded-For (the one the
// proxy itself added) is the client's address, for bans, caps and the log.
// From any other peer the header is ignored, since anyone can send it.
#include <boost/asio/ip/address.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A list that is no list of addresses; what() names the entry.
class ProxyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TrustedProxies {
public:
    TrustedProxies() = default;
    // Comma-separated addresses or CIDR prefixes ("127.0.0.1, 10.0.0.0/8,
    // fd00::/8"); blanks around entries do not count. Throws ProxyListError.
    static TrustedProxies Parse(std::string_view list);

    bool Trusts(const boost::asio::ip::address& peer) const;
    // The client's address: the last entry of `forwardedFor` when `peer` is
    // trusted and that entry is an address; else the peer's own.
    boost::asio::ip::address ClientOf(const boost::asio::ip::address& peer, std::string_view forwardedFor) const;

private:
    struct Prefix {
        boost::asio::ip::address address;  // IPv4 ones as IPv4, never mapped
        unsigned bits;
    };
    std::vector<Prefix> prefixes_;
};

}  // namespace qm
