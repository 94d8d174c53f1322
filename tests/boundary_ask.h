#pragma once
// Waiting for the operator boundary's answers, for tests that drive a core
// from their own thread.
#include <future>
#include <memory>
#include <utility>

#include "bounded_wait.h"
#include "host/operator_boundary.h"

namespace qm::test {

// Hands `call` an answer callback and waits for the answer.
template <typename T, typename Call>
T Await(Call call) {
    auto answer = std::make_shared<std::promise<T>>();
    call([answer](T value) { answer->set_value(std::move(value)); });
    return Within(answer->get_future(), "answer from the core");
}

// Waits until the core has done everything asked of it before.
inline void Settled(OperatorBoundary& core) {
    auto done = std::make_shared<std::promise<void>>();
    core.Ping([done] { done->set_value(); });
    Within(done->get_future(), "answer to a ping from the core");
}

}  // namespace qm::test
