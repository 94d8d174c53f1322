#pragma once
// How many answers (CTCP replies, dot-command replies) each IRC user may ask
// for: a burst, then one per interval. Anybody on IRC can send queries by
// the hundred, and every answer takes a place in the link's paced queue that
// the chat users' lines need.
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/token_bucket.h"

namespace qm {

class AnswerAllowance {
public:
    using Clock = TokenBucket::Clock;

    void SetLimits(int burst, std::chrono::milliseconds interval) {
        burst_ = burst;
        perSecond_ = interval.count() > 0 ? 1000.0 / static_cast<double>(interval.count()) : 0;
        senders_.clear();
    }

    // Whether `sender` may be answered now; an answer taken counts.
    bool Take(std::string_view sender, Clock::time_point now);

private:
    // Past this many senders, those whose allowance is whole again go.
    static constexpr std::size_t kSendersKept = 1024;

    int burst_ = 15;
    double perSecond_ = 0.2;
    std::unordered_map<std::string, TokenBucket> senders_;
};

}  // namespace qm
