// Reads by name happen on guest threads and every frame; they must not allocate.
#include <gtest/gtest.h>

#include "runtime/cvar.h"
#include "runtime/cvar_define.h"
#include "tests/support/allocation_counter.h"

namespace {

TEST(CvarQueryAllocations, ReadsByNameAllocateNothing) {
    rex::cvar::AtomicValue<bool> flag{true};
    rex::cvar::AtomicValue<double> rate{143.63};
    rex::cvar::AtomicValue<std::int32_t> number{-4};
    // Registration happens before the first count, so its own allocations are left out. The two
    // long names have 32 characters, too many for the inline storage of common std::string
    // implementations, so a temporary string made during lookup would be counted.
    rex::cvar::FlagRegistrar registrars[] = {
        rex::cvar::FlagRegistrar(rex::cvar::MakeFlagEntry("allocation_flag_with_a_long_name", "Test", "", flag)),
        rex::cvar::FlagRegistrar(rex::cvar::MakeFlagEntry("allocation_rate_with_a_long_name", "Test", "", rate)),
        rex::cvar::FlagRegistrar(rex::cvar::MakeFlagEntry("allocation_number", "Test", "", number)),
    };
    const long before = test_support::AllocationCount();
    // Mismatches are added up and checked after the loop, which keeps GoogleTest's own work out of
    // the measured stretch.
    int wrong = 0;
    for (int i = 0; i < 1000; ++i) {
        wrong += !rex::cvar::Query<bool>("allocation_flag_with_a_long_name");
        wrong += rex::cvar::Query<double>("allocation_rate_with_a_long_name") != 143.63;
        wrong += rex::cvar::Query<std::int32_t>("allocation_number") != -4;
    }
    EXPECT_EQ(test_support::AllocationCount() - before, 0);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
