#pragma once
// Host thread services the programs ask of the runtime.
#include <string_view>

namespace rex::thread {

// Names the calling thread for debuggers, profilers and crash reports. The system keeps 15 bytes of a
// thread's name, so a longer name is cut there rather than refused.
void set_current_thread_name(std::string_view name);

}  // namespace rex::thread
