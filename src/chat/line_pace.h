#pragma once
// The pace at which one connection's lines are taken, as IRC servers pace
// their clients: a burst, then a steady rate. A user who types or pastes a
// screenful never notices; a client that pipelines a million lines is read
// no faster than the rate, so it cannot fill the log, the channel or the
// loop. Nothing is dropped: lines over the pace simply wait, and so does
// reading.
#include <algorithm>
#include <chrono>

namespace qm {

class LinePace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kBurst = 10;

    // `perSecond` lines a second after the burst; 0: no pacing.
    void SetRate(int perSecond) { perSecond_ = perSecond; }

    // Takes one line's place; false when the line must wait.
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
        const double seconds = (1 - tokens_) / perSecond_;
        return std::chrono::milliseconds(static_cast<long long>(seconds * 1000) + 1);
    }

private:
    void Refill(Clock::time_point now) {
        if (last_ != Clock::time_point{}) {
            const double elapsed = std::chrono::duration<double>(now - last_).count();
            tokens_ = std::min(kBurst, tokens_ + elapsed * perSecond_);
        }
        last_ = now;
    }

    int perSecond_ = 0;
    double tokens_ = kBurst;
    Clock::time_point last_{};
};

}  // namespace qm
