// Lines about one party that reach the log at most so many a minute, the
// rest summed up once the minute is over.
#include <gtest/gtest.h>

#include "storage/log_quota.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

TEST(LogQuota, PastItsLinesAMinuteAPartyIsSummedUpOnceTheMinuteIsOver) {
    LogQuota quota(2, [](const std::string& party, long unlogged) {
        return std::to_string(unlogged) + " more for " + party;
    });
    const TimePoint start{std::chrono::hours(1000)};
    struct Step {
        std::string party, shown;
        std::chrono::seconds at;
        bool logged;
    };
    const std::vector<Step> steps = {
        {"bob", "Bob", 0s, true},  {"bob", "BOB", 1s, true},   {"bob", "bob", 2s, false},
        {"amy", "", 3s, true},     {"bob", "Bob", 59s, false}, {"amy", "", 59s, true},
        {"amy", "", 59s, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.party + " at " + std::to_string(step.at.count()));
        EXPECT_EQ(quota.Allow(step.party, start + step.at, step.shown), step.logged);
    }
    // Bob's minute is over, Amy's not; the party is named as first shown.
    EXPECT_EQ(quota.Summaries(start + 60s), std::vector<std::string>{"2 more for Bob"});
    EXPECT_EQ(quota.Summaries(start + 63s), std::vector<std::string>{"1 more for amy"});
    // Forgotten: a new minute starts with its whole allowance.
    EXPECT_TRUE(quota.Allow("bob", start + 64s));
    EXPECT_TRUE(quota.Allow("bob", start + 64s));
    EXPECT_TRUE(quota.Summaries(start + 200s).empty());
}

}  // namespace
}  // namespace qm
