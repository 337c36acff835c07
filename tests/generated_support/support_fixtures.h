#pragma once
// Guest functions in the generated code's form for the support constructs.
#include <atomic>

#include "generated/default/stagefire_pch.h"

namespace fixtures {

// Adds 1 to the guest word at r3 inside an interrupt-disabled section with a reserved pair, retrying the
// whole section until the store-conditional succeeds. r4 counts the section's runs.
PPC_FUNC(AtomicIncrement32);
PPC_FUNC(AtomicIncrement64);

// Called between the reserved load and the store-conditional of AtomicIncrement32, when set.
extern void (*between_reserve_and_store)(std::uint8_t* base, std::uint32_t ea);
// The equal bit of each store-conditional of AtomicIncrement32, in order.
extern std::vector<bool> store_results;

// setjmp on the buffer at r3; on the first return r5 = 0xBBBB, vector mode, then longjmp with r6 as value.
// Records every setjmp result in setjmp_results.
PPC_FUNC(JumpsBackToItself);
// Two setjmps on the buffer at r3 (r8 = 1 before the first, 2 before the second), then longjmp with 5.
PPC_FUNC(JumpsToTheLaterSetjmp);
extern std::vector<std::uint32_t> setjmp_results;
extern std::vector<int> arrival_sites;  // 1 or 2: which setjmp a jump arrived at

}  // namespace fixtures
