/*
 * Counts takes per key in windows of one minute, each window starting at the key's first take
 * after the last one ran out. Take spends the allowance, Wait reports how long until it refills,
 * and Sweep drops keys whose window is over.
 */
#include "commands/minute_allowance.h"

#include <algorithm>

namespace qm {

namespace {
constexpr auto kMinute = std::chrono::minutes(1);
}  // namespace

bool MinuteAllowance::Take(const std::string& key, TimePoint now, int perMinute) {
    if (perMinute <= 0) return true;
    Minute& minute = byKey_.try_emplace(key, Minute{now}).first->second;
    // A window that is over starts again at `now` with nothing used. With 3 a minute and takes at
    // 0s, 10s and 20s, a take at 40s fails, and one at 60s opens a new window.
    if (now - minute.since >= kMinute) minute = Minute{now};
    if (minute.used >= perMinute) return false;
    ++minute.used;
    return true;
}

std::chrono::milliseconds MinuteAllowance::Wait(const std::string& key, TimePoint now, int perMinute) const {
    const auto found = byKey_.find(key);
    if (found == byKey_.end() || found->second.used < perMinute) return std::chrono::milliseconds(0);
    // Once the window has passed, `left` is negative and is clamped to zero.
    const auto left = found->second.since + kMinute - now;
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

void MinuteAllowance::Sweep(TimePoint now) {
    std::erase_if(byKey_, [&](const auto& entry) { return now - entry.second.since >= kMinute; });
}

}  // namespace qm
