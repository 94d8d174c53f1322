#pragma once
// SSH connections still in their handshake (OpenSSH's MaxStartups): a key
// exchange costs the server CPU, so only so many may be under way at once,
// server-wide and from one address group (AddressGroup); past either cap a
// new connection is closed before its key exchange.
#include <memory>
#include <string>
#include <unordered_map>

#include "net/counted_place.h"

namespace qm {

class SshStartups {
public:
    // At most `most` server-wide and `perAddress` from one address group
    // at once (0: no cap).
    void SetMost(int most, int perAddress) {
        most_ = most;
        perAddress_ = perAddress;
    }
    // Counts a handshake of `address`; false (and not counted) past a cap.
    bool Arrive(const std::string& group);
    void Leave(const std::string& group);

private:
    int most_ = 30;
    int perAddress_ = 3;
    int total_ = 0;
    std::unordered_map<std::string, int> byGroup_;
};

// A handshake's place in the count, left once it is over (or the
// connection gone).
using SshStartupPlace = CountedPlace<SshStartups>;

}  // namespace qm
