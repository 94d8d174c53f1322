#pragma once
// A rate with a burst: up to `burst` at once, then `perSecond` a second, the
// allowance growing back while nothing is taken. Used wherever one party
// must not be able to make the server do unbounded work fast: a
// connection's lines, the answers one IRC user can ask for.
#include <algorithm>
#include <chrono>

namespace qm {

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    // perSecond 0: no limit at all.
    TokenBucket(double burst, double perSecond) : burst_(burst), perSecond_(perSecond), tokens_(burst) {}

    void SetRate(double perSecond) { perSecond_ = perSecond; }

    // Takes one; false when none is left (nothing is taken then).
    bool Take(Clock::time_point now) {
        if (perSecond_ <= 0) return true;
        Refill(now);
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }

    // How long until Take can succeed.
    std::chrono::milliseconds Wait(Clock::time_point now) {
        Refill(now);
        if (perSecond_ <= 0 || tokens_ >= 1) return std::chrono::milliseconds(0);
        return std::chrono::milliseconds(static_cast<long long>((1 - tokens_) / perSecond_ * 1000) + 1);
    }

    // Whether the whole burst is back: such a bucket may as well be forgotten.
    bool Full(Clock::time_point now) {
        Refill(now);
        return tokens_ >= burst_;
    }

private:
    void Refill(Clock::time_point now) {
        if (last_ != Clock::time_point{})
            tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * perSecond_);
        last_ = now;
    }

    double burst_;
    double perSecond_;
    double tokens_;
    Clock::time_point last_{};
};

}  // namespace qm
