#pragma once
// Graphics and compute pipelines. Creation runs as steps (stages and layout; state conversion; the
// Vulkan pipeline), on the device's compilation pool when asked to be asynchronous.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "graphics_types.h"
#include "ref.h"
#include "render_device.h"
#include "resource_signature.h"
#include "shader.h"

namespace gfx {

enum PSO_CREATE_FLAGS : std::uint32_t {
    PSO_CREATE_FLAG_NONE = 0,
    PSO_CREATE_FLAG_IGNORE_MISSING_VARIABLES = 1,
    PSO_CREATE_FLAG_ASYNCHRONOUS = 8,
    // Graphics: linked from cached parts when the device allows, the whole pipeline compiled behind
    // it on the compilation pool and swapped in at the first bind after it is ready.
    PSO_CREATE_FLAG_LINK_FROM_PARTS = 16,
};
inline constexpr PSO_CREATE_FLAGS operator|(PSO_CREATE_FLAGS a, PSO_CREATE_FLAGS b) {
    return static_cast<PSO_CREATE_FLAGS>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

enum PIPELINE_STATE_STATUS : std::uint8_t {
    PIPELINE_STATE_STATUS_UNINITIALIZED = 0,
    PIPELINE_STATE_STATUS_COMPILING,
    PIPELINE_STATE_STATUS_READY,
    PIPELINE_STATE_STATUS_FAILED,
};

enum FILL_MODE : std::uint8_t { FILL_MODE_UNDEFINED = 0, FILL_MODE_WIREFRAME, FILL_MODE_SOLID };
enum VALUE_TYPE : std::uint8_t { VT_UNDEFINED = 0, VT_FLOAT32, VT_UINT8, VT_UINT16, VT_UINT32 };

struct RenderTargetBlendDesc {
    bool BlendEnable = false;
    BLEND_FACTOR SrcBlend = BLEND_FACTOR_ONE;
    BLEND_FACTOR DestBlend = BLEND_FACTOR_ZERO;
    BLEND_OPERATION BlendOp = BLEND_OPERATION_ADD;
    BLEND_FACTOR SrcBlendAlpha = BLEND_FACTOR_ONE;
    BLEND_FACTOR DestBlendAlpha = BLEND_FACTOR_ZERO;
    BLEND_OPERATION BlendOpAlpha = BLEND_OPERATION_ADD;
    std::uint8_t RenderTargetWriteMask = 0xF;
};

struct BlendStateDesc {
    bool AlphaToCoverageEnable = false;
    bool IndependentBlendEnable = false;
    RenderTargetBlendDesc RenderTargets[8];
};

struct RasterizerStateDesc {
    FILL_MODE FillMode = FILL_MODE_SOLID;
    CULL_MODE CullMode = CULL_MODE_BACK;
    bool FrontCounterClockwise = false;
    bool DepthClipEnable = true;
    bool ScissorEnable = false;
    std::int32_t DepthBias = 0;
    float DepthBiasClamp = 0.0f;
    float SlopeScaledDepthBias = 0.0f;
};

struct StencilOpDesc {
    STENCIL_OP StencilFailOp = STENCIL_OP_KEEP;
    STENCIL_OP StencilDepthFailOp = STENCIL_OP_KEEP;
    STENCIL_OP StencilPassOp = STENCIL_OP_KEEP;
    COMPARISON_FUNCTION StencilFunc = COMPARISON_FUNC_ALWAYS;
};

struct DepthStencilStateDesc {
    bool DepthEnable = true;
    bool DepthWriteEnable = true;
    COMPARISON_FUNCTION DepthFunc = COMPARISON_FUNC_LESS;
    bool StencilEnable = false;
    std::uint8_t StencilReadMask = 0xFF;
    std::uint8_t StencilWriteMask = 0xFF;
    StencilOpDesc FrontFace;
    StencilOpDesc BackFace;
};

inline constexpr std::uint32_t LAYOUT_ELEMENT_AUTO = 0xFFFFFFFFu;

struct LayoutElement {
    std::uint32_t InputIndex = 0;
    std::uint32_t BufferSlot = 0;
    std::uint32_t NumComponents = 0;
    VALUE_TYPE ValueType = VT_FLOAT32;
    bool IsNormalized = false;
    std::uint32_t RelativeOffset = LAYOUT_ELEMENT_AUTO;
    std::uint32_t Stride = LAYOUT_ELEMENT_AUTO;
};

struct GraphicsPipelineDesc {
    BlendStateDesc BlendDesc;
    std::uint32_t SampleMask = 0xFFFFFFFFu;
    RasterizerStateDesc RasterizerDesc;
    DepthStencilStateDesc DepthStencilDesc;
    std::vector<LayoutElement> InputLayout;
    PRIMITIVE_TOPOLOGY PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    std::uint8_t NumViewports = 1;
    std::uint8_t NumRenderTargets = 0;
    TEXTURE_FORMAT RTVFormats[8] = {};
    TEXTURE_FORMAT DSVFormat = TEX_FORMAT_UNKNOWN;
    std::uint8_t SampleCount = 1;
};

struct ShaderResourceVariableDesc {
    SHADER_TYPE ShaderStages = SHADER_TYPE_UNKNOWN;
    std::string Name;
    SHADER_RESOURCE_VARIABLE_TYPE Type = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
};

struct PipelineResourceLayoutDesc {
    SHADER_RESOURCE_VARIABLE_TYPE DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    std::vector<ShaderResourceVariableDesc> Variables;
    std::vector<ImmutableSamplerDesc> ImmutableSamplers;
};

struct PipelineStateDesc {
    std::string Name;
    PipelineResourceLayoutDesc ResourceLayout;
    std::uint32_t SRBAllocationGranularity = 1;  // accepted; bindings are made one by one
    std::uint64_t ImmediateContextMask = 1;      // accepted; there is one context
};

class PipelineStateCache;

struct GraphicsPipelineStateCreateInfo {
    PipelineStateDesc PSODesc;
    PSO_CREATE_FLAGS Flags = PSO_CREATE_FLAG_NONE;
    std::vector<Ref<PipelineResourceSignature>> ResourceSignatures;  // none or one
    PipelineStateCache* pPSOCache = nullptr;
    GraphicsPipelineDesc GraphicsPipeline;
    Ref<Shader> pVS;
    Ref<Shader> pPS;
};

struct ComputePipelineStateCreateInfo {
    PipelineStateDesc PSODesc;
    PSO_CREATE_FLAGS Flags = PSO_CREATE_FLAG_NONE;
    std::vector<Ref<PipelineResourceSignature>> ResourceSignatures;
    PipelineStateCache* pPSOCache = nullptr;
    Ref<Shader> pCS;
};

// The Vulkan states a graphics description converts to, kept with its pipeline so that later
// steps can build from them. They point into each other; the pipeline, their owner, never moves.
struct VulkanGraphicsState {
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    VkPipelineVertexInputStateCreateInfo vertex{};
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    VkPipelineViewportStateCreateInfo viewport{};
    VkPipelineRasterizationStateCreateInfo raster{};
    VkSampleMask sample_mask = 0;
    VkPipelineMultisampleStateCreateInfo multisample{};
    VkPipelineDepthStencilStateCreateInfo depth{};
    std::vector<VkPipelineColorBlendAttachmentState> attachments;
    VkPipelineColorBlendStateCreateInfo blend{};
    std::array<VkDynamicState, 4> dynamic_states{};
    VkPipelineDynamicStateCreateInfo dynamic{};
    std::vector<VkFormat> colors;
    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    VkPipelineRenderingCreateInfo rendering{};
};

class PipelineState : public DeviceObject {
public:
    // Never waits: compiling ends in ready or failed, which never changes again.
    PIPELINE_STATE_STATUS GetStatus() const { return status_.load(std::memory_order_acquire); }
    const std::string& GetName() const { return name(); }
    ShaderResourceVariable* GetStaticVariableByName(SHADER_TYPE stage, const std::string& name);
    Ref<ShaderResourceBinding> CreateShaderResourceBinding(bool init_statics = true);

    // Layer internals.
    bool compute() const { return compute_; }
    // The signature, once the pipeline is ready.
    PipelineResourceSignature* signature() const { return signature_.get(); }
    // The swap point: the Vulkan pipeline the context binds, once ready.
    VkPipeline vk_pipeline() const { return pipeline_.load(std::memory_order_acquire); }
    const GraphicsPipelineDesc& graphics() const { return graphics_; }
    // The converted Vulkan states of a graphics pipeline, once ready.
    const VulkanGraphicsState& converted() const { return converted_; }
    // Resources of the signature that the shaders read.
    const std::vector<std::uint32_t>& used_resources() const { return used_; }
    const std::vector<std::uint32_t>& vertex_strides() const { return strides_; }
    // One error per pipeline and cause, for faults that would repeat at every draw.
    bool FirstError(const std::string& cause);
    // True while the Vulkan pipeline in use is linked from parts: its cull mode, front face, depth
    // bias and depth-stencil state are dynamic, set from converted() at each bind. Binding thread.
    bool linked() const { return linked_; }
    // The binding thread's swap point, before it binds: a linked pipeline whose whole pipeline is
    // ready takes it, and the linked one is released once the commands recorded so far are done.
    void SwapInWholePipeline();

private:
    friend class RenderDevice;
    PipelineState(RenderDevice& device, const std::string& name) : DeviceObject(device, name) {}
    ~PipelineState() override;
    void Build();  // runs on the pool, or at once
    bool PrepareStages();
    VkShaderModule MakeModule(const std::vector<std::uint32_t>& words, const Shader& shader);
    // Makes the modules that PrepareStages left to be made when first needed; false with an error.
    bool EnsureModules();
    bool ConvertState();
    // The last creation step of a graphics pipeline: linked from parts, or made whole.
    bool InitializePipeline();
    bool LinkGraphicsPipeline(const std::vector<VkPipelineShaderStageCreateInfo>& stages, VkPipelineCache cache);
    VkPipeline MakeLibrary(VkGraphicsPipelineLibraryFlagsEXT part, VkGraphicsPipelineCreateInfo info,
                           const std::vector<VkDynamicState>& dynamic, VkPipelineCache cache);
    // The whole pipeline from the converted state, or null with an error.
    VkPipeline MakeWholePipeline();
    bool CreateGraphicsPipeline();
    bool CreateComputePipeline();
    void BuildWhole();  // the whole-pipeline task, on the pool
    void ReleaseStageWords();

    bool compute_ = false;
    GraphicsPipelineStateCreateInfo graphics_info_;
    ComputePipelineStateCreateInfo compute_info_;
    GraphicsPipelineDesc graphics_;
    VulkanGraphicsState converted_;
    Ref<PipelineResourceSignature> signature_;
    std::vector<std::uint32_t> used_;
    std::vector<std::uint32_t> strides_;
    std::vector<VkShaderModule> modules_;  // null where the module is made when first needed
    // The rebound SPIR-V of each stage, kept while creation may still key parts or make modules by it.
    std::vector<std::vector<std::uint32_t>> stage_words_;
    std::atomic<VkPipeline> pipeline_{VK_NULL_HANDLE};
    std::atomic<PIPELINE_STATE_STATUS> status_{PIPELINE_STATE_STATUS_UNINITIALIZED};
    std::uint64_t task_ = 0;
    // Linking: set by creation before the status is published, then changed only by the binding
    // thread's swap.
    bool linked_ = false;
    Ref<PipelineStateCache> state_cache_;  // the request's, for the whole task
    std::uint64_t whole_task_ = 0;         // on the pool; removed or waited for on destruction
    // Written by the whole task before whole_ready_ is stored (release); the binding thread reads
    // whole_ready_ (acquire) before it takes whole_.
    VkPipeline whole_ = VK_NULL_HANDLE;
    std::atomic<bool> whole_ready_{false};
    std::mutex errors_mutex_;  // guards errors_
    std::vector<std::string> errors_;
};

struct PipelineStateCacheCreateInfo {
    std::string Name;
    bool Load = true;
    bool Store = true;
    const void* pCacheData = nullptr;
    std::size_t CacheDataSize = 0;
};

class PipelineStateCache : public DeviceObject {
public:
    // The driver's bytes; safe on any thread while pipelines compile.
    std::vector<std::uint8_t> GetData() const;
    VkPipelineCache handle() const { return cache_; }
    // Whether the driver was given the creation's initial bytes; false when there were none or they
    // were another device's.
    bool took_initial_data() const { return took_initial_data_; }

private:
    friend class RenderDevice;
    PipelineStateCache(RenderDevice& device, const std::string& name) : DeviceObject(device, name) {}
    ~PipelineStateCache() override;
    VkPipelineCache cache_ = VK_NULL_HANDLE;
    bool took_initial_data_ = false;
};

}  // namespace gfx
