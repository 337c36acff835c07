// Graphics pipelines linked from four cached parts, with the whole pipeline compiled behind them.
#include <utility>
#include <vector>

#include "messages.h"
#include "pipeline_library.h"
#include "pipeline_state.h"
#include "thread_pool.h"

namespace gfx {
namespace {

constexpr float kWholeTaskPriority = -1.0f;  // behind every pipeline still waiting to be created

}  // namespace

// Tries linking first when the flag asks for it: a linked pipeline is usable on return, and the
// whole one is compiled later on the pool. Otherwise the whole pipeline is made here, before
// returning. The made_whole counter covers only pipelines that asked for linking and did not get
// it.
bool PipelineState::InitializePipeline() {
    RenderDevice& dev = device();
    if (graphics_info_.Flags & PSO_CREATE_FLAG_LINK_FROM_PARTS) {
        ThreadPool* pool = dev.GetShaderCompilationThreadPool();
        const VkPipelineCache cache = state_cache_ ? state_cache_->handle() : VK_NULL_HANDLE;
        // Without dynamic rendering parts would depend on render passes; none are made for them.
        const bool linkable = pool && !dev.render_pass_cache() && dev.SupportsPipelineLibraries();
        if (linkable && LinkGraphicsPipeline(converted_.stages, cache)) {
            // The task captures this, so the object must outlive it. From here on the stage words
            // belong to the task, which releases them itself.
            whole_task_ = pool->Enqueue([this] { BuildWhole(); }, kWholeTaskPriority);
            return true;
        }
        dev.library_counters().made_whole.fetch_add(1, std::memory_order_relaxed);
    }
    // Linking is over by now, so the words that its keys were built from can go.
    if (!EnsureModules()) return false;
    ReleaseStageWords();
    return CreateGraphicsPipeline();
}

// clear() alone would keep the capacity; shrink_to_fit asks for the memory back. Once the words
// are gone, LinkGraphicsPipeline refuses a pipeline with stages, because the two counts no longer
// match.
void PipelineState::ReleaseStageWords() {
    stage_words_.clear();
    stage_words_.shrink_to_fit();
}

// Compiles one part as a pipeline library. The create info comes by value, so the caller fills in
// only the state of its part, and the type, chain, flags and dynamic states are set here. The part
// goes into the device's cache, so its debug name is that of the pipeline that first needed it,
// even when others share it.
VkPipeline PipelineState::MakeLibrary(VkGraphicsPipelineLibraryFlagsEXT part, VkGraphicsPipelineCreateInfo info,
                                      const std::vector<VkDynamicState>& dynamic, VkPipelineCache cache) {
    RenderDevice& dev = device();
    auto library = VkInit<VkGraphicsPipelineLibraryCreateInfoEXT>(
        VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT);
    library.flags = part;
    // The target formats matter to the fragment parts. The shader-free and pre-rasterization parts
    // would read only the view mask, zero without them, and this platform's validation layer takes
    // the formats there for output state the part cannot hold.
    constexpr VkGraphicsPipelineLibraryFlagsEXT kFragmentParts =
        VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT | VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_OUTPUT_INTERFACE_BIT_EXT;
    if (part & kFragmentParts) library.pNext = &converted_.rendering;
    auto states = VkInit<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    states.dynamicStateCount = static_cast<std::uint32_t>(dynamic.size());
    states.pDynamicStates = dynamic.data();
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.pNext = &library;
    info.flags = VK_PIPELINE_CREATE_LIBRARY_BIT_KHR;
    info.pDynamicState = dynamic.empty() ? nullptr : &states;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (dev.vk().vkCreateGraphicsPipelines(dev.GetVkDevice(), cache, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        GFX_ERROR("pipeline \"{}\": a pipeline part could not be made", name());
        return VK_NULL_HANDLE;
    }
    dev.SetName(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(pipeline), name());
    return pipeline;
}

// Finds or makes the four parts in turn, then links them into pipeline_. Each key is built from
// values the part bakes in, while dynamic state is left out so that pipelines differing only there
// share a part. State added to a part's create info must therefore join its key or its dynamic
// list, or a pipeline could get a part made for another. A false return leaves pipeline_
// untouched, and the caller compiles the whole pipeline instead.
bool PipelineState::LinkGraphicsPipeline(const std::vector<VkPipelineShaderStageCreateInfo>& stages,
                                         VkPipelineCache cache) {
    RenderDevice& dev = device();
    const GraphicsPipelineDesc& g = graphics_;
    const VulkanGraphicsState& c = converted_;
    // Parts hold no vertex layout, no scissor switch and no coverage from alpha: those pipelines
    // are made whole. The game's are none of them.
    if (compute_ || !g.InputLayout.empty() || !g.RasterizerDesc.ScissorEnable || c.multisample.alphaToCoverageEnable ||
        stages.empty() || stages[0].stage != VK_SHADER_STAGE_VERTEX_BIT || stage_words_.size() != stages.size()) {
        return false;
    }
    const VkPipelineLayout layout = signature_->layout();
    // The signature's serial, not its address: a later signature may be made at the address of a
    // destroyed one, and its pipelines must never find parts made against the destroyed layout.
    const std::uint64_t layout_key = signature_->serial();
    // A pipeline with only a vertex stage has no second set of words, so its fragment key is the
    // layout serial alone and such pipelines of one signature share that part.
    const auto words_of = [&](std::size_t stage) {
        return stage < stage_words_.size() ? &stage_words_[stage] : nullptr;
    };
    const auto add_words = [](PipelinePartKey& key, const std::vector<std::uint32_t>* words) {
        if (words) key.AddBytes(words->data(), words->size() * sizeof(std::uint32_t));
    };

    VkPipeline parts[kPipelinePartKinds] = {};
    {
        PipelinePartKey key;
        // Two 32-bit fields: a triangle list (3) without restart gives the bytes 3 0 0 0 0 0 0 0.
        // The vertex layout needs no place here, since pipelines that have one were turned away
        // above.
        key.Add<std::uint32_t>(c.assembly.topology).Add<std::uint32_t>(c.assembly.primitiveRestartEnable);
        parts[0] = dev.GetPipelinePart(PipelinePartKind::VertexInput, key.bytes(), [&] {
            auto info = VkInit<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
            info.pVertexInputState = &c.vertex;
            info.pInputAssemblyState = &c.assembly;
            return MakeLibrary(VK_GRAPHICS_PIPELINE_LIBRARY_VERTEX_INPUT_INTERFACE_BIT_EXT, info, {}, cache);
        });
    }
    if (parts[0]) {
        PipelinePartKey key;
        // Cull mode, front face and depth bias are missing from this key because the part declares
        // them dynamic.
        key.Add(layout_key)
            .Add<std::uint32_t>(c.raster.polygonMode)
            .Add<std::uint32_t>(c.raster.depthClampEnable)
            .Add<std::uint32_t>(c.raster.rasterizerDiscardEnable)
            .Add(c.raster.lineWidth)
            .Add<std::uint32_t>(c.viewport.viewportCount);
        add_words(key, words_of(0));
        // Runs only when the key is new, so a cached part needs no shader modules here. It is
        // called before GetPipelinePart returns, while the locals it captures by reference still
        // exist. A null result is remembered for the key, for later pipelines too.
        parts[1] = dev.GetPipelinePart(PipelinePartKind::PreRasterization, key.bytes(), [&]() -> VkPipeline {
            if (!EnsureModules()) return VK_NULL_HANDLE;
            auto info = VkInit<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
            info.stageCount = 1;
            info.pStages = &stages[0];
            info.pViewportState = &c.viewport;
            info.pRasterizationState = &c.raster;
            info.layout = layout;
            return MakeLibrary(VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT, info,
                               {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_CULL_MODE,
                                VK_DYNAMIC_STATE_FRONT_FACE, VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE,
                                VK_DYNAMIC_STATE_DEPTH_BIAS},
                               cache);
        });
    }
    if (parts[1]) {
        PipelinePartKey key;
        key.Add(layout_key);
        add_words(key, words_of(1));
        parts[2] = dev.GetPipelinePart(PipelinePartKind::FragmentShader, key.bytes(), [&]() -> VkPipeline {
            if (!EnsureModules()) return VK_NULL_HANDLE;
            auto info = VkInit<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
            // Without a fragment shader the part is still made, with no stage, because the link
            // below takes all four.
            info.stageCount = stages.size() > 1 ? 1 : 0;
            info.pStages = stages.size() > 1 ? &stages[1] : nullptr;
            info.pDepthStencilState = &c.depth;
            info.layout = layout;
            return MakeLibrary(VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT, info,
                               {VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                                VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,
                                VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE, VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,
                                VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE, VK_DYNAMIC_STATE_STENCIL_OP},
                               cache);
        });
    }
    if (parts[2]) {
        PipelinePartKey key;
        // The count comes before the formats, so keys with different numbers of targets differ
        // from the start. Blend constants are dynamic and stay out.
        key.Add(c.rendering.colorAttachmentCount);
        for (const VkFormat format : c.colors) key.Add<std::uint32_t>(format);
        key.Add<std::uint32_t>(c.rendering.depthAttachmentFormat)
            .Add<std::uint32_t>(c.rendering.stencilAttachmentFormat)
            .Add<std::uint32_t>(c.multisample.rasterizationSamples)
            .Add<std::uint32_t>(c.sample_mask)
            .Add<std::uint32_t>(0)
            .Add<std::uint32_t>(c.blend.logicOpEnable)
            .Add<std::uint32_t>(c.blend.logicOp);
        // Added as raw memory, which works because the struct is eight 32-bit fields with no
        // padding to hold stray bytes. With two colour formats and two attachments the key is 40
        // bytes of single fields plus 64 of blend state, 104 in all.
        for (const VkPipelineColorBlendAttachmentState& a : c.attachments) key.Add(a);
        parts[3] = dev.GetPipelinePart(PipelinePartKind::FragmentOutput, key.bytes(), [&] {
            auto info = VkInit<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
            info.pMultisampleState = &c.multisample;
            info.pColorBlendState = &c.blend;
            return MakeLibrary(VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_OUTPUT_INTERFACE_BIT_EXT, info,
                               {VK_DYNAMIC_STATE_BLEND_CONSTANTS}, cache);
        });
    }
    // Each part is asked for only if the one before it exists, so this one test covers all four.
    // Parts already made stay cached for other pipelines.
    if (!parts[3]) return false;

    // The four alone, without link-time optimisation: the whole pipeline follows anyway.
    auto libraries = VkInit<VkPipelineLibraryCreateInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR);
    libraries.libraryCount = kPipelinePartKinds;
    libraries.pLibraries = parts;
    auto info = VkInit<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.pNext = &libraries;
    info.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (dev.vk().vkCreateGraphicsPipelines(dev.GetVkDevice(), cache, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        GFX_ERROR("pipeline \"{}\": linking its parts failed", name());
        return false;
    }
    // Counts the linked pipeline only; GetPipelinePart counted the parts when it made them.
    dev.CountObject(1);
    dev.SetName(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(pipeline), name());
    pipeline_.store(pipeline, std::memory_order_release);
    linked_ = true;
    dev.library_counters().linked.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Runs on a pool thread. It leaves pipeline_ alone and only offers the result through whole_ and
// whole_ready_, so that the handle changes at a moment SwapInWholePipeline's caller chooses.
void PipelineState::BuildWhole() {
    // A failed whole compile keeps the linked pipeline for good.
    if (device().TakeInjectedFailure(ObjectKind::WholePipeline, name())) return;
    const bool modules = EnsureModules();
    // Released even when the modules failed, since nothing after this point reads the words.
    ReleaseStageWords();
    if (!modules) return;
    const VkPipeline whole = MakeWholePipeline();
    if (!whole) return;
    whole_ = whole;
    // Must follow the write to whole_, which is not atomic: this release pairs with the acquire in
    // SwapInWholePipeline, so whoever sees the flag also sees the handle.
    whole_ready_.store(true, std::memory_order_release);
}

// Does nothing until the whole pipeline is ready, so it can be called repeatedly. linked_ is a
// plain bool, so calls must not overlap.
void PipelineState::SwapInWholePipeline() {
    if (!linked_ || !whole_ready_.load(std::memory_order_acquire)) return;
    RenderDevice& dev = device();
    // Commands already recorded may use the linked pipeline: it goes once they are done.
    dev.DeferDestroy(pipeline_.load(std::memory_order_relaxed), dev.vk().vkDestroyPipeline);
    // The exchange leaves whole_ null, so only pipeline_ holds the handle.
    pipeline_.store(std::exchange(whole_, VK_NULL_HANDLE), std::memory_order_release);
    // whole_ready_ stays true, so this is what stops a second call from retiring the whole
    // pipeline and storing null in its place.
    linked_ = false;
    dev.library_counters().replaced.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace gfx
