#pragma once
// Lines of one kind about one party (an address's refused connections, a
// nickname's failed logins) that reach the log at most so many a minute:
// the rest of the minute are counted and summed up in one line once it is
// over. Whoever repeats something as fast as they can then costs the log a
// few lines a minute, and the operator still learns how much was tried.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/clock.h"

namespace qm {

class LogQuota {
public:
    // `summary` words the line for a party and the number of lines not logged.
    using Summary = std::function<std::string(const std::string& party, long unlogged)>;
    LogQuota(int perMinute, Summary summary) : perMinute_(perMinute), summary_(std::move(summary)) {}

    // Whether the line about `party` at `now` is to be logged; when not, it
    // is counted. The summary names the party as `shown` (the party itself
    // when empty) was the first time of its minute.
    bool Allow(const std::string& party, TimePoint now, std::string_view shown = {});
    // The summaries of the parties whose minute is over, and forgets them.
    std::vector<std::string> Summaries(TimePoint now);

private:
    struct Minute {
        TimePoint since;
        std::string shown;
        int logged = 0;
        long unlogged = 0;
    };

    int perMinute_;
    Summary summary_;
    std::unordered_map<std::string, Minute> byParty_;
};

}  // namespace qm
