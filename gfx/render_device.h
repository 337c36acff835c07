#pragma once
// The render device: creates resources, owns the queue, the memory and the releases that wait for
// the GPU. Creation, views and releases may come from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command_queue.h"
#include "device_features.h"
#include "device_memory.h"
#include "engine_factory.h"
#include "graphics_types.h"
#include "ref.h"
#include "super_resolution.h"
#include "vulkan_api.h"

namespace gfx {

class Buffer;
class Texture;
class Sampler;
class Fence;
class DeviceContext;
class RenderPassCache;
struct BufferDesc;
struct BufferData;
struct TextureDesc;
struct TextureData;
struct SamplerDesc;
struct FenceDesc;
class Shader;
class PipelineResourceSignature;
class PipelineState;
class PipelineStateCache;
class ThreadPool;
class Query;
class QueryPool;
struct QueryDesc;
struct ShaderCreateInfo;
struct PipelineResourceSignatureDesc;
struct GraphicsPipelineStateCreateInfo;
struct ComputePipelineStateCreateInfo;
struct PipelineStateCacheCreateInfo;
struct PipelineLibraryState;
struct PipelineLibraryCounters;
struct PipelinePartCache;
enum class PipelinePartKind : std::uint8_t;

struct GraphicsAdapterInfo {
    std::string Description;
    std::uint32_t VendorId = 0;
    std::uint32_t DeviceId = 0;
    std::uint32_t DriverVersion = 0;
    std::uint8_t PipelineCacheUUID[VK_UUID_SIZE] = {};
    std::uint32_t MaxTexture2DDimension = 0;
    float MaxAnisotropy = 1.0f;
    std::uint32_t MaxViewportWidth = 0;
    std::uint32_t MaxViewportHeight = 0;
    // Limits callers read and never assume.
    std::uint64_t MaxStorageBufferRange = 0;
    std::uint32_t MinStorageBufferOffsetAlignment = 1;
    std::uint32_t MinUniformBufferOffsetAlignment = 1;
    std::uint32_t TimestampValidBits = 0;
    float TimestampPeriod = 1.0f;
};

struct RenderDeviceInfo {
    RENDER_DEVICE_TYPE Type = RENDER_DEVICE_TYPE_VULKAN;
    std::uint32_t APIVersion = 0;  // VK_MAKE_API_VERSION form
    DeviceFeatures Features;       // each ENABLED or DISABLED
};

struct TextureFormatInfoExt {
    bool Supported = false;
    BIND_FLAGS BindFlags = BIND_NONE;
    std::uint32_t SampleCounts = 0;  // bit n: 2^n samples
};

// Test seams: counters of what the layer did.
struct DeviceCounters {
    std::uint64_t RenderingBegun = 0;
    std::uint64_t RenderingEnded = 0;
    std::uint64_t Barriers = 0;
    std::uint64_t LiveObjects = 0;     // Vulkan objects made and not yet destroyed
    std::uint64_t PendingReleases = 0;
    std::uint64_t DynamicHeapWaits = 0;
    std::uint64_t LinkedStateSets = 0;  // binds of a linked pipeline that set its extra dynamic state
};

// PipelinePart fails the next part of a linked pipeline; WholePipeline the next whole compile that
// follows a link.
enum class ObjectKind : std::uint8_t { Buffer, Texture, View, Sampler, Fence, Pipeline, PipelinePart, WholePipeline };

class RenderDevice : public RefCounted {
public:
    Ref<Buffer> CreateBuffer(const BufferDesc& desc, const BufferData* data = nullptr);
    Ref<Texture> CreateTexture(const TextureDesc& desc, const TextureData* data = nullptr);
    Ref<Sampler> CreateSampler(const SamplerDesc& desc);
    Ref<Fence> CreateFence(const FenceDesc& desc);
    // None, with a message, when the module cannot be read. Any thread.
    Ref<Shader> CreateShader(const ShaderCreateInfo& info);
    Ref<PipelineResourceSignature> CreatePipelineResourceSignature(const PipelineResourceSignatureDesc& desc);
    // With PSO_CREATE_FLAG_ASYNCHRONOUS and the compilation pool, returns at once; the status says
    // when the pipeline is ready. Otherwise the status is final on return.
    Ref<PipelineState> CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& info);
    Ref<PipelineState> CreateComputePipelineState(const ComputePipelineStateCreateInfo& info);
    Ref<PipelineStateCache> CreatePipelineStateCache(const PipelineStateCacheCreateInfo& info);
    // A query from the pool of its type (sized by QueryPoolSizes); none when all are in use.
    Ref<Query> CreateQuery(const QueryDesc& desc);
    // None without the asynchronous-compilation feature.
    ThreadPool* GetShaderCompilationThreadPool() const;
    // Pipeline-library counters, in this order: parts made, parts reused, pipelines linked,
    // pipelines replaced by their whole pipeline, pipelines made whole for want of parts.
    void GetPipelineLibraryCounts(std::uint32_t counts[5]) const;
    // Pipelines can be linked from parts: VK_KHR_pipeline_library and VK_EXT_graphics_pipeline_library
    // are enabled and graphicsPipelineLibrary is on in the chained feature structures.
    bool SupportsPipelineLibraries() const { return pipeline_libraries_; }
    // The part of `kind` and `key`, made by `factory` for the first thread that asks while others
    // needing it wait; null, for the rest of the device's life, when it could not be made. Any thread.
    VkPipeline GetPipelinePart(PipelinePartKind kind, const std::string& key, const std::function<VkPipeline()>& factory);

