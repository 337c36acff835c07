/*
 * Sets up and tears down what one Vulkan device needs, and delays destruction until the GPU has
 * finished with an object. DeferRelease tags a callback with the queue's next fence value, and
 * RunReleases runs those whose value has completed. Initial uploads gather in one command buffer,
 * which TakeInitialUploads closes and hands over just before a submission, moving the uploads' own
 * releases into the same deferred list. The context pointer, releases, uploads and format cache
 * each have their own mutex.
 */
#include "render_device.h"

#include <algorithm>
#include <cstring>

#include "buffer.h"
#include "device_context.h"
#include "fence.h"
#include "format_info.h"
#include "messages.h"
#include "pipeline_library.h"
#include "render_pass_cache.h"
#include "sampler.h"
#include "texture.h"
#include "query.h"
#include "thread_pool.h"
#include "vk_formats.h"

namespace gfx {
namespace {

// Whether the caller's feature chain turns graphics pipeline libraries on.
bool ChainEnablesPipelineLibraries(const void* chain) {
    // Vulkan's extensible structures start with sType and pNext, so the chain can be walked
    // through the base type before the real one is known. The first matching structure decides,
    // even when its flag is off.
    for (auto* s = static_cast<const VkBaseInStructure*>(chain); s; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT) {
            return reinterpret_cast<const VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT*>(s)->graphicsPipelineLibrary;
        }
    }
    return false;
}

}  // namespace

bool RenderDevice::Initialize(const EngineVkCreateInfo& info, VkInstance instance,
                              VkDebugUtilsMessengerEXT messenger, VkPhysicalDevice physical, VkDevice device,
                              std::uint32_t family, const RenderDeviceInfo& device_info,
                              const DeviceFeaturesVk& features_vk, const std::vector<const char*>& extensions) {
    // Filled first, because the IsExtensionEnabled calls just below search this list.
    extensions_.assign(extensions.begin(), extensions.end());
    // Enabling the extensions does not turn the feature on, so the chain is checked too. It is
    // read from the caller's info, as the stored copy loses its chain pointer below.
    pipeline_libraries_ = IsExtensionEnabled("VK_KHR_pipeline_library") &&
                          IsExtensionEnabled("VK_EXT_graphics_pipeline_library") &&
                          ChainEnablesPipelineLibraries(info.pDeviceExtensionFeatures);
    library_ = std::make_unique<PipelineLibraryState>();
    create_info_ = info;
    create_info_.DeviceExtensionNames.clear();  // the names' storage is the caller's
    create_info_.pDeviceExtensionFeatures = nullptr;
    // From here on the destructor destroys the instance, messenger and device, also when this
    // method later returns false.
    instance_ = instance;
    messenger_ = messenger;
    physical_ = physical;
    device_ = device;
    info_ = device_info;
    features_vk_ = features_vk;
    // Must come before the queue, memory and query pools are built: they call the device through
    // this table.
    volkLoadDeviceTable(&vk_, device_);
    if (messenger_) {
        set_name_ = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(instance_, "vkSetDebugUtilsObjectNameEXT"));
    }

    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physical_, &properties);
    adapter_.Description = properties.deviceName;
    adapter_.VendorId = properties.vendorID;
    adapter_.DeviceId = properties.deviceID;
    adapter_.DriverVersion = properties.driverVersion;
    std::memcpy(adapter_.PipelineCacheUUID, properties.pipelineCacheUUID, VK_UUID_SIZE);
    adapter_.MaxTexture2DDimension = properties.limits.maxImageDimension2D;
    adapter_.MaxAnisotropy = properties.limits.maxSamplerAnisotropy;
    adapter_.MaxViewportWidth = properties.limits.maxViewportDimensions[0];
    adapter_.MaxViewportHeight = properties.limits.maxViewportDimensions[1];
    adapter_.MaxStorageBufferRange = properties.limits.maxStorageBufferRange;
    adapter_.MinStorageBufferOffsetAlignment =
        static_cast<std::uint32_t>(properties.limits.minStorageBufferOffsetAlignment);
    adapter_.MinUniformBufferOffsetAlignment =
        static_cast<std::uint32_t>(properties.limits.minUniformBufferOffsetAlignment);
    adapter_.TimestampPeriod = properties.limits.timestampPeriod;
    std::uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &family_count, families.data());
    // The width of the timestamp counter depends on the queue family, so it is taken from the
    // family that the queue below uses. Query::GetData passes it to TimestampTicks as the wrap
    // width.
    adapter_.TimestampValidBits = families[family].timestampValidBits;

    VkQueue queue = VK_NULL_HANDLE;
    vk_.vkGetDeviceQueue(device_, family, 0, &queue);
    // The callback captures this device, so the queue must not outlive it; the destructor resets
    // the queue explicitly.
    queue_ = std::make_unique<CommandQueue>(device_, vk_, queue, family, [this] { OnDeviceLost(); });
    memory_ = std::make_unique<DeviceMemory>(physical_, device_, vk_);
    if (features_vk_.DynamicRendering != DEVICE_FEATURE_STATE_ENABLED) {
        render_passes_ = std::make_unique<RenderPassCache>(*this);
    }
    // A disabled feature leaves the pool pointer null, while a failed creation leaves a pool whose
    // valid() is false. CreateQuery treats both as having no queries of that type.
    if (info_.Features.OcclusionQueries == DEVICE_FEATURE_STATE_ENABLED) {
        occlusion_queries_ = std::make_unique<QueryPool>(*this, QUERY_TYPE_OCCLUSION, info.QueryPoolSizes[QUERY_TYPE_OCCLUSION]);
    }
    if (info_.Features.DurationQueries == DEVICE_FEATURE_STATE_ENABLED) {
        duration_queries_ = std::make_unique<QueryPool>(*this, QUERY_TYPE_DURATION, info.QueryPoolSizes[QUERY_TYPE_DURATION]);
    }
    if (info_.Features.AsyncShaderCompilation == DEVICE_FEATURE_STATE_ENABLED) {
        // Zero threads asked for means the default of four. Starting fewer than wanted, or none,
        // only gives a warning and does not fail the initialization.
        const std::uint32_t threads = info.NumAsyncShaderCompilationThreads ? info.NumAsyncShaderCompilationThreads : 4;
        std::string why;
        pool_ = ThreadPool::Create(threads, why);
        if (!pool_) {
            GFX_WARNING("no shader compilation thread can start ({}): pipelines are compiled where they are created", why);
        } else if (pool_->thread_count() < threads) {
            GFX_WARNING("{} of {} shader compilation threads started ({})", pool_->thread_count(), threads, why);
        }
    }
    if (!queue_->valid()) {
        GFX_ERROR("could not create the queue's timeline semaphore");
        return false;
    }
    return true;
}

