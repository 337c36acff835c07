/*
 * Turns pipeline descriptions into Vulkan graphics and compute pipelines, and wraps the Vulkan
 * pipeline cache. The device checks for the required shader, copies the request into a
 * PipelineState and runs Build on the thread pool or at once. Build settles the resource signature
 * and shader code first, since later steps need the layout and stages; a graphics pipeline then
 * converts its fixed-function state into converted_, which the Vulkan create call reads. The
 * outcome is published through status_ last, so callers can hold a pipeline that is still
 * compiling or has failed, and must check its status before using what Build produced.
 */
#include "pipeline_state.h"

#include <algorithm>
#include <cstring>

#include "messages.h"
#include "render_pass_cache.h"
#include "sampler.h"
#include "thread_pool.h"
#include "vk_formats.h"

namespace gfx {
namespace {

// The enum's numeric value indexes the table, so the table's order must follow BLEND_FACTOR.
// Values 0 and 1 both give ZERO; the last valid index is 13, and 14 or more falls back to ZERO
// instead of reading past the end.
VkBlendFactor BlendFactorOf(BLEND_FACTOR f) {
    constexpr VkBlendFactor kFactors[] = {
        VK_BLEND_FACTOR_ZERO,          VK_BLEND_FACTOR_ZERO,
        VK_BLEND_FACTOR_ONE,           VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_DST_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
        VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
    };
    return f < std::size(kFactors) ? kFactors[f] : VK_BLEND_FACTOR_ZERO;
}

// Indexed like BlendFactorOf: 0 and 1 both mean ADD, 5 is MAX, and a value of 6 or more becomes
// ADD.
VkBlendOp BlendOpOf(BLEND_OPERATION op) {
    constexpr VkBlendOp kOps[] = {VK_BLEND_OP_ADD, VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
                                  VK_BLEND_OP_MIN, VK_BLEND_OP_MAX};
    return op < std::size(kOps) ? kOps[op] : VK_BLEND_OP_ADD;
}

// Same indexing rule, with KEEP for 0, 1 and values beyond the table. The clamping increment and
// decrement come before INVERT and the wrapping pair after it, so a reordered enum would silently
// swap them.
VkStencilOp StencilOpOf(STENCIL_OP op) {
    constexpr VkStencilOp kOps[] = {VK_STENCIL_OP_KEEP,
                                    VK_STENCIL_OP_KEEP,
                                    VK_STENCIL_OP_ZERO,
                                    VK_STENCIL_OP_REPLACE,
                                    VK_STENCIL_OP_INCREMENT_AND_CLAMP,
                                    VK_STENCIL_OP_DECREMENT_AND_CLAMP,
                                    VK_STENCIL_OP_INVERT,
                                    VK_STENCIL_OP_INCREMENT_AND_WRAP,
                                    VK_STENCIL_OP_DECREMENT_AND_WRAP};
    return op < std::size(kOps) ? kOps[op] : VK_STENCIL_OP_KEEP;
}

// Topologies without a case of their own, an undefined one included, are drawn as triangle lists.
VkPrimitiveTopology TopologyOf(PRIMITIVE_TOPOLOGY t) {
    switch (t) {
        case PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        case PRIMITIVE_TOPOLOGY_POINT_LIST: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        case PRIMITIVE_TOPOLOGY_LINE_LIST: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        case PRIMITIVE_TOPOLOGY_LINE_STRIP: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
        default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    }
}

// The initializer is positional, in the order of VkStencilOpState: fail, pass, depth fail. That
// differs from StencilOpDesc, which declares depth fail before pass. The masks come from the
// shared description, so both faces get the same ones, and the reference stays 0 because
// ConvertState makes it dynamic.
VkStencilOpState StencilOf(const StencilOpDesc& d, const DepthStencilStateDesc& ds) {
    return {StencilOpOf(d.StencilFailOp), StencilOpOf(d.StencilPassOp), StencilOpOf(d.StencilDepthFailOp),
            VkCompareOpOf(d.StencilFunc), ds.StencilReadMask, ds.StencilWriteMask, 0};
}

// Handles four-component VT_UINT8 and one to four VT_FLOAT32 components; other combinations give
// VK_FORMAT_UNDEFINED. Three floats, for example, pick kFloats[3], R32G32B32_SFLOAT. IsNormalized
// matters only for the byte format, where it decides whether the shader sees 0 to 1 or raw
// integers.
VkFormat VertexFormatOf(const LayoutElement& e) {
    if (e.ValueType == VT_UINT8 && e.NumComponents == 4) {
        return e.IsNormalized ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_R8G8B8A8_UINT;
    }
    constexpr VkFormat kFloats[] = {VK_FORMAT_UNDEFINED, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT,
                                    VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT};
    return e.ValueType == VT_FLOAT32 && e.NumComponents <= 4 ? kFloats[e.NumComponents] : VK_FORMAT_UNDEFINED;
}

// Advances the automatic offsets in ConvertState: three VT_FLOAT32 components take 12 bytes, four
// VT_UINT8 components take 4.
std::uint32_t ElementBytes(const LayoutElement& e) { return e.NumComponents * (e.ValueType == VT_UINT8 ? 1 : 4); }

VkShaderStageFlagBits StageBit(SHADER_TYPE type) {
    return type == SHADER_TYPE_VERTEX  ? VK_SHADER_STAGE_VERTEX_BIT
           : type == SHADER_TYPE_PIXEL ? VK_SHADER_STAGE_FRAGMENT_BIT
                                       : VK_SHADER_STAGE_COMPUTE_BIT;
}

}  // namespace

ThreadPool* RenderDevice::GetShaderCompilationThreadPool() const { return pool_.get(); }

// Returns null only when the vertex shader is missing. A build that fails still returns an object,
// with its status set to failed, so a non-null result does not mean a usable pipeline. A pixel
// shader is optional.
Ref<PipelineState> RenderDevice::CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& info) {
    if (!info.pVS) {
        GFX_ERROR("pipeline \"{}\": no vertex shader", info.PSODesc.Name);
        return nullptr;
    }
    Ref<PipelineState> pipeline(new PipelineState(*this, info.PSODesc.Name));
    // Build may run after this call has returned, so it works from the pipeline's own copy of the
    // request and not from the caller's structure.
    pipeline->graphics_info_ = info;
    pipeline->graphics_ = info.GraphicsPipeline;
    // The request carries the cache as a plain pointer; the Ref keeps it alive as long as the
    // pipeline, for builds that outlast this call.
    pipeline->state_cache_ = Ref<PipelineStateCache>(info.pPSOCache);
    // Set before the task is queued. Stored afterwards, it could overwrite the ready or failed
    // status of a task that had already finished.
    pipeline->status_.store(PIPELINE_STATE_STATUS_COMPILING);
    if ((info.Flags & PSO_CREATE_FLAG_ASYNCHRONOUS) && pool_) {
        // The task captures a plain pointer, so it does not keep the pipeline alive. The
        // destructor makes up for that by removing the task or waiting for it.
        PipelineState* p = pipeline.get();
        pipeline->task_ = pool_->Enqueue([p] { p->Build(); });
    } else {
        // Without a pool the asynchronous flag has no effect: the build is done before the call
        // returns, and the status is already final.
        pipeline->Build();
    }
    return pipeline;
}