    const GraphicsAdapterInfo& GetAdapterInfo() const { return adapter_; }
    const RenderDeviceInfo& GetDeviceInfo() const { return info_; }
    const DeviceFeaturesVk& GetDeviceFeaturesVk() const { return features_vk_; }
    bool IsExtensionEnabled(const char* name) const;
    const TextureFormatInfoExt& GetTextureFormatInfoExt(TEXTURE_FORMAT format);
    MemoryReport GetMemoryReport() const { return memory_->Report(); }
    // No super-resolution runtime exists on this platform: none, so callers take their fallback,
    // unless a test installed a factory.
    Ref<SuperResolutionFactory> CreateSuperResolutionFactory() const { return test_super_resolution_factory_; }

    // Submits the immediate context's work and waits until the GPU has done all of it.
    void IdleGPU();
    // Destroys what was released and the GPU no longer uses; `force` waits for the GPU first.
    void ReleaseStaleResources(bool force = false);
    bool IsDeviceLost() const { return queue_->IsDeviceLost(); }

    VkInstance GetVkInstance() const { return instance_; }
    VkPhysicalDevice GetVkPhysicalDevice() const { return physical_; }
    VkDevice GetVkDevice() const { return device_; }
    VkQueue GetVkQueue() const { return queue_->handle(); }
    std::uint32_t GetQueueFamilyIndex() const { return queue_->family(); }
    const VolkDeviceTable& vk() const { return vk_; }

    // Test seams.
    void SetSuperResolutionFactoryForTesting(Ref<SuperResolutionFactory> factory) {
        test_super_resolution_factory_ = std::move(factory);
    }
    void InjectCreationFailure(ObjectKind kind);
    void InjectDeviceLoss() { queue_->InjectDeviceLoss(); }
    DeviceCounters GetCounters() const;

