#pragma once
#include <mutex>

namespace rex::thread {

// The one lock that serialises the guest's interrupt-disabled sections with the runtime's guest-memory
// code (and, later, the renderer's guest-memory mirror). Recursive: a section may nest, and the runtime's
// memory code may run inside one. Nobody creates a second.
struct global_critical_region {
    static std::recursive_mutex& mutex();
};

}  // namespace rex::thread
