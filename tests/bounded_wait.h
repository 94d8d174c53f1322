#pragma once
// Every wait of a test has a limit. One that runs out means the thread the
// test waits on is stuck: the test program ends at once with what it waited
// for, instead of hanging until ctest's time-out, and instead of returning
// while that thread may still write to the waiting test's stack.
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string_view>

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

}  // namespace qm::test
