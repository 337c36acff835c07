#include "runtime/guest_clock.h"

#include <time.h>

namespace rex::chrono {

std::uint64_t Clock::QueryGuestTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nanoseconds = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                                      static_cast<std::uint64_t>(now.tv_nsec);
    return nanoseconds / (1'000'000'000u / kGuestTickFrequency);
}

}  // namespace rex::chrono
