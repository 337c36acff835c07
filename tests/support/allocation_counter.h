#pragma once
// Counts the process's allocations through operator new, for tests that a steady path allocates
// nothing. Linking the `allocation_counter` library replaces the global operator new.

namespace test_support {

// Allocations so far, from every thread.
long AllocationCount();

}  // namespace test_support
