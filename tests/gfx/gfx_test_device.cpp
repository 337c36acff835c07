/*
 * Makes Vulkan devices for tests, records the messages they report, and moves texture and buffer
 * contents between host and GPU. MakeDevice registers the log's callback before it creates
 * anything, so what is reported during creation is recorded too. The copy helpers share one
 * pattern: make a host-visible buffer, transition the resource through the context, record a
 * native copy on the context's command buffer, then wait for idle before the host memory is read
 * or freed. A test that has recorded HoldTheGpu must therefore see to it that the event gets set,
 * or that wait cannot end.
 */
#include "gfx_test_device.h"

#include <dlfcn.h>

#include <cstring>

namespace gfx::test {

// The callback is a static function with no user pointer, so it needs one log it can reach from
// anywhere. The language makes the first construction of a local static thread-safe.
MessageLog& MessageLog::Get() {
    static MessageLog log;
    return log;
}

void MessageLog::Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

int MessageLog::Count(DEBUG_MESSAGE_SEVERITY severity) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // The comparison adds 0 or 1, and relies on the severities being numbered from mildest to
    // worst.
    for (const auto& [s, text] : messages_) n += s >= severity;
    return n;
}

int MessageLog::CountContaining(const std::string& text, DEBUG_MESSAGE_SEVERITY severity) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // An empty `text` is found in every message, so the result is then the same as
    // Count(severity).
    for (const auto& [s, message] : messages_) n += s >= severity && message.find(text) != std::string::npos;
    return n;
}

std::string MessageLog::All(DEBUG_MESSAGE_SEVERITY severity) const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& [s, message] : messages_) {
        if (s >= severity) all += message + "\n";
    }
    return all;
}

// Takes the lock itself because a report can arrive on whichever thread is inside the engine. A
// null message is stored as an empty string, since a std::string cannot be built from null;
// function, file and line are dropped.
void MessageLog::Callback(DEBUG_MESSAGE_SEVERITY severity, const char* message, const char*, const char*, int) {
    MessageLog& log = Get();
    std::lock_guard lock(log.mutex_);
    log.messages_.emplace_back(severity, message ? message : "");
}

EngineVkCreateInfo DefaultCreateInfo() {
    EngineVkCreateInfo info;
    info.EnableValidation = true;
    // This one is requested as enabled and the rest as optional, so a test that needs an optional
    // feature cannot take it for granted.
    info.Features.IndependentBlend = DEVICE_FEATURE_STATE_ENABLED;
    info.Features.OcclusionQueries = DEVICE_FEATURE_STATE_OPTIONAL;
    info.Features.DurationQueries = DEVICE_FEATURE_STATE_OPTIONAL;
    info.Features.TextureCompressionBC = DEVICE_FEATURE_STATE_OPTIONAL;
    info.FeaturesVk.DynamicRendering = DEVICE_FEATURE_STATE_OPTIONAL;
    // 4 MiB of heap in pages of 64 KiB, which makes 64 pages.
    info.DynamicHeapSize = 4u << 20;
    info.DynamicHeapPageSize = 64u << 10;
    return info;
}

void EnablePipelineLibraries(EngineVkCreateInfo& info) {
    // Read while the device is made; one structure serves every device.
    static VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT feature = [] {
        VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT f{};
        f.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT;
        f.graphicsPipelineLibrary = VK_TRUE;
        return f;
    }();
    // Assignment replaces whatever names were in the list, so a caller with extensions of its own
    // must add them after this call.
    info.DeviceExtensionNames = {"VK_KHR_pipeline_library", "VK_EXT_graphics_pipeline_library"};
    // Only the address is kept, so the structure has to outlive this function; an automatic
    // variable would be gone by the time MakeDevice reads it.
    info.pDeviceExtensionFeatures = &feature;
}

namespace {
// The loader unloads the driver and the layer with their instance; kept loaded, the leak checker
// can name the allocations they keep until exit (see lsan_suppressions.txt).
void KeepVulkanLibrariesLoaded() {
    static const bool kept = [] {
        for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) {
            // RTLD_NODELETE keeps the library mapped whatever is closed later, so the handle can
            // be dropped. The result is not looked at: a library that cannot be loaded does not
            // stop the test here.
            dlopen(name, RTLD_NOW | RTLD_NODELETE);
        }
        return true;
    }();
    (void)kept;
}
}  // namespace

