// Pipelines linked from cached parts: part reuse, the refusals that make a pipeline whole, failed
// parts and whole compiles, the swap to the whole pipeline, cancelled whole tasks, parts made on
// several threads, parts of a destroyed layout, and the counters.
#include <gtest/gtest.h>

#include <thread>

#include "library_fixture.h"

namespace gfx::test {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFF;

Counts Delta(const Counts& after, const Counts& before) {
    Counts d{};
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = after[i] - before[i];
    return d;
}

// The quad over the left half of the target, white.
const Quad kLeftHalf{{-1, -1, 0, 1}, {1, 1, 1, 1}, 0.5f, false};

// The target's pixels where the left half is white and the right half untouched.
void ExpectLeftHalfWhite(const std::vector<std::uint32_t>& pixels) {
    ASSERT_EQ(pixels.size(), 256u);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            ASSERT_EQ(pixels[y * 16 + x], x < 8 ? kWhite : 0u) << x << ", " << y;
        }
    }
}

TEST_F(GfxLibrary, PartsAreReusedAndTheCountersComeInTheirOrder) {
    ASSERT_TRUE(device().SupportsPipelineLibraries());
    pool().Hold(true);  // the whole pipelines wait
    Ref<PipelineState> first = Make(Game("first"));
    EXPECT_TRUE(first->linked());
    EXPECT_EQ(GetCounts(), (Counts{4, 0, 1, 0, 0}));
    // Only the blend state differs: the first three parts are the first pipeline's.
    GraphicsPipelineStateCreateInfo info = Game("second");
    RenderTargetBlendDesc& blend = info.GraphicsPipeline.BlendDesc.RenderTargets[0];
    blend.BlendEnable = true;
    blend.SrcBlend = blend.DestBlend = BLEND_FACTOR_ONE;
    Ref<PipelineState> second = Make(info);
    EXPECT_TRUE(second->linked());
    EXPECT_EQ(GetCounts(), (Counts{5, 3, 2, 0, 0}));
    // Two refusals, then a swap: every counter differs from the others.
    for (int i = 0; i < 2; ++i) {
        GraphicsPipelineStateCreateInfo unscissored = Game("unscissored " + std::to_string(i));
        unscissored.GraphicsPipeline.RasterizerDesc.ScissorEnable = false;
        EXPECT_FALSE(Make(unscissored)->linked());
    }
    pool().Hold(false);
    pool().WaitForAllTasks();
    Ref<Texture> target = Target(16);
    Bind(*target);
    DrawQuad(*first, kLeftHalf);
    EXPECT_EQ(GetCounts(), (Counts{5, 3, 2, 1, 2}));
    ExpectLeftHalfWhite(Pixels(*target));
}

class GfxLibraryRefusals : public GfxLibrary {
protected:
    void SetUp() override {}
};

