#pragma once
// The clock a draw measures its waits for translations and pipelines by, and the sleep between two
// polls. The steady clock and a real sleep by default; tests put a clock of their own in, so that a
// wait of seconds runs exactly and at once.
#include <chrono>
#include <functional>
#include <thread>

namespace devuvo_z_avezirod {

struct DrawWaitClock {
    using TimePoint = std::chrono::steady_clock::time_point;

    std::function<TimePoint()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::microseconds)> sleep = [](std::chrono::microseconds duration) {
        std::this_thread::sleep_for(duration);
    };
};

}  // namespace devuvo_z_avezirod
