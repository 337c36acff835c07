/*
 * Supplies the Vulkan device and context that the graphics benchmarks share, and the raw buffers
 * that their baselines write to. The device is built inside a callback handed to the fixture,
 * which holds the result, so callers get a reference and do not own it. Raw buffers bypass the
 * layer's own buffer objects but are made on the same VkDevice, and whoever makes one has to
 * destroy it while that device still exists.
 */
#include "bench_device.h"

#include <malloc.h>

#include <cstddef>
#include <memory>

#include "bench_fixture.h"
#include "gfx/engine_factory.h"

namespace gfx::bench {

BenchDevice& GetBenchDevice() {
    return *stagefire::bench::Held<BenchDevice>([] {
        auto held = std::make_unique<BenchDevice>();
        BenchDevice& made = *held;
        EngineVkCreateInfo info;
        // These features are asked for as optional, so a driver without them can still run the
        // benchmarks.
        info.Features.IndependentBlend = DEVICE_FEATURE_STATE_OPTIONAL;
        info.FeaturesVk.DynamicRendering = DEVICE_FEATURE_STATE_OPTIONAL;
        info.Features.AsyncShaderCompilation = DEVICE_FEATURE_STATE_OPTIONAL;
        info.NumAsyncShaderCompilationThreads = 4;
        // 8 MiB in pages of 1 MiB. For scale, a frame of 10,000 discard maps of 256 bytes writes
        // 2,560,000 bytes, under a third of it.
        info.DynamicHeapSize = 8u << 20;
        info.DynamicHeapPageSize = 1u << 20;
        // Pipelines may be linked from parts where the driver offers graphics pipeline libraries.
        static VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT libraries{};
        // The struct is static because the create info carries only its address.
        libraries.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT;
        libraries.graphicsPipelineLibrary = VK_TRUE;
        // Both are named because the second extension depends on the first.
        info.DeviceExtensionNames = {"VK_KHR_pipeline_library", "VK_EXT_graphics_pipeline_library"};
        info.pDeviceExtensionFeatures = &libraries;
        GetEngineFactoryVk()->CreateDeviceAndContextsVk(info, &made.device, &made.context);
        return held;
    });
}

void MergeFreedBlocks() {
    // Setting the fast-list limit merges those lists first; the limit stays the allocator's default
    // (64 * sizeof(size_t) / 4), and unlike malloc_trim no memory goes back to the system, which
    // would have the next loop fault its pages in again.
    mallopt(M_MXFAST, 64 * sizeof(std::size_t) / 4);
}

RawBuffer MakeRawBuffer(RenderDevice& device, VkDeviceSize size, VkBufferUsageFlags usage) {
    RawBuffer raw;
    const VolkDeviceTable& vk = device.vk();
    auto info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = usage;
    vk.vkCreateBuffer(device.GetVkDevice(), &info, nullptr, &raw.buffer);
    VkMemoryRequirements req{};
    vk.vkGetBufferMemoryRequirements(device.GetVkDevice(), raw.buffer, &req);
    VkPhysicalDeviceMemoryProperties props{};
    vkGetPhysicalDeviceMemoryProperties(device.GetVkPhysicalDevice(), &props);
    auto allocate = VkInit<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    // The driver's size, which may be larger than the one asked for because of alignment.
    allocate.allocationSize = req.size;
    for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
        // Bit i of the mask says whether type i may back this buffer: with a mask of 0b110, type 0
        // is passed over even if it is host-visible. The first type that passes both tests is
        // taken.
        if ((req.memoryTypeBits & (1u << i)) &&
            (props.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
            allocate.memoryTypeIndex = i;
            break;
        }
    }
    vk.vkAllocateMemory(device.GetVkDevice(), &allocate, nullptr, &raw.memory);
    vk.vkBindBufferMemory(device.GetVkDevice(), raw.buffer, raw.memory, 0);
    // Mapped once and left mapped for the buffer's lifetime, so that the timed loops pay for no
    // map call.
    vk.vkMapMemory(device.GetVkDevice(), raw.memory, 0, VK_WHOLE_SIZE, 0, &raw.mapped);
    return raw;
}

void DestroyRawBuffer(RenderDevice& device, const RawBuffer& raw) {
    // The buffer goes before the memory bound to it, and freeing the memory also ends its mapping.
    // The GPU must have finished with both.
    device.vk().vkDestroyBuffer(device.GetVkDevice(), raw.buffer, nullptr);
    device.vk().vkFreeMemory(device.GetVkDevice(), raw.memory, nullptr);
}

}  // namespace gfx::bench
