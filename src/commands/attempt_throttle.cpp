/*
 * Keeps the per-key failure count and derives its hold. Failed records a failure, clears idle keys
 * at most once per forget period and restarts a stale count. HoldFor only reads the map and works
 * out the doubling hold from the count.
 */
#include "commands/attempt_throttle.h"

#include <algorithm>

namespace qm {

// The clamps keep the order firstHold <= maxHold <= forgetAfter, so a zero forgetAfter means
// maxHold.
AttemptThrottle::AttemptThrottle(std::chrono::milliseconds firstHold, std::chrono::milliseconds maxHold,
                                 int freeFailures, std::chrono::milliseconds forgetAfter)
    : firstHold_(firstHold),
      maxHold_(std::max(firstHold, maxHold)),
      freeFailures_(freeFailures),
      forgetAfter_(std::max(maxHold_, forgetAfter)) {}

std::chrono::milliseconds AttemptThrottle::HoldFor(const std::string& key, TimePoint now) const {
    const auto found = entries_.find(key);
    if (found == entries_.end() || Idle(found->second, now)) return {};
    std::chrono::milliseconds hold{};
    // With five free failures and a 1s firstHold, four failures leave the hold at 0, five give 1s
    // and seven give 4s. The loop stops at maxHold, so the doubling cannot overflow.
    for (int failure = freeFailures_; failure <= found->second.failures && hold < maxHold_; ++failure)
        hold = hold.count() == 0 ? firstHold_ : hold * 2;
    return std::min(hold, maxHold_);
}

void AttemptThrottle::Failed(const std::string& key, TimePoint now) {
    // Between sweeps, idle entries stay in the map. An idle key that fails again is reset below.
    if (now >= nextSweep_) ForgetIdle(now);
    Entry& entry = entries_[key];
    if (Idle(entry, now)) entry.failures = 0;
    // The hold stops growing at the ceiling; so does the count.
    entry.failures = std::min(entry.failures + 1, freeFailures_ + 64);
    entry.lastFailure = now;
}

void AttemptThrottle::ForgetIdle(TimePoint now) {
    std::erase_if(entries_, [&](const auto& item) { return Idle(item.second, now); });
    nextSweep_ = now + forgetAfter_;
}

}  // namespace qm
