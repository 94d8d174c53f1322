#pragma once
// So many takes a minute for each key, the minute starting at a key's first
// take: an address group's connections, and the checks a held nickname
// still lets through for places that never failed on it.
#include <chrono>
#include <string>
#include <unordered_map>

#include "storage/clock.h"

namespace qm {

class MinuteAllowance {
public:
    // Takes one for `key`; false when its minute already had `perMinute`
    // (0 or less: no limit).
    bool Take(const std::string& key, TimePoint now, int perMinute);
    // How long until Take may succeed for `key`.
    std::chrono::milliseconds Wait(const std::string& key, TimePoint now, int perMinute) const;
    // Forgets the keys whose minute is over.
    void Sweep(TimePoint now);

private:
    struct Minute {
        TimePoint since;
        int used = 0;
    };

    std::unordered_map<std::string, Minute> byKey_;
};

}  // namespace qm
