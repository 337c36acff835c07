#pragma once
// The device of one graphics layer benchmark, made at its first use and gone once it has been
// measured (bench_fixture.h); without validation.
#include "gfx/device_context.h"
#include "gfx/render_device.h"

namespace gfx::bench {

struct BenchDevice {
    Ref<RenderDevice> device;
    Ref<DeviceContext> context;
    ~BenchDevice() {
        if (context) context->WaitForIdle();
    }
};

// Null members when no Vulkan device exists (the benchmark then skips itself).
BenchDevice& GetBenchDevice();

// Merges the small blocks the driver freed when it recycled a command buffer or descriptor pool
// back into the free memory they came from, as a free of one large contiguous stretch already does.
// Called in the untimed step of both variants of a pair: else the first larger allocation in the
// next timed loop pays for merging memory freed outside it, whichever variant happens to make one.
void MergeFreedBlocks();

// A host-visible buffer outside the layer, for the raw-Vulkan baselines.
struct RawBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
};
RawBuffer MakeRawBuffer(RenderDevice& device, VkDeviceSize size, VkBufferUsageFlags usage);
void DestroyRawBuffer(RenderDevice& device, const RawBuffer& buffer);

}  // namespace gfx::bench
