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

// A host-visible buffer outside the layer, for the raw-Vulkan baselines.
struct RawBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
};
RawBuffer MakeRawBuffer(RenderDevice& device, VkDeviceSize size, VkBufferUsageFlags usage);
void DestroyRawBuffer(RenderDevice& device, const RawBuffer& buffer);

}  // namespace gfx::bench
