/*
 * Replaces the global operator new and delete with malloc and free plus two relaxed atomic
 * counters, which are exact as totals but order no other memory between threads.
 */
#include "support/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
std::atomic<long> releases{0};

void Release(void* memory) {
    // Deleting null is legal and frees nothing, so it isn't counted.
    if (memory != nullptr) releases.fetch_add(1, std::memory_order_relaxed);
    std::free(memory);
}
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhaustion here.
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { Release(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { Release(memory); }

namespace stagefire::test {

long AllocationCount() { return allocations.load(std::memory_order_relaxed); }
long ReleaseCount() { return releases.load(std::memory_order_relaxed); }

}  // namespace stagefire::test