    // Used by the layer's own objects.
    CommandQueue& queue() { return *queue_; }
    DeviceMemory& memory() { return *memory_; }
    const EngineVkCreateInfo& create_info() const { return create_info_; }
    // Runs `destroy` once the GPU has finished everything submitted or recorded so far.
    void DeferRelease(std::function<void()> destroy);
    void CountObject(int delta) { live_objects_.fetch_add(delta, std::memory_order_relaxed); }
    void CountBarriers(std::uint64_t n) { barriers_.fetch_add(n, std::memory_order_relaxed); }
    void CountRendering(bool begun) { (begun ? rendering_begun_ : rendering_ended_).fetch_add(1); }
    void CountDynamicHeapWait() { dynamic_heap_waits_.fetch_add(1, std::memory_order_relaxed); }
    void CountLinkedStateSet() { linked_state_sets_.fetch_add(1, std::memory_order_relaxed); }
    PipelineLibraryCounters& library_counters();
    // A number no other signature of this device gets: a key holding it never names another signature.
    std::uint64_t NextSignatureSerial() { return signature_serials_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // True, with one error naming `name`, when a test injected the failure of this creation.
    bool TakeInjectedFailure(ObjectKind kind, const std::string& name);
    // Destroys `handle` once the GPU is done with it, and counts it as gone.
    template <typename Handle>
    void DeferDestroy(Handle handle, void (*VKAPI_PTR destroy)(VkDevice, Handle, const VkAllocationCallbacks*)) {
        if (handle == VK_NULL_HANDLE) return;
        DeferRelease([this, handle, destroy] {
            destroy(device_, handle, nullptr);
            CountObject(-1);
        });
    }
    void SetName(VkObjectType type, std::uint64_t handle, const std::string& name) const;
    VkFormat ToVkFormat(TEXTURE_FORMAT format) const;
    // Records a copy on the device's own command buffer, which the context submits ahead of its work
    // (initial data from any thread).
    // `release` frees the staging memory once the submission that carries the copy has completed.
    void RecordInitialUpload(const std::function<void(VkCommandBuffer)>& record, std::function<void()> release);
    VkCommandBuffer TakeInitialUploads();
    void SetImmediateContext(DeviceContext* context);
    DeviceContext* immediate_context() const { return context_; }
    // The render passes and framebuffers of a device without dynamic rendering, else null.
    RenderPassCache* render_pass_cache() const { return render_passes_.get(); }
    std::mutex& context_mutex() { return context_mutex_; }

private:
    friend class EngineFactoryVk;
    RenderDevice();
    ~RenderDevice() override;
    bool Initialize(const EngineVkCreateInfo& info, VkInstance instance, VkDebugUtilsMessengerEXT messenger,
                    VkPhysicalDevice physical, VkDevice device, std::uint32_t family, const RenderDeviceInfo& device_info,
                    const DeviceFeaturesVk& features_vk, const std::vector<const char*>& extensions);
    void OnDeviceLost();
    void RunReleases(std::uint64_t completed);
    // Destroys one part cache with its parts, once the GPU is idle.
    void FreePipelineParts(PipelinePartCache& cache);

    EngineVkCreateInfo create_info_;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    PFN_vkSetDebugUtilsObjectNameEXT set_name_ = nullptr;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VolkDeviceTable vk_{};
    std::unique_ptr<CommandQueue> queue_;
    std::unique_ptr<DeviceMemory> memory_;
    std::unique_ptr<RenderPassCache> render_passes_;
    std::unique_ptr<ThreadPool> pool_;  // destroyed first: it drains before the device goes
    std::unique_ptr<QueryPool> occlusion_queries_;
    std::unique_ptr<QueryPool> duration_queries_;
    GraphicsAdapterInfo adapter_;
    RenderDeviceInfo info_;
    DeviceFeaturesVk features_vk_;
    std::vector<std::string> extensions_;
    bool pipeline_libraries_ = false;
    std::unique_ptr<PipelineLibraryState> library_;
    std::atomic<std::uint64_t> signature_serials_{0};

    std::mutex format_mutex_;  // guards formats_
    std::vector<std::pair<TEXTURE_FORMAT, TextureFormatInfoExt>> formats_;

    struct PendingRelease {
        std::uint64_t value;
        std::function<void()> destroy;
    };
    std::mutex release_mutex_;  // guards releases_
    std::vector<PendingRelease> releases_;

    std::mutex upload_mutex_;  // guards the initial-upload command buffer
    VkCommandPool upload_pool_ = VK_NULL_HANDLE;
    VkCommandBuffer upload_buffer_ = VK_NULL_HANDLE;
    struct UsedUploadPool {
        std::uint64_t value;
        VkCommandPool pool;
    };
    std::vector<UsedUploadPool> used_upload_pools_;
    std::vector<std::function<void()>> upload_releases_;

    std::mutex context_mutex_;           // guards context_ against the context's own destruction
    DeviceContext* context_ = nullptr;   // the immediate context, not owned: it owns a reference to us

    std::atomic<std::uint32_t> injected_failures_{0};  // bit per ObjectKind
    std::atomic<std::int64_t> live_objects_{0};
    std::atomic<std::uint64_t> barriers_{0};
    std::atomic<std::uint64_t> rendering_begun_{0};
    std::atomic<std::uint64_t> rendering_ended_{0};
    std::atomic<std::uint64_t> dynamic_heap_waits_{0};
    std::atomic<std::uint64_t> linked_state_sets_{0};
    Ref<SuperResolutionFactory> test_super_resolution_factory_;
};

// Tag of the constructor that makes an object a part of another (a default view of its resource).
struct PartOf {};

// Base of every object a device makes: it keeps its device alive.
class DeviceObject : public RefCounted {
public:
    RenderDevice& device() const { return *device_; }
    const std::string& name() const { return name_; }

protected:
    DeviceObject(RenderDevice& device, std::string name) : device_(&device), name_(std::move(name)) {}
    // A part of `owner` that shares its reference count.
    DeviceObject(const DeviceObject& owner, std::string name)
        : RefCounted(owner, nullptr), device_(&owner.device()), name_(std::move(name)) {}

private:
    Ref<RenderDevice> device_;
    std::string name_;
};

}  // namespace gfx