RenderDevice::RenderDevice() = default;

RenderDevice::~RenderDevice() {
    // Compile threads go first: a job still using the device or the part caches would race with
    // the teardown below.
    pool_.reset();
    if (device_) {
        vk_.vkDeviceWaitIdle(device_);
        // This buffer was still recording and was never submitted, so no fence value covers its
        // uploads. Their releases can run directly, and destroying the upload pool further down
        // frees the buffer.
        if (upload_buffer_) vk_.vkEndCommandBuffer(upload_buffer_);
        for (auto& release : upload_releases_) release();
        // No fence value is greater than the largest 64-bit number, so every pending release runs.
        // This has to precede the query pools' reset, since a destroyed query's callback returns
        // its slot to its pool.
        RunReleases(~0ull);
        if (library_) {
            for (PipelinePartCache& cache : library_->caches) FreePipelineParts(cache);
        }
        render_passes_.reset();
        occlusion_queries_.reset();
        duration_queries_.reset();
        for (const UsedUploadPool& used : used_upload_pools_) vk_.vkDestroyCommandPool(device_, used.pool, nullptr);
        if (upload_pool_) vk_.vkDestroyCommandPool(device_, upload_pool_, nullptr);
        memory_.reset();
        queue_.reset();
        // Vulkan requires a device's child objects to be destroyed before the device itself, so
        // this follows all the resets above.
        vk_.vkDestroyDevice(device_, nullptr);
    }
    // Outside the device branch, because an instance can exist without a device. The messenger
    // belongs to the instance and has to go before it.
    if (messenger_) vkDestroyDebugUtilsMessengerEXT(instance_, messenger_, nullptr);
    if (instance_) vkDestroyInstance(instance_, nullptr);
}

bool RenderDevice::IsExtensionEnabled(const char* name) const {
    return std::find(extensions_.begin(), extensions_.end(), name) != extensions_.end();
}

void RenderDevice::OnDeviceLost() {
    GFX_ERROR("the Vulkan device was lost: submissions are dropped and waits return at once");
}

// The pointer is not owned. With null, IdleGPU skips the flush and only waits.
void RenderDevice::SetImmediateContext(DeviceContext* context) {
    std::lock_guard lock(context_mutex_);
    context_ = context;
}

