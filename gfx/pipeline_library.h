#pragma once
// Graphics pipelines linked from four cached parts (Vulkan graphics pipeline libraries): the part
// caches of a render device, their keys, and the counters of what linking did.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "vulkan_api.h"

namespace gfx {

enum class PipelinePartKind : std::uint8_t {
    VertexInput = 0,
    PreRasterization = 1,
    FragmentShader = 2,
    FragmentOutput = 3,
};
inline constexpr std::size_t kPipelinePartKinds = 4;

// A part key: fields appended as they lie in memory (little-endian on every host we build for).
class PipelinePartKey {
public:
    template <typename T>
    PipelinePartKey& Add(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return AddBytes(&value, sizeof(T));
    }
    PipelinePartKey& AddBytes(const void* data, std::size_t size) {
        bytes_.append(static_cast<const char*>(data), size);
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// One cached part. `made` is set once its making began; a part that could not be made stays null.
struct PipelinePartEntry {
    std::mutex mutex;  // held while the part is made, so that it is made once
    bool made = false;
    VkPipeline part = VK_NULL_HANDLE;
};

// Part keys hold whole shaders, a few kilobytes each, hashed at every linked creation. Not noexcept,
// so that the map keeps each entry's hash and a lookup never hashes a stored key again.
struct PipelinePartKeyHash {
    std::size_t operator()(const std::string& key) const;
};

// The parts of one kind. The mutex guards only the map: entries are never removed while the device
// lives, so a found entry stays valid after it is released.
struct PipelinePartCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<PipelinePartEntry>, PipelinePartKeyHash> entries;
};

// What linking did, in the order GetPipelineLibraryCounts reports it. Changed by atomic increments
// on the pool's threads and the binding thread.
struct PipelineLibraryCounters {
    std::atomic<std::uint32_t> made{0};
    std::atomic<std::uint32_t> reused{0};
    std::atomic<std::uint32_t> linked{0};
    std::atomic<std::uint32_t> replaced{0};
    std::atomic<std::uint32_t> made_whole{0};
};

struct PipelineLibraryState {
    std::array<PipelinePartCache, kPipelinePartKinds> caches;
    PipelineLibraryCounters counters;
};

}  // namespace gfx
