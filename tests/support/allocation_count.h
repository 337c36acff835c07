#pragma once
// A program that calls AllocationCount has its operator new replaced by one that counts: for tests
// that a path allocates nothing once it has warmed up.
namespace stagefire::test {

// Allocations through operator new since the program started, on any thread.
long AllocationCount();

}  // namespace stagefire::test