// Flushes first so that recorded but unsubmitted commands are part of the wait. The context lock
// is dropped before waiting, so SetImmediateContext is not held up by the GPU.
void RenderDevice::IdleGPU() {
    {
        std::lock_guard lock(context_mutex_);
        if (context_) context_->Flush();
    }
    queue_->WaitIdle();
    ReleaseStaleResources();
}

// Uses the next fence value rather than the last submitted one, because commands still being
// recorded may use the object. If the next value is 10, the callback waits until 10 has completed,
// even when 9 is already done.
void RenderDevice::DeferRelease(std::function<void()> destroy) {
    const std::uint64_t value = queue_->GetNextFenceValue();
    std::lock_guard lock(release_mutex_);
    releases_.push_back({value, std::move(destroy)});
}

void RenderDevice::RunReleases(std::uint64_t completed) {
    std::vector<PendingRelease> ready;
    {
        std::lock_guard lock(release_mutex_);
        // Keeps pending entries in front and moves finished ones to the back, both in their old
        // order. With values 5, 9, 6 and 6 completed, the list becomes 9, 5, 6, and the last two
        // are taken out.
        auto middle = std::stable_partition(releases_.begin(), releases_.end(),
                                            [completed](const PendingRelease& r) { return r.value > completed; });
        ready.assign(std::make_move_iterator(middle), std::make_move_iterator(releases_.end()));
        releases_.erase(middle, releases_.end());
    }
    // Runs without the lock because a callback may drop the last reference to another object,
    // whose destructor calls DeferRelease and takes the same mutex.
    for (PendingRelease& release : ready) release.destroy();
}

// Forcing waits for the queue but does not flush the context; IdleGPU does both.
void RenderDevice::ReleaseStaleResources(bool force) {
    if (force) queue_->WaitIdle();
    RunReleases(queue_->GetCompletedFenceValue());
    std::lock_guard lock(upload_mutex_);
    const std::uint64_t completed = queue_->GetCompletedFenceValue();
    for (auto it = used_upload_pools_.begin(); it != used_upload_pools_.end();) {
        // Destroying a command pool frees its buffers, so it has to wait until the submission
        // tagged on it has completed.
        if (it->value <= completed) {
            vk_.vkDestroyCommandPool(device_, it->pool, nullptr);
            it = used_upload_pools_.erase(it);
        } else {
            ++it;
        }
    }
}

// One bit per kind, so injecting the same kind twice before it is taken causes one failure, not
// two.
void RenderDevice::InjectCreationFailure(ObjectKind kind) {
    injected_failures_.fetch_or(1u << static_cast<unsigned>(kind));
}

bool RenderDevice::TakeInjectedFailure(ObjectKind kind, const std::string& name) {
    const std::uint32_t bit = 1u << static_cast<unsigned>(kind);
    // Clearing the bit and reading its old value is one atomic step, so when two threads create
    // the same kind, just one of them takes the failure.
    if ((injected_failures_.fetch_and(~bit) & bit) == 0) return false;
    GFX_ERROR("\"{}\": creation failed (injected)", name);
    return true;
}

// Each counter is loaded on its own, so the values need not belong to the same instant. Callbacks
// that RunReleases has already moved out no longer count as pending.
DeviceCounters RenderDevice::GetCounters() const {
    DeviceCounters counters;
    counters.RenderingBegun = rendering_begun_.load();
    counters.RenderingEnded = rendering_ended_.load();
    counters.Barriers = barriers_.load();
    counters.LiveObjects = static_cast<std::uint64_t>(live_objects_.load());
    counters.DynamicHeapWaits = dynamic_heap_waits_.load();
    counters.LinkedStateSets = linked_state_sets_.load();
    std::lock_guard lock(const_cast<std::mutex&>(release_mutex_));
    counters.PendingReleases = releases_.size();
    return counters;
}

void RenderDevice::SetName(VkObjectType type, std::uint64_t handle, const std::string& name) const {
    if (!set_name_ || name.empty()) return;
    auto info = VkInit<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = name.c_str();
    set_name_(device_, &info);
}

VkFormat RenderDevice::ToVkFormat(TEXTURE_FORMAT format) const {
    const auto& hidden = create_info_.Mask.HiddenFormats;
    // A hidden format looks like one with no Vulkan equivalent, so GetTextureFormatInfoExt skips
    // the driver queries for it.
    if (std::find(hidden.begin(), hidden.end(), format) != hidden.end()) return VK_FORMAT_UNDEFINED;
    return VkFormatOf(format);
}

