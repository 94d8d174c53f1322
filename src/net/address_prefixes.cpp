/*
 * Parses an operator's comma-separated list into address and prefix-length pairs, and tests an
 * address against each pair; both sides are unmapped first, so IPv4-mapped IPv6 peers match IPv4
 * entries.
 */
#include "net/address_prefixes.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "storage/ascii.h"

namespace qm {

namespace {

using boost::asio::ip::address;

// An IPv4 client that reached an IPv6 socket is still that IPv4 client.
address Unmapped(const address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

template <typename Bytes>
bool SamePrefix(const Bytes& a, const Bytes& b, unsigned bits) {
    for (std::size_t i = 0; i < a.size() && bits > 0; ++i) {
        const unsigned take = std::min(bits, 8u);
        // Whole bytes are compared while eight or more bits remain, then only the top bits: for 12
        // bits the masks are 0xFF, then 0xF0.
        const auto mask = static_cast<unsigned char>(0xFF << (8 - take));
        if ((a[i] & mask) != (b[i] & mask)) return false;
        bits -= take;
    }
    return true;
}

}  // namespace

AddressPrefixes AddressPrefixes::Parse(std::string_view list) {
    AddressPrefixes prefixes;
    std::size_t at = 0;
    // The <= lets the text after the last comma be read; empty entries, as in "a,,b" or after a
    // trailing comma, are skipped.
    while (at <= list.size()) {
        const auto comma = std::min(list.find(',', at), list.size());
        const std::string_view entry = TrimBlanks(list.substr(at, comma - at));
        at = comma + 1;
        if (entry.empty()) continue;
        const auto slash = entry.find('/');
        boost::system::error_code ec;
        const address parsed = Unmapped(boost::asio::ip::make_address(std::string(entry.substr(0, slash)), ec));
        const unsigned most = parsed.is_v4() ? 32 : 128;
        unsigned bits = most;
        // An entry without a slash is a single address, with all of its bits compared.
        if (!ec && slash != std::string_view::npos) {
            const std::string_view digits = entry.substr(slash + 1);
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
            // A length that is empty, not a number or followed by other text becomes one past the
            // maximum, so the check below rejects it.
            if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) bits = most + 1;
        }
        if (ec || bits > most)
            throw AddressListError("\"" + std::string(entry) + "\" is no address or address/prefix");
        prefixes.prefixes_.push_back({parsed, bits});
    }
    return prefixes;
}

bool AddressPrefixes::Contains(const address& peer) const {
    const address a = Unmapped(peer);
    // An empty list contains nothing; a prefix of 0 bits holds every address of its family.
    return std::any_of(prefixes_.begin(), prefixes_.end(), [&a](const Prefix& p) {
        if (a.is_v4() != p.address.is_v4()) return false;
        return a.is_v4() ? SamePrefix(a.to_v4().to_bytes(), p.address.to_v4().to_bytes(), p.bits)
                         : SamePrefix(a.to_v6().to_bytes(), p.address.to_v6().to_bytes(), p.bits);
    });
}

bool IsLoopback(const address& a) { return Unmapped(a).is_loopback(); }

}  // namespace qm
