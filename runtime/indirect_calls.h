#pragma once
#include <cstdint>
#include <vector>

#include "runtime/ppc_context.h"

namespace rex::runtime {

// The function to run for a computed target the function table cannot serve. Never null: for an unknown
// target it answers a function that logs the target once and returns.
PPCFunc* ResolveIndirectFunction(std::uint32_t guest);

namespace testing {
// The distinct targets that reached the unknown-target function, in the order they first came.
std::vector<std::uint32_t> UnresolvedTargets();
}  // namespace testing

}  // namespace rex::runtime
