#pragma once
#include <cstdint>

namespace rex::chrono {

struct Clock {
    // The guest time base runs at the frequency the kernel reports.
    static constexpr std::uint64_t kGuestTickFrequency = 50'000'000;
    // Monotonic and lock-free: CLOCK_MONOTONIC nanoseconds / 20.
    static std::uint64_t QueryGuestTickCount();
};

}  // namespace rex::chrono
