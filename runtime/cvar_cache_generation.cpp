// The generation of the cached readers of keys: in the runtime's one shared library, so that the GPU
// plugin's readers and the program's count the same generation.
#include <atomic>
#include <cstdint>

#include "runtime/cvar.h"

namespace rex::cvar {
namespace {
// Starts at 1, so that a thread's first read (stored generation 0) always queries. Raised atomically;
// readers may see the old value once more and re-query a read later.
std::atomic<std::uint32_t> generation{1};
}  // namespace

std::uint32_t CachedValueGeneration() { return generation.load(std::memory_order_acquire); }

void InvalidateCachedValues() { generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace rex::cvar
