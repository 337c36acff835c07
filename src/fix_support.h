#pragma once
// What every game fix needs of the host: one clock, and the base of guest memory.
#include <cstdint>

namespace stagefire {

// Nanoseconds of the steady clock (CLOCK_MONOTONIC), or of the clock a test put in its place.
std::int64_t NowNs();

// The guest memory base of the kernel state that stands; null before the runtime's set-up and after
// its end, when a hook must leave everything as it is.
std::uint8_t* GuestBase();

// Replaces the clock behind NowNs, so that tests step time instead of sleeping; null restores the
// steady clock. Set it before the threads that read it start.
using ClockFunction = std::int64_t (*)();
void SetClockForTesting(ClockFunction clock);

}  // namespace stagefire
