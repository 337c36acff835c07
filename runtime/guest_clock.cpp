/*
 * Derives guest ticks and host uptime from CLOCK_MONOTONIC; a test's source replaces the uptime
 * only.
 */
#include "runtime/guest_clock.h"

#include <time.h>

#include <atomic>

namespace rex::chrono {
namespace {
std::atomic<Clock::UptimeSource> uptime_source{nullptr};
}  // namespace

std::uint64_t Clock::QueryGuestTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nanoseconds = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                                      static_cast<std::uint64_t>(now.tv_nsec);
    // The divisor is 20, so 1000 ns are 50 ticks. Multiplying by the frequency first would
    // overflow 64 bits after about six minutes of uptime.
    return nanoseconds / (1'000'000'000u / kGuestTickFrequency);
}

std::uint64_t Clock::QueryHostUptimeMillis() {
    // Loaded once, so a concurrent reset to null cannot fall between test and call.
    if (const UptimeSource source = uptime_source.load(std::memory_order_acquire)) return source();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

void Clock::SetHostUptimeSourceForTesting(UptimeSource source) {
    uptime_source.store(source, std::memory_order_release);
}

}  // namespace rex::chrono
