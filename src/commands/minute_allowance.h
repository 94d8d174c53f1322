#pragma once
// So many takes a minute for each key, the minute starting at its first
// take: a nickname held after many wrong passwords still lets a few checks
// a minute through for places that never failed on it.
#include <chrono>
#include <string>
#include <unordered_map>

#include "storage/clock.h"

namespace qm {

class MinuteAllowance {
public:
    explicit MinuteAllowance(int perMinute) : perMinute_(perMinute) {}

    // Takes one for `key`; false when its minute's are used up.
    bool Take(const std::string& key, TimePoint now);
    // How long until Take may succeed for `key`.
    std::chrono::milliseconds Wait(const std::string& key, TimePoint now) const;

private:
    struct Minute {
        TimePoint since;
        int used = 0;
    };

    int perMinute_;
    std::unordered_map<std::string, Minute> byKey_;
};

}  // namespace qm
