// Reads by name happen on guest threads and every frame; they must not allocate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "runtime/cvar.h"
#include "runtime/cvar_define.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

TEST(CvarQueryAllocations, ReadsByNameAllocateNothing) {
    rex::cvar::AtomicValue<bool> flag{true};
    rex::cvar::AtomicValue<double> rate{143.63};
    rex::cvar::AtomicValue<std::int32_t> number{-4};
    rex::cvar::FlagRegistrar registrars[] = {
        rex::cvar::FlagRegistrar(rex::cvar::MakeFlagEntry("allocation_flag_with_a_long_name", "Test", "", flag)),
        rex::cvar::FlagRegistrar(rex::cvar::MakeFlagEntry("allocation_rate_with_a_long_name", "Test", "", rate)),
        rex::cvar::FlagRegistrar(rex::cvar::MakeFlagEntry("allocation_number", "Test", "", number)),
    };
    const long before = allocations.load();
    int wrong = 0;
    for (int i = 0; i < 1000; ++i) {
        wrong += !rex::cvar::Query<bool>("allocation_flag_with_a_long_name");
        wrong += rex::cvar::Query<double>("allocation_rate_with_a_long_name") != 143.63;
        wrong += rex::cvar::Query<std::int32_t>("allocation_number") != -4;
    }
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
