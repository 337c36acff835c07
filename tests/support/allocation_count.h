#pragma once
// A program that calls AllocationCount or ReleaseCount has its operator new and delete replaced by ones
// that count: for tests that a path allocates (or frees) nothing once it has warmed up.
namespace stagefire::test {

// Allocations through operator new since the program started, on any thread.
long AllocationCount();
// Releases through operator delete since the program started, on any thread.
long ReleaseCount();

}  // namespace stagefire::test
