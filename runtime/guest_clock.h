#pragma once
#include <cstdint>

namespace rex::chrono {

struct Clock {
    // The guest time base runs at the frequency the kernel reports.
    static constexpr std::uint64_t kGuestTickFrequency = 50'000'000;
    // Monotonic and lock-free: CLOCK_MONOTONIC nanoseconds / 20.
    static std::uint64_t QueryGuestTickCount();
    // Milliseconds since the host started (CLOCK_MONOTONIC), or what a test put in its place.
    static std::uint64_t QueryHostUptimeMillis();
    // Tests drive the uptime; null restores the host's.
    using UptimeSource = std::uint64_t (*)();
    static void SetHostUptimeSourceForTesting(UptimeSource source);
};

}  // namespace rex::chrono