// Follows the same path as the graphics version, with compute_ set before Build can run, since
// Build and PrepareStages choose their branch and their copy of the request by it.
Ref<PipelineState> RenderDevice::CreateComputePipelineState(const ComputePipelineStateCreateInfo& info) {
    if (!info.pCS) {
        GFX_ERROR("pipeline \"{}\": no compute shader", info.PSODesc.Name);
        return nullptr;
    }
    Ref<PipelineState> pipeline(new PipelineState(*this, info.PSODesc.Name));
    pipeline->compute_ = true;
    pipeline->compute_info_ = info;
    pipeline->status_.store(PIPELINE_STATE_STATUS_COMPILING);
    if ((info.Flags & PSO_CREATE_FLAG_ASYNCHRONOUS) && pool_) {
        PipelineState* p = pipeline.get();
        pipeline->task_ = pool_->Enqueue([p] { p->Build(); });
    } else {
        pipeline->Build();
    }
    return pipeline;
}

// Tasks must be gone before any handle is released, because they use this object through a plain
// pointer and write the very members destroyed below. The handles go through the device's deferred
// destruction and not straight to Vulkan, as recorded commands may still use them.
PipelineState::~PipelineState() {
    RenderDevice& dev = device();
    ThreadPool* pool = dev.GetShaderCompilationThreadPool();
    // A running task is let finish first. Creation before the whole task: creation queues it.
    if (task_ && pool && !pool->RemoveTask(task_)) pool->WaitForTask(task_);
    if (whole_task_ && pool && !pool->RemoveTask(whole_task_)) pool->WaitForTask(whole_task_);
    // Entries can be null here, when a module was left to be made later and was not needed.
    for (VkShaderModule module : modules_) dev.DeferDestroy(module, dev.vk().vkDestroyShaderModule);
    dev.DeferDestroy(pipeline_.load(), dev.vk().vkDestroyPipeline);
    dev.DeferDestroy(whole_, dev.vk().vkDestroyPipeline);  // null once swapped in
}

