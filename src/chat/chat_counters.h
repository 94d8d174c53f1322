#pragma once
// What the chat counts as it works, for the operator's metrics: each number
// is bumped on the loop thread where the thing happens and read there when
// asked, so a scrape never walks the client list.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qm {

struct ChatCounters {
    struct Way {
        std::uint64_t accepted = 0;  // connections taken since the start
        std::uint64_t open = 0;      // connections open now
    };
    // By the way in's label ("telnet", "tls", "ssh", "web").
    std::map<std::string, Way, std::less<>> ways;
    // Nicknames taken, registered or not.
    std::uint64_t logins = 0;
    // Wrong passwords, and password prompts that ran out.
    std::uint64_t failedLogins = 0;
    // Lines taken from users, after their pacing.
    std::uint64_t linesReceived = 0;
    // Texts queued for a user: a line for a channel of ten is ten.
    std::uint64_t deliveries = 0;
    // Users dropped because they stopped reading their output.
    std::uint64_t slowReadersDropped = 0;

    Way& WayOf(std::string_view label) {
        auto found = ways.find(label);
        if (found == ways.end()) found = ways.emplace(std::string(label), Way{}).first;
        return found->second;
    }
};

}  // namespace qm
