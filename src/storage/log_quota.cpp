/*
 * Admits at most perMinute_ lines for each party in a minute that starts at the party's first
 * line. Summaries closes the minutes that are over and words one line only where some lines were
 * held back.
 */
#include "storage/log_quota.h"

namespace qm {

namespace {
constexpr auto kMinute = std::chrono::minutes(1);
}  // namespace

bool LogQuota::Allow(const std::string& party, TimePoint now, std::string_view shown) {
    // try_emplace leaves an existing minute untouched, so since and shown stay those of its first
    // line.
    Minute& minute =
        byParty_.try_emplace(party, Minute{now, std::string(shown.empty() ? std::string_view(party) : shown)})
            .first->second;
    if (minute.logged < perMinute_) {
        ++minute.logged;
        return true;
    }
    ++minute.unlogged;
    return false;
}

std::vector<std::string> LogQuota::Summaries(TimePoint now) {
    std::vector<std::string> lines;
    for (auto it = byParty_.begin(); it != byParty_.end();) {
        // A party's minute ends only here: until Summaries erases it, Allow keeps counting against
        // it, however late.
        if (now - it->second.since < kMinute) {
            ++it;
            continue;
        }
        if (it->second.unlogged > 0) lines.push_back(summary_(it->second.shown, it->second.unlogged));
        it = byParty_.erase(it);
    }
    return lines;
}

}  // namespace qm
