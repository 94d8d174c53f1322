/*
 * Counts live connections per address group: Arrive increments and compares against the cap, and
 * Leave decrements and drops the group's entry at zero.
 */
#include "net/address_connections.h"

#include "net/address_group.h"

namespace qm {

bool AddressConnections::Arrive(const std::string& address, int most) {
    const int count = ++byGroup_[AddressGroup(address)];
    return most <= 0 || count <= most;
}

void AddressConnections::Leave(const std::string& address) {
    const auto found = byGroup_.find(AddressGroup(address));
    if (found != byGroup_.end() && --found->second <= 0) byGroup_.erase(found);
}

}  // namespace qm