std::unique_ptr<TestDevice> MakeDevice(EngineVkCreateInfo info) {
    KeepVulkanLibrariesLoaded();
    GetEngineFactoryVk()->SetMessageCallback(&MessageLog::Callback);
    auto d = std::make_unique<TestDevice>();
    // The pointer returned is not null even on failure, so callers must test `*d`, which looks at
    // the device, and not `d`.
    if (!GetEngineFactoryVk()->CreateDeviceAndContextsVk(info, &d->device, &d->context)) return d;
    // The counter hangs on the instance, which exists only now; earlier reports are in MessageLog
    // alone.
    d->validation.Attach(d->device->GetVkInstance(), vkGetInstanceProcAddr);
    return d;
}

namespace {

// A buffer with its own memory, mapped for as long as it lives. It refers to the TestDevice and
// destroys its handles at once, so it must go before the device does and after the GPU has
// finished with it.
struct HostBuffer {
    TestDevice& d;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;

    HostBuffer(TestDevice& device, VkDeviceSize size, VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT)
        : d(device) {
        const VolkDeviceTable& vk = d.device->vk();
        VkDevice dev = d.device->GetVkDevice();
        auto info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        info.size = size;
        info.usage = usage;
        vk.vkCreateBuffer(dev, &info, nullptr, &buffer);
        VkMemoryRequirements req{};
        vk.vkGetBufferMemoryRequirements(dev, buffer, &req);
        VkPhysicalDeviceMemoryProperties props{};
        vkGetPhysicalDeviceMemoryProperties(d.device->GetVkPhysicalDevice(), &props);
        auto allocate = VkInit<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        allocate.allocationSize = req.size;
        // Coherent memory needs no flush after a host write and no invalidate before a host read.
        const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
            // Bit i of memoryTypeBits allows type i: with bits 0110, types 1 and 2 are candidates
            // and type 0 is passed over. Comparing with `wanted` demands both properties, where a
            // plain non-zero test would accept either.
            if ((req.memoryTypeBits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted) {
                allocate.memoryTypeIndex = i;
                break;
            }
        }
        vk.vkAllocateMemory(dev, &allocate, nullptr, &memory);
        vk.vkBindBufferMemory(dev, buffer, memory, 0);
        vk.vkMapMemory(dev, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    }
    ~HostBuffer() {
        d.device->vk().vkDestroyBuffer(d.device->GetVkDevice(), buffer, nullptr);
        // Freeing the memory also unmaps it, so there is no separate unmap.
        d.device->vk().vkFreeMemory(d.device->GetVkDevice(), memory, nullptr);
    }
    // Must be recorded after the copy and before the wait. Waiting for the GPU shows that the copy
    // has ended, but only this dependency makes its writes available to host reads.
    void HostBarrier(VkCommandBuffer commands) {
        auto barrier = VkInit<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
        barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
        barrier.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
        auto dependency = VkInit<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
        dependency.memoryBarrierCount = 1;
        dependency.pMemoryBarriers = &barrier;
        d.device->vk().vkCmdPipelineBarrier2(commands, &dependency);
    }
};

}  // namespace

std::vector<std::uint8_t> ReadTexture(TestDevice& d, Texture& texture, std::uint32_t mip, std::uint32_t slice,
                                      VkImageAspectFlags aspect) {
    const TextureDesc& desc = texture.GetDesc();
    const MipLevelProperties level = GetMipLevelProperties(desc, mip);
    // Zero picks a default: everything but stencil, because a copy region of a depth-stencil image
    // may name only one of the two aspects.
    if (aspect == 0) aspect = texture.full_aspect() & ~VK_IMAGE_ASPECT_STENCIL_BIT;
    VkDeviceSize size = level.MipSize;
    // A single aspect is copied in its own packing, not that of the combined format: one byte a
    // texel for stencil, four for 24-bit or 32-bit depth. A 16 by 16 level gives 256 and 1024
    // bytes. The widening keeps the product in 64 bits.
    if (aspect == VK_IMAGE_ASPECT_STENCIL_BIT) size = std::uint64_t{level.LogicalWidth} * level.LogicalHeight;
    if (aspect == VK_IMAGE_ASPECT_DEPTH_BIT) size = std::uint64_t{level.LogicalWidth} * level.LogicalHeight * 4;
    HostBuffer host(d, size);
    StateTransitionDesc to_source(&texture, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_SOURCE);
    d.context->TransitionResourceStates(1, &to_source);
    VkCommandBuffer commands = d.context->GetVkCommandBuffer();
    // The row length and image height left at zero mean tightly packed rows.
    VkBufferImageCopy region{};
    region.imageSubresource = {aspect, mip, slice, 1};
    region.imageExtent = {level.LogicalWidth, level.LogicalHeight, level.Depth};
    d.device->vk().vkCmdCopyImageToBuffer(commands, texture.GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                          host.buffer, 1, &region);
    host.HostBarrier(commands);
    d.context->WaitForIdle();
    std::vector<std::uint8_t> bytes(size);
    std::memcpy(bytes.data(), host.mapped, size);
    return bytes;
}

void WriteTexture(TestDevice& d, Texture& texture, const std::vector<std::uint8_t>& bytes, VkImageAspectFlags aspect,
                  std::uint32_t mip, std::uint32_t slice) {
    const MipLevelProperties level = GetMipLevelProperties(texture.GetDesc(), mip);
    HostBuffer host(d, bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    // No host barrier is needed in this direction: submitting to a queue makes earlier host writes
    // visible to the GPU. `bytes` must cover the whole subresource, as the copy's extent comes
    // from the mip level and not from the vector.
    std::memcpy(host.mapped, bytes.data(), bytes.size());
    StateTransitionDesc to_destination(&texture, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_DEST);
    d.context->TransitionResourceStates(1, &to_destination);
    VkBufferImageCopy region{};
    region.imageSubresource = {aspect, mip, slice, 1};
    region.imageExtent = {level.LogicalWidth, level.LogicalHeight, level.Depth};
    d.device->vk().vkCmdCopyBufferToImage(d.context->GetVkCommandBuffer(), host.buffer, texture.GetVkImage(),
                                          VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // The host buffer goes when this returns: the copy must be done by then.
    d.context->WaitForIdle();
}

std::vector<std::uint8_t> ReadBuffer(TestDevice& d, Buffer& buffer, std::uint64_t offset, std::uint64_t size) {
    HostBuffer host(d, size);
    StateTransitionDesc to_source(&buffer, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_SOURCE);
    d.context->TransitionResourceStates(1, &to_source);
    VkCommandBuffer commands = d.context->GetVkCommandBuffer();
    // The buffer may start part way into its VkBuffer, so `offset` is counted from that start.
    const VkBufferCopy region{buffer.GetVkOffset() + offset, 0, size};
    d.device->vk().vkCmdCopyBuffer(commands, buffer.GetVkBuffer(), host.buffer, 1, &region);
    host.HostBarrier(commands);
    d.context->WaitForIdle();
    std::vector<std::uint8_t> bytes(size);
    std::memcpy(bytes.data(), host.mapped, size);
    return bytes;
}

void HoldTheGpu(TestDevice& d, VkEvent event) {
    auto barrier = VkInit<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    // An event set by the host has to be waited for with the host stage as source. No access masks
    // are given, as this orders execution and moves no data; the destination stage holds back all
    // later commands.
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    auto dependency = VkInit<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    d.device->vk().vkCmdWaitEvents2(d.context->GetVkCommandBuffer(), 1, &event, &dependency);
}

Ref<Texture> MakeTexture(RenderDevice& device, TEXTURE_FORMAT format, std::uint32_t width, std::uint32_t height,
                         BIND_FLAGS bind, std::uint32_t samples) {
    TextureDesc desc;
    desc.Name = "test texture";
    desc.Width = width;
    desc.Height = height;
    desc.Format = format;
    desc.BindFlags = bind;
    desc.SampleCount = samples;
    return device.CreateTexture(desc);
}

}  // namespace gfx::test
