#include "runtime/global_critical_region.h"

namespace rex::thread {

std::recursive_mutex& global_critical_region::mutex() {
    static std::recursive_mutex* region = new std::recursive_mutex;  // never destroyed: guest threads may outlive main
    return *region;
}

}  // namespace rex::thread
