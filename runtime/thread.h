#pragma once
// Host thread services the programs ask of the runtime.
#include <cstdint>
#include <string_view>

namespace rex::thread {

// Names the calling thread for debuggers, profilers and crash reports. The system keeps 15 bytes of a
// thread's name, so a longer name is cut there rather than refused.
void set_current_thread_name(std::string_view name);

// Sleeps `microseconds` (none when 0 or less) to within a few microseconds: the system's sleep to shortly
// before the deadline, which it may overshoot by its timer slack, then the pause instruction until it.
void PreciseSleep(std::int64_t microseconds);

// For tests: replaces what PreciseSleep does (to count or skip sleeps); null restores the real sleep.
using SleepFunction = void (*)(std::int64_t microseconds);
void SetPreciseSleepForTesting(SleepFunction sleep);

}  // namespace rex::thread
