/*
 * Measures event-loop delay: the probe's thread stamps a time, posts a ping whose callback fulfils
 * a promise with the run time, and writes the difference. The destructor sets stop_ and joins
 * before closing the file, so no write reaches a closed file.
 */
#include "app/loop_delay_probe.h"

#include <chrono>
#include <future>
#include <memory>

namespace qm {

namespace {
constexpr auto kInterval = std::chrono::milliseconds(5);
}

LoopDelayProbe::LoopDelayProbe(OperatorBoundary& core, const std::string& file) : core_(core) {
    out_ = std::fopen(file.c_str(), "w");
    if (out_) thread_ = std::thread([this] { Run(); });
}

LoopDelayProbe::~LoopDelayProbe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (out_) std::fclose(out_);
}

void LoopDelayProbe::Run() {
    using Clock = std::chrono::steady_clock;
    while (!stop_) {
        // Shared so the promise outlives a probe that returns before the loop runs the ping.
        auto ran = std::make_shared<std::promise<Clock::time_point>>();
        auto done = ran->get_future();
        const auto posted = Clock::now();
        core_.Ping([ran] { ran->set_value(Clock::now()); });
        // A loop that stops for good (shutdown) must not hold the probe.
        while (!stop_ && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        }
        // A sample cut short by stopping is not written.
        if (stop_) return;
        // For example, posted at t and run at t plus 1.2 ms gives 1200.
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(done.get() - posted);
        const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(posted.time_since_epoch());
        std::fprintf(out_, "%lld %lld\n", static_cast<long long>(at.count()), static_cast<long long>(delay.count()));
        std::fflush(out_);
        // Each pause follows the answer, so samples are spaced 5 ms plus the delay.
        std::this_thread::sleep_for(kInterval);
    }
}

}  // namespace qm
