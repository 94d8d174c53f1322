#pragma once
// Holds the handshakes' worker at its next step until Release (or until it
// goes out of scope, so that a failed test never leaves the server's worker
// waiting): for the tests that show a handshake never holds up the chat.
#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "bounded_wait.h"

namespace qm::test {

class HeldHandshakes {
public:
    ~HeldHandshakes() { Release(); }
    // For the server's options: runs on the worker before each of its steps.
    std::function<void()> Hook() const {
        return [released = released_, held = held_] {
            *held = true;
            released.wait();
        };
    }
    // Whether the worker has come to a step, and is held there.
    bool WaitHeld() const { return Eventually([this] { return held_->load(); }); }
    void Release() {
        if (!releasedOnce_.exchange(true)) release_.set_value();
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> releasedOnce_{false};
};

}  // namespace qm::test
