#pragma once
// For the benchmark: how long work handed to the core's event loop waits
// before it runs, sampled every 5 ms from a thread of its own and written
// to a file as "MONOTONIC_NS DELAY_US" lines. The loop itself only marks
// the sample done: the file is written from the probe's thread.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "host/operator_boundary.h"

namespace qm {

class LoopDelayProbe {
public:
    // Starts sampling into `file` (truncated); nothing when it cannot be opened.
    LoopDelayProbe(OperatorBoundary& core, const std::string& file);
    ~LoopDelayProbe();
    LoopDelayProbe(const LoopDelayProbe&) = delete;
    LoopDelayProbe& operator=(const LoopDelayProbe&) = delete;

private:
    void Run();

    OperatorBoundary& core_;
    std::FILE* out_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace qm