const TextureFormatInfoExt& RenderDevice::GetTextureFormatInfoExt(TEXTURE_FORMAT format) {
    // Held across the driver queries, so two threads asking for a new format cannot both add it.
    // Unsupported formats are stored as well and are not queried again.
    std::lock_guard lock(format_mutex_);
    for (const auto& [known, info] : formats_) {
        if (known == format) return info;
    }
    TextureFormatInfoExt info;
    const VkFormat vk_format = ToVkFormat(format);
    if (vk_format != VK_FORMAT_UNDEFINED) {
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(physical_, vk_format, &properties);
        const VkFormatFeatureFlags f = properties.optimalTilingFeatures;
        std::uint32_t bind = BIND_NONE;
        if (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) bind |= BIND_SHADER_RESOURCE;
        if (f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) bind |= BIND_RENDER_TARGET;
        if (f & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) bind |= BIND_DEPTH_STENCIL;
        if (f & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) bind |= BIND_UNORDERED_ACCESS;
        info.BindFlags = static_cast<BIND_FLAGS>(bind);
        info.Supported = bind != BIND_NONE;
        if (bind & (BIND_RENDER_TARGET | BIND_DEPTH_STENCIL)) {
            VkImageFormatProperties image{};
            // Sample counts depend on the usage asked about; depth-stencil takes precedence if a
            // format can be both kinds of attachment.
            const VkImageUsageFlags usage = (bind & BIND_DEPTH_STENCIL) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                                        : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
            if (vkGetPhysicalDeviceImageFormatProperties(physical_, vk_format, VK_IMAGE_TYPE_2D,
                                                         VK_IMAGE_TILING_OPTIMAL, usage, 0, &image) == VK_SUCCESS) {
                info.SampleCounts = image.sampleCounts & ~create_info_.Mask.HiddenSampleCounts;
            }
        } else if (info.Supported) {
            info.SampleCounts = VK_SAMPLE_COUNT_1_BIT;
        }
        // A supported format keeps single sampling even if the mask hides it or the image query
        // failed. Driver counts 15 with hidden counts 5 leave 10, and this makes it 11.
        info.SampleCounts |= info.Supported ? VK_SAMPLE_COUNT_1_BIT : 0;
    }
    formats_.emplace_back(format, info);
    return formats_.back().second;
}

// Several uploads share one command buffer, opened by the first call after a take. The record
// callback runs under the upload lock, so it must not start another upload itself; release is kept
// until the buffer is taken.
void RenderDevice::RecordInitialUpload(const std::function<void(VkCommandBuffer)>& record,
                                       std::function<void()> release) {
    std::lock_guard lock(upload_mutex_);
    if (!upload_buffer_) {
        auto pool_info = VkInit<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        pool_info.queueFamilyIndex = queue_->family();
        vk_.vkCreateCommandPool(device_, &pool_info, nullptr, &upload_pool_);
        auto allocate = VkInit<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocate.commandPool = upload_pool_;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        vk_.vkAllocateCommandBuffers(device_, &allocate, &upload_buffer_);
        auto begin = VkInit<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vk_.vkBeginCommandBuffer(upload_buffer_, &begin);
    }
    record(upload_buffer_);
    upload_releases_.push_back(std::move(release));
}

// Returns null when nothing was recorded. Otherwise the caller must put the buffer in its very
// next submission, since the pool and the releases are both tagged with that fence value.
VkCommandBuffer RenderDevice::TakeInitialUploads() {
    std::vector<std::function<void()>> releases;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    {
        std::lock_guard lock(upload_mutex_);
        buffer = upload_buffer_;
        if (buffer) {
            vk_.vkEndCommandBuffer(buffer);
            used_upload_pools_.push_back({queue_->GetNextFenceValue(), upload_pool_});
            // Clearing both handles makes the next upload open a new pool, leaving this one
            // untouched until ReleaseStaleResources destroys it.
            upload_pool_ = VK_NULL_HANDLE;
            upload_buffer_ = VK_NULL_HANDLE;
        }
        // Swapped out under the lock but deferred after it is dropped, so the upload and release
        // locks are not held together here.
        releases.swap(upload_releases_);
    }
    // Taken just before the context submits, so the next value is the one that carries the copies.
    for (auto& release : releases) DeferRelease(std::move(release));
    return buffer;
}

}  // namespace gfx