// Returns true the first time a cause is given and false afterwards, so callers log only on true.
// Causes are compared as whole strings: text that varies from call to call would be reported each
// time. The lock lets pool tasks and other threads report together.
bool PipelineState::FirstError(const std::string& cause) {
    std::lock_guard lock(errors_mutex_);
    if (std::find(errors_.begin(), errors_.end(), cause) != errors_.end()) return false;
    errors_.push_back(cause);
    return true;
}

// Runs once per pipeline and is the only place here that ends the compiling state. The release
// store makes the plain members written by the steps, such as signature_, used_ and strides_,
// visible to a thread that reads READY through GetStatus.
void PipelineState::Build() {
    if (device().TakeInjectedFailure(ObjectKind::Pipeline, name())) {
        status_.store(PIPELINE_STATE_STATUS_FAILED, std::memory_order_release);
        return;
    }
    // Graphics: prepare the stages, modules and layout; convert the state; create the pipeline.
    const bool built =
        PrepareStages() && (compute_ ? CreateComputePipeline() : ConvertState() && InitializePipeline());
    status_.store(built ? PIPELINE_STATE_STATUS_READY : PIPELINE_STATE_STATUS_FAILED, std::memory_order_release);
}

// Settles signature_, then checks each shader's resources against it, rebinds the SPIR-V to the
// signature's entries and makes the modules. Leaves modules_ in stage order, vertex then pixel,
// which ConvertState and EnsureModules rely on. On failure, modules already made stay in modules_
// for the destructor.
bool PipelineState::PrepareStages() {
    RenderDevice& dev = device();
    const PipelineStateDesc& desc = compute_ ? compute_info_.PSODesc : graphics_info_.PSODesc;
    const PSO_CREATE_FLAGS flags = compute_ ? compute_info_.Flags : graphics_info_.Flags;
    const auto& signatures = compute_ ? compute_info_.ResourceSignatures : graphics_info_.ResourceSignatures;
    std::vector<std::pair<SHADER_TYPE, Shader*>> stages;
    stages.reserve(2);
    if (compute_) {
        stages.emplace_back(SHADER_TYPE_COMPUTE, compute_info_.pCS.get());
    } else {
        stages.emplace_back(SHADER_TYPE_VERTEX, graphics_info_.pVS.get());
        if (graphics_info_.pPS) stages.emplace_back(SHADER_TYPE_PIXEL, graphics_info_.pPS.get());
    }
    // A signature given by the caller is used as it is; the resource layout in the description is
    // read only when there is none.
    if (signatures.size() > 1) {
        GFX_ERROR("pipeline \"{}\": one resource signature at most", name());
        return false;
    }
    if (!signatures.empty()) {
        signature_ = signatures[0];
    } else {
        // A layout of its own, from what the shaders declare and the resource layout says.
        PipelineResourceSignatureDesc own;
        own.Name = name() + " layout";
        own.ImmutableSamplers = desc.ResourceLayout.ImmutableSamplers;
        // Each stage adds entries of its own, so a resource that both shaders declare is listed
        // twice, once with each stage's bit.
        for (const auto& [stage, shader] : stages) {
            own.UseCombinedTextureSamplers |= shader->GetDesc().UseCombinedTextureSamplers;
            own.CombinedSamplerSuffix = shader->GetDesc().CombinedSamplerSuffix;
            for (std::uint32_t i = 0; i < shader->GetResourceCount(); ++i) {
                const ShaderResourceDesc& r = shader->GetResourceDesc(i);
                PipelineResourceDesc entry;
                entry.ShaderStages = stage;
                entry.Name = r.Name;
                entry.ArraySize = r.ArraySize;
                entry.ResourceType = r.Type;
                entry.VarType = desc.ResourceLayout.DefaultVariableType;
                // There is no early exit, so when several variables match the stage and name, the
                // last one decides the type. Without a match the layout's default type stays.
                for (const ShaderResourceVariableDesc& v : desc.ResourceLayout.Variables) {
                    if ((v.ShaderStages & stage) && v.Name == r.Name) entry.VarType = v.Type;
                }
                if (r.Type == SHADER_RESOURCE_TYPE_SAMPLER) {
                    // A separate sampler with an immutable sampler of its own name is static.
                    for (const ImmutableSamplerDesc& s : own.ImmutableSamplers) {
                        if ((s.ShaderStages & stage) && s.SamplerOrTextureName == r.Name) {
                            entry.VarType = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
                        }
                    }
                }
                own.Resources.push_back(entry);
            }
        }
        // A variable that matches no resource is usually a misspelt name or a resource the
        // compiler dropped. It changes nothing in the layout, so it earns a warning and not a
        // failure.
        if (!(flags & PSO_CREATE_FLAG_IGNORE_MISSING_VARIABLES)) {
            for (const ShaderResourceVariableDesc& v : desc.ResourceLayout.Variables) {
                const bool used = std::any_of(own.Resources.begin(), own.Resources.end(), [&](const auto& r) {
                    return (r.ShaderStages & v.ShaderStages) && r.Name == v.Name;
                });
                if (!used) GFX_WARNING("pipeline \"{}\": variable \"{}\" is used by no shader", name(), v.Name);
            }
        }
        signature_ = Ref<PipelineResourceSignature>(new PipelineResourceSignature(dev, own));
        if (!signature_->Initialize()) return false;
    }
    // From here on, a caller's signature and one built above are treated alike.
    const auto& entries = signature_->entries();
    modules_.reserve(stages.size());
    if (!compute_ && (flags & PSO_CREATE_FLAG_LINK_FROM_PARTS)) stage_words_.reserve(stages.size());
    used_.reserve(entries.size());
    for (const auto& [stage, shader] : stages) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;
        slots.reserve(shader->GetResourceCount());
        for (std::uint32_t i = 0; i < shader->GetResourceCount(); ++i) {
            const ShaderResourceDesc& r = shader->GetResourceDesc(i);
            const int index = signature_->Find(stage, r.Name);
            const char* mismatch = nullptr;
            if (index < 0) {
                mismatch = "is not in the resource signature";
            } else {
                const PipelineResourceSignature::Entry& e = *entries[static_cast<std::size_t>(index)];
                // A BUFFER_UAV entry also accepts a shader's BUFFER_SRV, so one stage can read
                // what the signature declares writable. The reverse is refused.
                const bool same_kind = e.desc.ResourceType == r.Type ||
                                       (e.desc.ResourceType == SHADER_RESOURCE_TYPE_BUFFER_UAV &&
                                        r.Type == SHADER_RESOURCE_TYPE_BUFFER_SRV);
                if (!same_kind) {
                    mismatch = "is of another kind in the resource signature";
                } else if (r.Type == SHADER_RESOURCE_TYPE_TEXTURE_SRV &&
                           r.Combined != (e.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER)) {
                    mismatch = "is combined with a sampler in one and separate in the other";
                } else if (r.ArraySize > e.desc.ArraySize) {
                    // The signature may be larger than the shader needs, but not smaller: an array
                    // of 8 in the shader fails against an entry of 4, while 4 against 8 passes.
                    mismatch = "has more elements than the resource signature gives it";
                }
                // The first shader to name a concrete dimension records it in the entry. The
                // compare-exchange writes only over UNDEFINED, so when pipelines sharing a
                // signature compile on several threads, one value wins and later ones leave it
                // alone.
                if (!mismatch && r.Dimension != RESOURCE_DIM_UNDEFINED && r.Dimension != RESOURCE_DIM_BUFFER) {
                    RESOURCE_DIMENSION expected = RESOURCE_DIM_UNDEFINED;
                    const_cast<PipelineResourceSignature::Entry&>(e).dimension.compare_exchange_strong(expected,
                                                                                                      r.Dimension);
                }
            }
            if (mismatch) {
                GFX_ERROR("pipeline \"{}\": resource \"{}\" of shader \"{}\" {}", name(), r.Name, shader->GetDesc().Name,
                          mismatch);
                return false;
            }
            // Pushed once per resource and in the shader's order, so slots[i] belongs to resource
            // i. The second number is the index of the signature entry.
            slots.emplace_back(0, static_cast<std::uint32_t>(index));
            // Both stages can use the same entry; it is kept once, in order of first use.
            if (std::find(used_.begin(), used_.end(), static_cast<std::uint32_t>(index)) == used_.end()) {
                used_.push_back(static_cast<std::uint32_t>(index));
            }
        }
        std::vector<std::uint32_t> words = shader->Rebind(slots);
        // A pipeline linked from cached parts needs no module of its own until its whole pipeline is
        // built on the pool: the driver reads and hashes every module it is given.
        if (!compute_ && (flags & PSO_CREATE_FLAG_LINK_FROM_PARTS)) {
            // The null holds the stage's place, so modules_ and stage_words_ keep the same
            // indices. EnsureModules finds the words for a missing module by that index.
            modules_.push_back(VK_NULL_HANDLE);
            stage_words_.push_back(std::move(words));
            continue;
        }
        const VkShaderModule module = MakeModule(words, *shader);
        if (!module) return false;
        modules_.push_back(module);
    }
    return true;
}

