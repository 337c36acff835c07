#pragma once
// Occlusion and duration queries, taken from the device's pools. Reading never waits: a query's
// data are there once the submission that holds its end has completed.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "graphics_types.h"
#include "render_device.h"

namespace gfx {

struct QueryDesc {
    std::string Name;
    QUERY_TYPE Type = QUERY_TYPE_UNDEFINED;
};

struct QueryDataOcclusion {
    QUERY_TYPE Type = QUERY_TYPE_OCCLUSION;
    std::uint64_t NumSamples = 0;
};
static_assert(sizeof(QueryDataOcclusion) == 16);

struct QueryDataDuration {
    QUERY_TYPE Type = QUERY_TYPE_DURATION;
    std::uint64_t Duration = 0;
    std::uint64_t Frequency = 0;
};
static_assert(sizeof(QueryDataDuration) == 24);

// Ticks from `begin` to `end` on a clock of `valid_bits` bits, which may have wrapped once.
std::uint64_t TimestampTicks(std::uint64_t begin, std::uint64_t end, std::uint32_t valid_bits);

// The slots of one query type in one Vulkan query pool; any thread takes and returns them.
class QueryPool {
public:
    QueryPool(RenderDevice& device, QUERY_TYPE type, std::uint32_t queries);
    ~QueryPool();
    bool valid() const { return pool_ != VK_NULL_HANDLE; }
    // The first Vulkan query of a free slot, or -1 when all are taken.
    std::int64_t Take();
    void Return(std::uint32_t first);
    VkQueryPool handle() const { return pool_; }

private:
    RenderDevice& device_;
    VkQueryPool pool_ = VK_NULL_HANDLE;
    std::uint32_t per_query_;   // Vulkan queries per query: 1, or 2 timestamps
    std::mutex mutex_;          // guards free_
    std::vector<std::uint32_t> free_;
};

class Query : public DeviceObject {
public:
    const QueryDesc& GetDesc() const { return desc_; }
    // False until the data are there, and for a size other than the type's (one error). With
    // `invalidate`, a successful read makes the query ready for its next begin.
    bool GetData(void* data, std::uint32_t size, bool invalidate = true);

    // Layer internals, used by the context.
    std::uint32_t first() const { return first_; }
    VkQueryPool pool() const;
    void Begun() { state_ = State::Begun; }
    void Ended(std::uint64_t value) {
        state_ = State::Ended;
        end_value_ = value;
    }
    bool begun() const { return state_ == State::Begun; }

private:
    friend class RenderDevice;
    Query(RenderDevice& device, const QueryDesc& desc, QueryPool& pool, std::uint32_t first)
        : DeviceObject(device, desc.Name), desc_(desc), pool_(&pool), first_(first) {}
    ~Query() override;

    enum class State { Idle, Begun, Ended };
    QueryDesc desc_;
    QueryPool* pool_;
    std::uint32_t first_;
    State state_ = State::Idle;       // the context's thread
    std::uint64_t end_value_ = 0;     // the submission that holds the end
};

}  // namespace gfx
