#pragma once
// Every wait of a test has a limit. One that runs out means the thread the
// test waits on is stuck: the test program ends at once with what it waited
// for, instead of hanging until ctest's time-out, and instead of returning
// while that thread may still write to the waiting test's stack.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <string_view>
#include <thread>

namespace qm::test {

inline constexpr std::chrono::seconds kWaitLimit{60};

template <typename T>
T Within(std::future<T> future, std::string_view what, std::chrono::seconds limit = kWaitLimit) {
    if (future.wait_for(limit) != std::future_status::ready) {
        std::cerr << "No " << what << " within " << limit.count() << " s; ending the test program.\n";
        std::abort();
    }
    return future.get();
}

// True once `condition` holds (asked every 10 ms), false when it did not
// within `limit`.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace qm::test