// Returns null on failure, with the error logged at most once per pipeline and shader name. The
// caller must store the handle in modules_, from which the destructor releases it.
VkShaderModule PipelineState::MakeModule(const std::vector<std::uint32_t>& words, const Shader& shader) {
    RenderDevice& dev = device();
    auto info = VkInit<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants the size in bytes, while the vector counts 32-bit words.
    info.codeSize = words.size() * 4;
    info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (dev.vk().vkCreateShaderModule(dev.GetVkDevice(), &info, nullptr, &module) != VK_SUCCESS) {
        // Said once: a pipeline whose parts could not be made asks again when it is made whole.
        const std::string cause = "shader \"" + shader.GetDesc().Name + "\" is not a valid module";
        if (FirstError(cause)) GFX_ERROR("pipeline \"{}\": {}", name(), cause);
        return VK_NULL_HANDLE;
    }
    dev.CountObject(1);
    return module;
}

// Graphics only. Modules that exist are skipped, so a repeated call costs little and one after a
// failure resumes at the missing stage. It needs stage_words_ still filled for each missing module
// and returns false otherwise.
bool PipelineState::EnsureModules() {
    const Shader* shaders[2] = {graphics_info_.pVS.get(), graphics_info_.pPS.get()};
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        if (modules_[i] != VK_NULL_HANDLE) continue;
        if (i >= stage_words_.size() || i >= std::size(shaders) || !shaders[i]) return false;
        modules_[i] = MakeModule(stage_words_[i], *shaders[i]);
        if (!modules_[i]) return false;
        // converted_ copied the null handle when the state was converted, so the new module must
        // be written there too, or the whole pipeline would be created with a null stage.
        if (i < converted_.stages.size()) converted_.stages[i].module = modules_[i];
    }
    return true;
}

