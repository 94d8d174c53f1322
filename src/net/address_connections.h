#pragma once
// How many connections each address group (AddressGroup) holds right now, so
// that one address cannot take every place on the server however quickly its
// connections finish logging in.
#include <string>
#include <unordered_map>

namespace qm {

class AddressConnections {
public:
    // Counts a new connection of `address`; false when its group already held
    // `most` (0: no cap). The connection is counted either way, and leaves
    // with Leave.
    bool Arrive(const std::string& address, int most);
    void Leave(const std::string& address);

private:
    std::unordered_map<std::string, int> byGroup_;
};

}  // namespace qm
