/*
 * Hands out Vulkan query slots and reads their results without waiting. CreateQuery picks the pool
 * for the type and takes a slot from its free list; the query then goes through begun and ended,
 * and the fence value stored at the end decides when a read may succeed. A destroyed query gives
 * its slot back through the device's deferred release, so the slot is not reused while submitted
 * work may still write it.
 */
#include "query.h"

#include <cmath>
#include <cstring>

#include "messages.h"

namespace gfx {

// Unsigned subtraction wraps, and the mask cuts the result to the clock's width: with 8 bits,
// begin 250 and end 5 give 11. Full width is a separate case because shifting a 64-bit value by 64
// is undefined.
std::uint64_t TimestampTicks(std::uint64_t begin, std::uint64_t end, std::uint32_t valid_bits) {
    const std::uint64_t mask = valid_bits >= 64 ? ~0ull : (1ull << valid_bits) - 1;
    return (end - begin) & mask;
}

QueryPool::QueryPool(RenderDevice& device, QUERY_TYPE type, std::uint32_t queries)
    : device_(device), per_query_(type == QUERY_TYPE_DURATION ? 2 : 1) {
    auto info = VkInit<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    info.queryType = type == QUERY_TYPE_DURATION ? VK_QUERY_TYPE_TIMESTAMP : VK_QUERY_TYPE_OCCLUSION;
    info.queryCount = queries * per_query_;
    // Vulkan requires a query count above zero, so an empty pool is never created; valid() is then
    // false and the free list stays empty.
    if (queries == 0 ||
        device_.vk().vkCreateQueryPool(device_.GetVkDevice(), &info, nullptr, &pool_) != VK_SUCCESS) {
        pool_ = VK_NULL_HANDLE;
        return;
    }
    // Pushed from the top down because Take pops the back: three duration queries push 4, 2, 0,
    // and the first Take gives 0.
    for (std::uint32_t i = queries; i-- > 0;) free_.push_back(i * per_query_);
}

QueryPool::~QueryPool() {
    if (pool_) device_.vk().vkDestroyQueryPool(device_.GetVkDevice(), pool_, nullptr);
}

std::int64_t QueryPool::Take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return -1;
    const std::uint32_t first = free_.back();
    free_.pop_back();
    return first;
}

void QueryPool::Return(std::uint32_t first) {
    std::lock_guard lock(mutex_);
    free_.push_back(first);
}

Ref<Query> RenderDevice::CreateQuery(const QueryDesc& desc) {
    QueryPool* pool = desc.Type == QUERY_TYPE_OCCLUSION  ? occlusion_queries_.get()
                      : desc.Type == QUERY_TYPE_DURATION ? duration_queries_.get()
                                                         : nullptr;
    if (!pool || !pool->valid()) {
        GFX_ERROR("query \"{}\": the device has no queries of this type", desc.Name);
        return nullptr;
    }
    const std::int64_t first = pool->Take();
    if (first < 0) return nullptr;  // every query of the pool is in use
    return Ref<Query>(new Query(*this, desc, *pool, static_cast<std::uint32_t>(first)));
}

VkQueryPool Query::pool() const { return pool_->handle(); }

Query::~Query() {
    // The GPU may still write the slot: it returns to the pool once that is done.
    QueryPool* pool = pool_;
    // Copied to locals because the lambda runs after this object is gone.
    const std::uint32_t first = first_;
    device().DeferRelease([pool, first] { pool->Return(first); });
}

bool Query::GetData(void* data, std::uint32_t size, bool invalidate) {
    const std::uint32_t wanted = desc_.Type == QUERY_TYPE_DURATION ? sizeof(QueryDataDuration) : sizeof(QueryDataOcclusion);
    if (size != wanted || !data) {
        GFX_ERROR("query \"{}\": data of {} bytes asked for, the query gives {}", desc_.Name, size, wanted);
        return false;
    }
    RenderDevice& dev = device();
    if (state_ != State::Ended || end_value_ > dev.queue().GetCompletedFenceValue() || dev.IsDeviceLost()) return false;
    std::uint64_t results[2] = {0, 0};
    const std::uint32_t count = desc_.Type == QUERY_TYPE_DURATION ? 2 : 1;
    // Without a wait flag, results that are not ready give VK_NOT_READY, and the state stays Ended
    // for another try. A duration reads two adjacent 64-bit timestamps, begin then end.
    const VkResult result = dev.vk().vkGetQueryPoolResults(dev.GetVkDevice(), pool(), first_, count, sizeof(results),
                                                           results, sizeof(std::uint64_t), VK_QUERY_RESULT_64_BIT);
    if (result != VK_SUCCESS) return false;
    if (desc_.Type == QUERY_TYPE_DURATION) {
        QueryDataDuration out;
        out.Duration = TimestampTicks(results[0], results[1], dev.GetAdapterInfo().TimestampValidBits);
        // The period is in nanoseconds per tick, so 40 gives 25,000,000 ticks per second.
        out.Frequency = static_cast<std::uint64_t>(std::llround(1e9 / dev.GetAdapterInfo().TimestampPeriod));
        std::memcpy(data, &out, sizeof(out));
    } else {
        QueryDataOcclusion out;
        out.NumSamples = results[0];
        std::memcpy(data, &out, sizeof(out));
    }
    if (invalidate) state_ = State::Idle;
    return true;
}

}  // namespace gfx
