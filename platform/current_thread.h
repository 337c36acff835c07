#pragma once
// Name and priority of the calling thread.
#include <string_view>

namespace platform {

// The kernel keeps 15 bytes of a thread's name: longer names are cut there.
void NameCurrentThread(std::string_view name);
// Below normal (nice 1) for the calling thread alone.
void LowerCurrentThreadPriority();

}  // namespace platform
