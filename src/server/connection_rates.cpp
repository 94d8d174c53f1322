/*
 * Counts each address group's connections in a one-minute window that starts at its first
 * connection, and Sweep drops the groups whose window is over.
 */
#include "server/connection_rates.h"

#include "net/address_group.h"

namespace qm {

namespace {
constexpr auto kMinute = std::chrono::minutes(1);
}  // namespace

bool ConnectionRates::Arrive(const std::string& address, int perMinute, TimePoint now) {
    if (perMinute <= 0) return true;
    Minute& minute = byGroup_.try_emplace(AddressGroup(address), Minute{now}).first->second;
    // A stale window restarts at this connection, so this one counts as its first.
    if (now - minute.since >= kMinute) minute = Minute{now};
    return ++minute.connects <= perMinute;
}

void ConnectionRates::Sweep(TimePoint now) {
    std::erase_if(byGroup_, [&](const auto& entry) { return now - entry.second.since >= kMinute; });
}

}  // namespace qm
