#include "rex/graphics/cvar_cache.h"

#include <atomic>
#include <cstdint>

#include "runtime/cvar.h"

namespace rex::cvar {
namespace {
// Starts at 1, so that a thread's first read (stored generation 0) always queries.
std::atomic<std::uint32_t> generation{1};
}  // namespace

std::uint32_t CachedValueGeneration() { return generation.load(std::memory_order_acquire); }

void InvalidateCachedValues() { generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace rex::cvar

namespace rex::graphics {

std::string CvarDumpShaders() {
    thread_local std::uint32_t read_generation = 0;
    thread_local std::string value;
    const std::uint32_t current = rex::cvar::CachedValueGeneration();
    if (read_generation != current) {
        read_generation = current;
        value = rex::cvar::Query<std::string>("dump_shaders");
    }
    return value;
}

}  // namespace rex::graphics
