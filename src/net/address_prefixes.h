#pragma once
// A list of addresses and CIDR prefixes an operator wrote ("127.0.0.1,
// 10.0.0.0/8, fd00::/8"), and whether an address is in it. An IPv4 client
// that reached an IPv6 socket counts as the IPv4 address it is.
#include <boost/asio/ip/address.hpp>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qm {

// A list that is no list of addresses; what() names the entry.
class AddressListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AddressPrefixes {
public:
    AddressPrefixes() = default;
    // Comma-separated addresses or CIDR prefixes; blanks around entries do
    // not count. Throws AddressListError.
    static AddressPrefixes Parse(std::string_view list);

    bool Contains(const boost::asio::ip::address& address) const;

private:
    struct Prefix {
        boost::asio::ip::address address;  // IPv4 ones as IPv4, never mapped
        unsigned bits;
    };
    std::vector<Prefix> prefixes_;
};

// 127.0.0.0/8 and ::1, also as an IPv4-mapped address.
bool IsLoopback(const boost::asio::ip::address& address);

}  // namespace qm
