/*
 * Makes each pipeline part at most once for its kind and key, and hands the same handle to every
 * pipeline that asks. GetPipelinePart finds or adds the entry under the kind's lock, then makes
 * the part under the entry's own lock. The cache owns the parts until FreePipelineParts destroys
 * them, so callers must not.
 */
#include "pipeline_library.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "render_device.h"

namespace gfx {

// The map still compares whole keys, so a hash collision costs time but never yields the wrong
// part.
std::size_t PipelinePartKeyHash::operator()(const std::string& key) const {
    return static_cast<std::size_t>(XXH3_64bits(key.data(), key.size()));
}

PipelineLibraryCounters& RenderDevice::library_counters() { return library_->counters; }

// Each counter is loaded on its own, so the five need not belong to one moment.
void RenderDevice::GetPipelineLibraryCounts(std::uint32_t counts[5]) const {
    const PipelineLibraryCounters& c = library_->counters;
    counts[0] = c.made.load(std::memory_order_relaxed);
    counts[1] = c.reused.load(std::memory_order_relaxed);
    counts[2] = c.linked.load(std::memory_order_relaxed);
    counts[3] = c.replaced.load(std::memory_order_relaxed);
    counts[4] = c.made_whole.load(std::memory_order_relaxed);
}

VkPipeline RenderDevice::GetPipelinePart(PipelinePartKind kind, const std::string& key,
                                         const std::function<VkPipeline()>& factory) {
    PipelinePartCache& cache = library_->caches[static_cast<std::size_t>(kind)];
    PipelinePartEntry* entry;
    {
        // Only the lookup is under the kind's lock: parts of other keys are made in parallel.
        std::lock_guard lock(cache.mutex);
        std::unique_ptr<PipelinePartEntry>& slot = cache.entries[key];
        if (!slot) slot = std::make_unique<PipelinePartEntry>();
        entry = slot.get();
    }
    // A second thread wanting the same key waits here until the first has finished, then takes the
    // result below.
    std::lock_guard lock(entry->mutex);
    if (entry->made) {
        if (entry->part) library_->counters.reused.fetch_add(1, std::memory_order_relaxed);
        return entry->part;
    }
    entry->made = true;  // a failure is final: later pipelines needing it are made whole
    if (TakeInjectedFailure(ObjectKind::PipelinePart, "pipeline part")) return VK_NULL_HANDLE;
    entry->part = factory();
    if (entry->part) {
        CountObject(1);
        library_->counters.made.fetch_add(1, std::memory_order_relaxed);
    }
    return entry->part;
}

// Takes no entry locks: no thread may still be in GetPipelinePart, as it could hold an entry that
// clear() frees.
void RenderDevice::FreePipelineParts(PipelinePartCache& cache) {
    std::lock_guard lock(cache.mutex);
    for (auto& [key, entry] : cache.entries) {
        if (entry->part) {
            vk_.vkDestroyPipeline(device_, entry->part, nullptr);
            CountObject(-1);
        }
    }
    cache.entries.clear();
}

}  // namespace gfx
