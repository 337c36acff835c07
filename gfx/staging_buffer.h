#pragma once
// A host-visible buffer of its own for one upload made outside the context (initial data).
#include <functional>

#include "device_memory.h"
#include "vulkan_api.h"

namespace gfx {

class RenderDevice;

struct StagingBuffer {
    VkBuffer Buffer = VK_NULL_HANDLE;
    Allocation Memory;
    explicit operator bool() const { return Buffer != VK_NULL_HANDLE; }
};

StagingBuffer CreateStagingBuffer(RenderDevice& device, VkDeviceSize size);
// What frees `staging` when it runs (after the GPU is done with it).
std::function<void()> StagingRelease(RenderDevice& device, const StagingBuffer& staging);

}  // namespace gfx
