/*
 * Counts registrations per address group over a sliding one-hour window. Allows drops old times,
 * then compares the group's count with the cap. Take repeats that check before recording the time,
 * and a cap of 0 records nothing.
 */
#include "commands/registration_quota.h"

#include <iterator>

#include "net/address_group.h"

namespace qm {

void RegistrationQuota::Age(TimePoint now) {
    for (auto group = taken_.begin(); group != taken_.end();) {
        auto& times = group->second;
        while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
        group = times.empty() ? taken_.erase(group) : std::next(group);
    }
}

bool RegistrationQuota::Allows(const std::string& address, TimePoint now) {
    if (most_ <= 0) return true;
    Age(now);
    const auto found = taken_.find(AddressGroup(address));
    // A group missing from the table has no registrations in the window.
    return found == taken_.end() || found->second.size() < static_cast<std::size_t>(most_);
}

bool RegistrationQuota::Take(const std::string& address, TimePoint now) {
    if (!Allows(address, now)) return false;
    if (most_ > 0) taken_[AddressGroup(address)].push_back(now);
    return true;
}

}  // namespace qm