// Needs PrepareStages to have succeeded: it uses the single module in modules_[0] and the
// signature's layout. A pipeline without a cache passes a null handle, which Vulkan allows.
bool PipelineState::CreateComputePipeline() {
    RenderDevice& dev = device();
    auto info = VkInit<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = VkInit<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = modules_[0];
    info.stage.pName = compute_info_.pCS->entry_point().c_str();
    info.layout = signature_->layout();
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkPipelineCache cache = compute_info_.pPSOCache ? compute_info_.pPSOCache->handle() : VK_NULL_HANDLE;
    if (dev.vk().vkCreateComputePipelines(dev.GetVkDevice(), cache, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        GFX_ERROR("pipeline \"{}\": vkCreateComputePipelines failed", name());
        return false;
    }
    dev.CountObject(1);
    pipeline_.store(pipeline, std::memory_order_release);
    return true;
}

// Fills converted_ from graphics_. It appends to the vectors without clearing them, so it must run
// only once per pipeline. The Vulkan structures keep pointers into those vectors, so each pointer
// is taken after its vector is full; growing one later would leave a dangling pointer.
bool PipelineState::ConvertState() {
    RenderDevice& dev = device();
    VulkanGraphicsState& c = converted_;
    const GraphicsPipelineDesc& g = graphics_;
    const DeviceFeatures& features = dev.GetDeviceInfo().Features;

    auto& stages = c.stages;
    const Shader* shaders[2] = {graphics_info_.pVS.get(), graphics_info_.pPS.get()};
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        auto stage = VkInit<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        stage.stage = StageBit(i == 0 ? SHADER_TYPE_VERTEX : SHADER_TYPE_PIXEL);
        // May be null for a pipeline linked from parts, until EnsureModules fills it in.
        stage.module = modules_[i];
        stage.pName = shaders[i]->entry_point().c_str();
        stages.push_back(stage);
    }

    // Vertex input: offsets and strides filled in where the layout leaves them automatic.
    auto& attributes = c.attributes;
    auto& bindings = c.bindings;
    // The next free byte in each buffer slot. With automatic layout, three floats, two floats and
    // four bytes in slot 0 get offsets 0, 12 and 20, and leave running[0] at 24, which becomes the
    // stride.
    std::vector<std::uint32_t> running;
    for (const LayoutElement& e : g.InputLayout) {
        // Slots may come in any order. Slots below the highest one that no element uses still get
        // a binding, with stride 0.
        if (e.BufferSlot >= running.size()) {
            running.resize(e.BufferSlot + 1, 0);
            strides_.resize(e.BufferSlot + 1, 0);
        }
        const std::uint32_t offset = e.RelativeOffset == LAYOUT_ELEMENT_AUTO ? running[e.BufferSlot] : e.RelativeOffset;
        attributes.push_back({e.InputIndex, e.BufferSlot, VertexFormatOf(e), offset});
        running[e.BufferSlot] = offset + ElementBytes(e);
        // One element with an explicit stride settles it for the whole slot; if several give one,
        // the last wins.
        if (e.Stride != LAYOUT_ELEMENT_AUTO) strides_[e.BufferSlot] = e.Stride;
    }
    for (std::uint32_t slot = 0; slot < running.size(); ++slot) {
        // A stride of 0 counts as not given, so the end of the slot's last listed element is used
        // instead.
        if (strides_[slot] == 0) strides_[slot] = running[slot];
        bindings.push_back({slot, strides_[slot], VK_VERTEX_INPUT_RATE_VERTEX});
    }
    auto& vertex = c.vertex = VkInit<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    vertex.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
    vertex.pVertexBindingDescriptions = bindings.data();
    vertex.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
    vertex.pVertexAttributeDescriptions = attributes.data();

    auto& assembly = c.assembly =
        VkInit<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = TopologyOf(g.PrimitiveTopology);
    // Restart is on for strips only. An index of all ones then ends the strip and starts a new
    // one, so that value can't address a vertex in strip draws.
    assembly.primitiveRestartEnable = g.PrimitiveTopology == PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP ||
                                      g.PrimitiveTopology == PRIMITIVE_TOPOLOGY_LINE_STRIP;

    auto& viewport = c.viewport = VkInit<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    // Only the counts are fixed here, since the rectangles are dynamic. A count of 0 is raised to
    // 1, and both counts must be equal.
    viewport.viewportCount = viewport.scissorCount = std::max<std::uint32_t>(g.NumViewports, 1);

    const RasterizerStateDesc& r = g.RasterizerDesc;
    auto& raster = c.raster =
        VkInit<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    // Turning depth clipping off maps to Vulkan's depth clamp, which needs a device feature.
    // Without the feature, clipping stays on and nothing is reported.
    raster.depthClampEnable = !r.DepthClipEnable && features.DepthClamp == DEVICE_FEATURE_STATE_ENABLED;
    // Wireframe likewise falls back to filled triangles when the device lacks the feature.
    raster.polygonMode = r.FillMode == FILL_MODE_WIREFRAME && features.WireframeFill == DEVICE_FEATURE_STATE_ENABLED
                             ? VK_POLYGON_MODE_LINE
                             : VK_POLYGON_MODE_FILL;
    raster.cullMode = r.CullMode == CULL_MODE_FRONT  ? VK_CULL_MODE_FRONT_BIT
                      : r.CullMode == CULL_MODE_BACK ? VK_CULL_MODE_BACK_BIT
                                                     : VK_CULL_MODE_NONE;
    // Vulkan decides the winding in framebuffer coordinates, y down: as seen on the target.
    raster.frontFace = r.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    // Either bias turns the test on: DepthBias 0 with a slope of 1.5 enables it. A clamp alone
    // does not.
    raster.depthBiasEnable = r.DepthBias != 0 || r.SlopeScaledDepthBias != 0.0f;
    raster.depthBiasConstantFactor = static_cast<float>(r.DepthBias);
    raster.depthBiasClamp = features.DepthBiasClamp == DEVICE_FEATURE_STATE_ENABLED ? r.DepthBiasClamp : 0.0f;
    raster.depthBiasSlopeFactor = r.SlopeScaledDepthBias;
    raster.lineWidth = 1.0f;

    auto& multisample = c.multisample =
        VkInit<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VkSampleCountOf(std::max<std::uint32_t>(g.SampleCount, 1));
    // Copied into converted_ because Vulkan takes the mask by pointer, and that pointer must stay
    // valid for as long as the pipeline may be made again from this state. One 32-bit word is
    // enough for up to 32 samples.
    c.sample_mask = g.SampleMask;
    multisample.pSampleMask = &c.sample_mask;
    multisample.alphaToCoverageEnable = g.BlendDesc.AlphaToCoverageEnable;

    const DepthStencilStateDesc& d = g.DepthStencilDesc;
    auto& depth = c.depth =
        VkInit<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    depth.depthTestEnable = d.DepthEnable;
    // Writes are tied to the depth test, so a description that only clears DepthEnable, leaving
    // DepthWriteEnable at its default of true, writes no depth.
    depth.depthWriteEnable = d.DepthEnable && d.DepthWriteEnable;
    depth.depthCompareOp = VkCompareOpOf(d.DepthFunc);
    depth.stencilTestEnable = d.StencilEnable;
    depth.front = StencilOf(d.FrontFace, d);
    depth.back = StencilOf(d.BackFace, d);
    depth.maxDepthBounds = 1.0f;

    auto& attachments = c.attachments;
    for (std::uint32_t i = 0; i < g.NumRenderTargets; ++i) {
        // Without independent blending, target 0's description serves for each target and the
        // others are ignored.
        const RenderTargetBlendDesc& b = g.BlendDesc.RenderTargets[g.BlendDesc.IndependentBlendEnable ? i : 0];
        VkPipelineColorBlendAttachmentState a{};
        a.blendEnable = b.BlendEnable;
        a.srcColorBlendFactor = BlendFactorOf(b.SrcBlend);
        a.dstColorBlendFactor = BlendFactorOf(b.DestBlend);
        a.colorBlendOp = BlendOpOf(b.BlendOp);
        a.srcAlphaBlendFactor = BlendFactorOf(b.SrcBlendAlpha);
        a.dstAlphaBlendFactor = BlendFactorOf(b.DestBlendAlpha);
        a.alphaBlendOp = BlendOpOf(b.BlendOpAlpha);
        // Keeps the four channel bits, red to alpha, and drops bits that Vulkan does not define
        // here.
        a.colorWriteMask = b.RenderTargetWriteMask & 0xF;
        attachments.push_back(a);
    }
    auto& blend = c.blend = VkInit<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    blend.pAttachments = attachments.data();

    // These values are left out of the pipeline, so they must be set on the command buffer before
    // a draw. In exchange, changing them needs no new pipeline.
    c.dynamic_states = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE,
                        VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    c.dynamic = VkInit<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    c.dynamic.dynamicStateCount = static_cast<std::uint32_t>(c.dynamic_states.size());
    c.dynamic.pDynamicStates = c.dynamic_states.data();

    auto& colors = c.colors;
    for (std::uint32_t i = 0; i < g.NumRenderTargets; ++i) colors.push_back(VkFormatOf(g.RTVFormats[i]));
    const VkFormat depth_format = c.depth_format = VkFormatOf(g.DSVFormat);
    // Filled in even when the device uses render passes; MakeWholePipeline decides whether to
    // chain it.
    auto& rendering = c.rendering = VkInit<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = static_cast<std::uint32_t>(colors.size());
    rendering.pColorAttachmentFormats = colors.data();
    rendering.depthAttachmentFormat = depth_format;
    // Only these two formats carry stencil. For others the stencil format must stay undefined, as
    // Vulkan does not accept a depth-only format there.
    const bool has_stencil = g.DSVFormat == TEX_FORMAT_D24_UNORM_S8_UINT || g.DSVFormat == TEX_FORMAT_D32_FLOAT_S8X24_UINT;
    rendering.stencilAttachmentFormat = has_stencil ? depth_format : VK_FORMAT_UNDEFINED;
    return true;
}