TEST_F(GfxLibraryRefusals, RefusedPipelinesAreMadeWholeAndCounted) {
    struct Case {
        const char* what;
        bool libraries, pool;
        void (*change)(GraphicsPipelineStateCreateInfo&);
    };
    const Case kCases[] = {
        {"an input layout", true, true,
         [](GraphicsPipelineStateCreateInfo& info) {
             info.GraphicsPipeline.InputLayout = {{0, 0, 2, VT_FLOAT32, false}, {1, 0, 2, VT_FLOAT32, false},
                                                  {2, 0, 4, VT_UINT8, true}};
         }},
        {"scissor off", true, true,
         [](GraphicsPipelineStateCreateInfo& info) { info.GraphicsPipeline.RasterizerDesc.ScissorEnable = false; }},
        {"coverage from alpha", true, true,
         [](GraphicsPipelineStateCreateInfo& info) { info.GraphicsPipeline.BlendDesc.AlphaToCoverageEnable = true; }},
        {"a device without the pool", true, false, [](GraphicsPipelineStateCreateInfo&) {}},
        {"a device without the extensions", false, true, [](GraphicsPipelineStateCreateInfo&) {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        StartDevice(c.libraries, c.pool);
        EXPECT_EQ(device().SupportsPipelineLibraries(), c.libraries);
        const std::uint64_t live = LiveObjects();
        GraphicsPipelineStateCreateInfo info = Game("refused");
        c.change(info);
        if (!info.GraphicsPipeline.InputLayout.empty()) info.pVS = LoadShader(device(), "layout.vert", SHADER_TYPE_VERTEX);
        Ref<PipelineState> pipeline = Make(info);
        EXPECT_FALSE(pipeline->linked());
        EXPECT_EQ(GetCounts(), (Counts{0, 0, 0, 0, 1}));
        // Two modules and the whole pipeline: no part was made.
        EXPECT_EQ(LiveObjects() - live, 3u);
        if (info.GraphicsPipeline.InputLayout.empty()) {
            Ref<Texture> target = Target(16);
            Bind(*target);
            DrawQuad(*pipeline, kLeftHalf);
            EXPECT_EQ(LinkedStateSets(), 0u);
            ExpectLeftHalfWhite(Pixels(*target));
        }
        pipeline.reset();
        EXPECT_CLEAN(*d_);
    }
}

TEST_F(GfxLibrary, AFailedPartStaysMissingForEveryPipelineThatNeedsIt) {
    pool().Hold(true);
    device().InjectCreationFailure(ObjectKind::PipelinePart);  // the first part asked for: vertex input
    Ref<PipelineState> first = Make(Game("first"));
    EXPECT_FALSE(first->linked());
    ExpectErrors(1, "injected");
    EXPECT_EQ(GetCounts(), (Counts{0, 0, 0, 0, 1}));
    // The same vertex-input key: whole at once, its factory not run again (nothing is made).
    Ref<PipelineState> second = Make(Game("second"));
    EXPECT_FALSE(second->linked());
    EXPECT_EQ(GetCounts(), (Counts{0, 0, 0, 0, 2}));
    // Another topology is another key, made and linked as usual.
    GraphicsPipelineStateCreateInfo list = Game("list");
    list.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    Ref<PipelineState> third = Make(list);
    EXPECT_TRUE(third->linked());
    EXPECT_EQ(GetCounts(), (Counts{4, 0, 1, 0, 2}));
    Ref<Texture> target = Target(16);
    Bind(*target);
    DrawQuad(*second, kLeftHalf);
    ExpectLeftHalfWhite(Pixels(*target));
    pool().Hold(false);
}

TEST_F(GfxLibrary, LinkedDrawsSetTheirStateUntilTheSwapAfterTheirFrame) {
    pool().Hold(true);
    GraphicsPipelineStateCreateInfo info = Game("linked");
    info.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_BACK;  // state the linked pipeline sets itself
    info.GraphicsPipeline.RasterizerDesc.FrontCounterClockwise = true;
    Ref<PipelineState> pipeline = Make(info);
    ASSERT_TRUE(pipeline->linked());
    const VkPipeline linked = pipeline->vk_pipeline();
    Ref<Texture> target = Target(16);
    // Before the whole pipeline is ready: every bind sets the extra state, a new command buffer too.
    for (int frame = 0; frame < 2; ++frame) {
        Bind(*target);
        DrawQuad(*pipeline, kLeftHalf);
        DrawQuad(*pipeline, kLeftHalf);  // bound already: nothing to set
        EXPECT_EQ(LinkedStateSets(), frame + 1u);
        context().Flush();
    }
    context().InvalidateState();
    Bind(*target);
    DrawQuad(*pipeline, kLeftHalf);
    EXPECT_EQ(LinkedStateSets(), 3u);
    ExpectLeftHalfWhite(Pixels(*target));
    EXPECT_EQ(pipeline->vk_pipeline(), linked);

    // The GPU held behind a draw with the linked pipeline; the swap comes at the next bind.
    VkEvent event = VK_NULL_HANDLE;
    auto event_info = VkInit<VkEventCreateInfo>(VK_STRUCTURE_TYPE_EVENT_CREATE_INFO);
    ASSERT_EQ(device().vk().vkCreateEvent(device().GetVkDevice(), &event_info, nullptr, &event), VK_SUCCESS);
    HoldTheGpu(*d_, event);
    Bind(*target);
    DrawQuad(*pipeline, kLeftHalf);
    EXPECT_EQ(LinkedStateSets(), 4u);
    pool().Hold(false);
    pool().WaitForAllTasks();
    EXPECT_EQ(pipeline->vk_pipeline(), linked) << "whole ready, not yet bound";
    const std::uint64_t live = LiveObjects();
    DrawQuad(*pipeline, kLeftHalf);
    EXPECT_FALSE(pipeline->linked());
    EXPECT_NE(pipeline->vk_pipeline(), linked);
    EXPECT_EQ(GetCounts()[kReplaced], 1u);
    EXPECT_EQ(LinkedStateSets(), 4u) << "the whole pipeline holds its state";
    context().Flush();
    device().ReleaseStaleResources();
    EXPECT_EQ(LiveObjects(), live) << "the linked pipeline outlives the frame that used it";
    device().vk().vkSetEvent(device().GetVkDevice(), event);
    context().WaitForIdle();
    device().ReleaseStaleResources();
    EXPECT_EQ(LiveObjects(), live - 1);
    device().vk().vkDestroyEvent(device().GetVkDevice(), event, nullptr);
    Bind(*target);
    DrawQuad(*pipeline, kLeftHalf);
    EXPECT_EQ(LinkedStateSets(), 4u);
    ExpectLeftHalfWhite(Pixels(*target));
}

TEST_F(GfxLibrary, AFailedWholeCompileKeepsTheLinkedPipeline) {
    device().InjectCreationFailure(ObjectKind::WholePipeline);
    pool().Hold(true);
    Ref<PipelineState> pipeline = Make(Game("linked for good"));
    ASSERT_TRUE(pipeline->linked());
    pool().Hold(false);
    pool().WaitForAllTasks();
    ExpectErrors(1, "injected");
    Ref<Texture> target = Target(16);
    for (int frame = 0; frame < 2; ++frame) {
        Bind(*target);
        DrawQuad(*pipeline, kLeftHalf);
        context().Flush();
    }
    EXPECT_TRUE(pipeline->linked());
    EXPECT_EQ(GetCounts()[kReplaced], 0u);
    EXPECT_EQ(LinkedStateSets(), 2u);
    ExpectLeftHalfWhite(Pixels(*target));
}

TEST_F(GfxLibrary, APipelineDestroyedBeforeItsWholeTaskRanCancelsIt) {
    pool().Hold(true);
    Make(Game("parts"));  // the parts stay with the device
    device().IdleGPU();
    const std::uint64_t live = LiveObjects();
    Ref<PipelineState> pipeline = Make(Game("cancelled"));
    EXPECT_EQ(LiveObjects() - live, 1u) << "the linked pipeline alone: its modules wait for the whole task";
    pipeline.reset();
    pool().Hold(false);
    pool().WaitForAllTasks();
    device().IdleGPU();
    EXPECT_EQ(LiveObjects(), live) << "no whole pipeline and no module was made for it";

    // One that stays makes its two modules and its whole pipeline on the pool, and draws with them.
    pool().Hold(true);
    Ref<PipelineState> kept = Make(Game("kept"));
    ASSERT_TRUE(kept->linked());
    EXPECT_EQ(LiveObjects() - live, 1u);
    pool().Hold(false);
    pool().WaitForAllTasks();
    EXPECT_EQ(LiveObjects() - live, 4u) << "the linked and the whole pipeline and two modules";
    Ref<Texture> target = Target(16);
    Bind(*target);
    DrawQuad(*kept, kLeftHalf);
    EXPECT_FALSE(kept->linked());
    ExpectLeftHalfWhite(Pixels(*target));
}

TEST_F(GfxLibrary, PartsNeededByPipelinesOnSeveralThreadsAreMadeOnce) {
    // 2 topologies x 2 pixel shaders x 5 blend states: 2 + 1 + 2 + 5 distinct parts.
    constexpr BLEND_FACTOR kSources[] = {BLEND_FACTOR_ONE, BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_DEST_COLOR,
                                         BLEND_FACTOR_INV_SRC_ALPHA, BLEND_FACTOR_BLEND_FACTOR};
    pool().Hold(true);
    std::vector<Ref<PipelineState>> pipelines;
    for (const PRIMITIVE_TOPOLOGY topology : {PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, PRIMITIVE_TOPOLOGY_TRIANGLE_LIST}) {
        for (const char* ps : {"colour.frag", "library_tint.frag"}) {
            for (const BLEND_FACTOR source : kSources) {
                GraphicsPipelineStateCreateInfo info = Game("parallel", true, ps);
                info.Flags = info.Flags | PSO_CREATE_FLAG_ASYNCHRONOUS;
                info.GraphicsPipeline.PrimitiveTopology = topology;
                RenderTargetBlendDesc& blend = info.GraphicsPipeline.BlendDesc.RenderTargets[0];
                blend.BlendEnable = true;
                blend.SrcBlend = source;
                pipelines.push_back(Make(info));
            }
        }
    }
    ASSERT_EQ(pipelines.size(), 20u);
    pool().Hold(false);  // four threads take them at once
    pool().WaitForAllTasks();
    for (const Ref<PipelineState>& p : pipelines) EXPECT_EQ(p->GetStatus(), PIPELINE_STATE_STATUS_READY);
    const Counts counts = GetCounts();
    EXPECT_EQ(counts[kMade], 10u);
    EXPECT_EQ(counts[kReused], 20u * 4 - 10);
    EXPECT_EQ(counts[kLinked], 20u);
    EXPECT_EQ(counts[kMadeWhole], 0u);
}

// While it lives, the next signature made takes the memory of the last one destroyed.
struct ReuseFreedSignatureMemory {
    ReuseFreedSignatureMemory() { PipelineResourceSignature::ReuseFreedMemory(true); }
    ~ReuseFreedSignatureMemory() { PipelineResourceSignature::ReuseFreedMemory(false); }
};

TEST_F(GfxLibrary, ASignatureAtADestroyedOnesAddressGetsPartsOfItsOwn) {
    const void* address_of_a = signature_.get();
    pool().Hold(true);
    Ref<PipelineState> under_a = Make(Game("under A"));
    ASSERT_TRUE(under_a->linked());
    const ReuseFreedSignatureMemory reuse;
    under_a.reset();
    binding_.reset();
    signature_.reset();
    pool().Hold(false);
    pool().WaitForAllTasks();
    device().IdleGPU();  // A's layout is destroyed
    const Counts before = GetCounts();
    UseSignature(device().CreatePipelineResourceSignature(GamePipelineSignature()));
    ASSERT_EQ(signature_.get(), address_of_a);
    Ref<PipelineState> under_b = Make(Game("under B"));
    ASSERT_TRUE(under_b->linked());
    // Its shader parts are its own; vertex input and output know no layout and are shared.
    EXPECT_EQ(Delta(GetCounts(), before), (Counts{2, 2, 1, 0, 0}));
    Ref<Texture> target = Target(16);
    Bind(*target);
    DrawQuad(*under_b, kLeftHalf);
    ExpectLeftHalfWhite(Pixels(*target));
}

}  // namespace
}  // namespace gfx::test
