#pragma once
// How fast each address group (AddressGroup) connects. One that connects and
// closes again as fast as it can keeps the loop busy with greetings: beyond
// a number a minute its connections are refused.
#include <string>
#include <unordered_map>

#include "storage/clock.h"

namespace qm {

class ConnectionRates {
public:
    // Counts a connection of `address`; false when its group has made more
    // than `perMinute` (0: no limit) in the minute since its first.
    bool Arrive(const std::string& address, int perMinute, TimePoint now);
    // Forgets the groups whose minute is over.
    void Sweep(TimePoint now);

private:
    struct Minute {
        TimePoint since;
        int connects = 0;
    };

    std::unordered_map<std::string, Minute> byGroup_;
};

}  // namespace qm