// Builds only from converted_, signature_ and state_cache_, and stores nothing in the pipeline, so
// the caller decides when the result goes into use and owns the handle. The modules in converted_
// must exist by then.
VkPipeline PipelineState::MakeWholePipeline() {
    RenderDevice& dev = device();
    VulkanGraphicsState& c = converted_;
    auto info = VkInit<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = static_cast<std::uint32_t>(c.stages.size());
    info.pStages = c.stages.data();
    info.pVertexInputState = &c.vertex;
    info.pInputAssemblyState = &c.assembly;
    info.pViewportState = &c.viewport;
    info.pRasterizationState = &c.raster;
    info.pMultisampleState = &c.multisample;
    info.pDepthStencilState = &c.depth;
    info.pColorBlendState = &c.blend;
    info.pDynamicState = &c.dynamic;
    info.layout = signature_->layout();
    // The two ways to describe the targets exclude each other: with a render pass cache the
    // pipeline gets a render pass, otherwise the formats are chained for dynamic rendering and
    // renderPass stays null.
    if (RenderPassCache* cache = dev.render_pass_cache()) {
        // Compatible with every render pass of these formats and samples, whatever the layouts.
        RenderPassKey key;
        key.ColorCount = static_cast<std::uint32_t>(c.colors.size());
        std::copy(c.colors.begin(), c.colors.end(), key.Colors);
        key.Depth = c.depth_format;
        key.Samples = c.multisample.rasterizationSamples;
        info.renderPass = cache->Get(key);
    } else {
        info.pNext = &c.rendering;
    }
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkPipelineCache cache = state_cache_ ? state_cache_->handle() : VK_NULL_HANDLE;
    if (dev.vk().vkCreateGraphicsPipelines(dev.GetVkDevice(), cache, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        GFX_ERROR("pipeline \"{}\": vkCreateGraphicsPipelines failed", name());
        return VK_NULL_HANDLE;
    }
    dev.CountObject(1);
    return pipeline;
}

// Makes the whole pipeline and puts it into use at once. On failure pipeline_ is left as it was.
bool PipelineState::CreateGraphicsPipeline() {
    const VkPipeline pipeline = MakeWholePipeline();
    if (!pipeline) return false;
    pipeline_.store(pipeline, std::memory_order_release);
    return true;
}

// Null without a message while the pipeline is compiling or after it failed. The status check
// comes first because signature_ may still be being written on the pool until READY is seen.
ShaderResourceVariable* PipelineState::GetStaticVariableByName(SHADER_TYPE stage, const std::string& var) {
    if (GetStatus() != PIPELINE_STATE_STATUS_READY) return nullptr;
    return signature_->GetStaticVariableByName(stage, var);
}

// Needs a ready pipeline for the same reason, but logs an error, so a caller that builds
// asynchronously should poll GetStatus first.
Ref<ShaderResourceBinding> PipelineState::CreateShaderResourceBinding(bool init_statics) {
    if (GetStatus() != PIPELINE_STATE_STATUS_READY) {
        GFX_ERROR("pipeline \"{}\": a binding needs a ready pipeline", name());
        return nullptr;
    }
    return signature_->CreateShaderResourceBinding(init_statics);
}

// Stored data that do not fit this device are not an error: the cache is created empty and only an
// info line is logged. Null is returned only when Vulkan itself fails.
Ref<PipelineStateCache> RenderDevice::CreatePipelineStateCache(const PipelineStateCacheCreateInfo& info) {
    Ref<PipelineStateCache> cache(new PipelineStateCache(*this, info.Name));
    // The driver gets the bytes only when their header names this very device and driver.
    bool usable = false;
    // 32 bytes is the size of the version-one header: four 32-bit fields, then the 16-byte UUID at
    // offset 16. Checking the size first keeps both reads below inside the caller's buffer.
    if (info.Load && info.pCacheData && info.CacheDataSize >= 32) {
        std::uint32_t header[4];
        // Copied out because the caller's bytes need not be aligned for 32-bit reads.
        std::memcpy(header, info.pCacheData, sizeof(header));
        usable = header[0] == 32 && header[1] == VK_PIPELINE_CACHE_HEADER_VERSION_ONE && header[2] == adapter_.VendorId &&
                 header[3] == adapter_.DeviceId &&
                 std::memcmp(static_cast<const std::uint8_t*>(info.pCacheData) + 16, adapter_.PipelineCacheUUID,
                             VK_UUID_SIZE) == 0;
    }
    if (info.pCacheData && info.CacheDataSize && !usable) {
        GFX_INFO("pipeline cache \"{}\": the stored data are not this device's; the cache starts empty", info.Name);
    }
    auto create = VkInit<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
    create.initialDataSize = usable ? info.CacheDataSize : 0;
    create.pInitialData = usable ? info.pCacheData : nullptr;
    if (vk_.vkCreatePipelineCache(device_, &create, nullptr, &cache->cache_) != VK_SUCCESS) {
        // Returning null drops the Ref, whose destructor passes cache_ on for destruction, so the
        // member must hold a null handle and not whatever the failed call left.
        cache->cache_ = VK_NULL_HANDLE;
        GFX_ERROR("pipeline cache \"{}\": vkCreatePipelineCache failed", info.Name);
        return nullptr;
    }
    CountObject(1);
    cache->took_initial_data_ = usable;
    return cache;
}

PipelineStateCache::~PipelineStateCache() { device().DeferDestroy(cache_, device().vk().vkDestroyPipelineCache); }

// Asks for the size first, then for the bytes. An empty result means that either call failed. That
// includes a cache that grew in between, where Vulkan reports the data as incomplete, so a
// truncated copy is not returned.
std::vector<std::uint8_t> PipelineStateCache::GetData() const {
    std::size_t size = 0;
    const VolkDeviceTable& vk = device().vk();
    if (vk.vkGetPipelineCacheData(device().GetVkDevice(), cache_, &size, nullptr) != VK_SUCCESS) return {};
    std::vector<std::uint8_t> bytes(size);
    if (vk.vkGetPipelineCacheData(device().GetVkDevice(), cache_, &size, bytes.data()) != VK_SUCCESS) return {};
    // The second call may write fewer bytes than the first announced; the unused tail is cut off.
    bytes.resize(size);
    return bytes;
}

}  // namespace gfx
