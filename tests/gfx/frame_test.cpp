// Queries and the frame lifecycle, headless on lavapipe.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gfx/fence.h"
#include "gfx/query.h"
#include "gfx/thread_pool.h"
#include "pipeline_fixture.h"

namespace gfx::test {
namespace {

// Nine tightly packed floats, the count DrawRect passes to SetInlineConstants. A new field has to
// change that count and the shader constants together.
struct QuadRect {
    float rect[4];
    float colour[4];
    float z;
};

class GfxFrame : public GfxPipeline {
protected:
    // A power of two, so 2 / 64 = 0.03125 and each pixel edge converts to clip space without
    // rounding. The exact sample counts below depend on that.
    static constexpr std::uint32_t kSize = 64;

    Ref<PipelineState> QuadPipeline(std::uint32_t samples) {
        GraphicsPipelineStateCreateInfo info = Graphics("quad", "quad.vert", "colour.frag");
        info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        info.GraphicsPipeline.DSVFormat = TEX_FORMAT_D32_FLOAT;
        info.GraphicsPipeline.DepthStencilDesc.DepthEnable = true;
        // LESS rejects equal depth, so rectangles overlapping at the same z count their shared
        // pixels once, and a nearer rectangle drawn earlier hides a later one.
        info.GraphicsPipeline.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_LESS;
        // Has to match the sample count given to Targets, since pipeline and attachments are used
        // together.
        info.GraphicsPipeline.SampleCount = static_cast<std::uint8_t>(samples);
        Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
        EXPECT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
        return pipeline;
    }
    // Binds a colour and a depth target of kSize with `samples`, depth cleared to 1.
    void Targets(std::uint32_t samples) {
        colour_ = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, kSize, kSize, BIND_RENDER_TARGET, samples);
        depth_ = MakeTexture(device(), TEX_FORMAT_D32_FLOAT, kSize, kSize, BIND_DEPTH_STENCIL, samples);
        Bind(*colour_, depth_.get());
        context().ClearDepthStencil(depth_->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL), CLEAR_DEPTH_FLAG, 1.0f, 0,
                                    RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    // Draws the pixel rectangle [x, x + w) x [y, y + h) at depth z.
    void DrawRect(PipelineState& pipeline, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, float z) {
        Ref<ShaderResourceBinding> binding = pipeline.CreateShaderResourceBinding(true);
        const float s = 2.0f / kSize;
        // Pixel rows grow downwards while clip y grows upwards, hence 1 - y * s. For x 5, y 7, w
        // 37, h 11 the rectangle runs from (-0.84375, 0.78125) to (0.3125, 0.4375).
        const QuadRect quad{{x * s - 1, 1 - y * s, (x + w) * s - 1, 1 - (y + h) * s}, {1, 1, 1, 1}, z};
        binding->GetVariableByName(SHADER_TYPE_VERTEX, "QuadRect")->SetInlineConstants(&quad, 0, 9);
        context().SetPipelineState(&pipeline);
        context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // Four vertices make the two triangles of the strip chosen in QuadPipeline.
        context().Draw({4});
    }
    // GetData does not wait, so call this only after the query has ended and the GPU is idle;
    // otherwise the expectation inside fails.
    std::uint64_t Samples(Query& query) {
        QueryDataOcclusion data;
        EXPECT_TRUE(query.GetData(&data, sizeof(data)));
        return data.NumSamples;
    }
    // The report once the GPU is idle and every stale release ran: what a steady frame loop holds,
    // without the one texture whose release depends on how far the GPU has come.
    MemoryReport Settled() {
        // The order matters: only once the GPU is idle can every pending release run, and only
        // after that does the report leave out the released memory.
        context().WaitForIdle();
        device().ReleaseStaleResources();
        return device().GetMemoryReport();
    }
    // Members, so the targets outlive the call to Targets. They also hold references into the
    // device, which the teardown test has to drop by hand.
    Ref<Texture> colour_, depth_;
};

TEST_F(GfxFrame, OcclusionCountsAreExact) {
    struct Case {
        const char* what;
        std::uint32_t samples;
        bool occluder;
        std::uint64_t expected;
    };
    // 37 * 11 = 407 pixels. The occluder covers 18 of the 37 columns, leaving 19 * 11 = 209. With
    // four samples per pixel the full quad counts 4 * 407 = 1628.
    constexpr Case kCases[] = {{"37x11 quad", 1, false, 407},
                               {"behind an occluder over its left 18 columns", 1, true, 19 * 11},
                               {"on a 4-sample target", 4, false, 4 * 407}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Ref<PipelineState> pipeline = QuadPipeline(c.samples);
        Targets(c.samples);
        // Drawn before BeginQuery, so its own 198 samples stay out of the count and only its depth
        // matters.
        if (c.occluder) DrawRect(*pipeline, 5, 7, 18, 11, 0.25f);
        Ref<Query> query = device().CreateQuery({"occlusion", QUERY_TYPE_OCCLUSION});
        ASSERT_TRUE(query);
        context().BeginQuery(query.get());
        DrawRect(*pipeline, 5, 7, 37, 11, 0.5f);
        context().EndQuery(query.get());
        context().WaitForIdle();
        EXPECT_EQ(Samples(*query), c.expected);
        // Unbinds the targets before the next case replaces them and switches to its own pipeline
        // and sample count.
        context().SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    }
}

TEST_F(GfxFrame, AQuerySpansRenderingInstances) {
    Ref<PipelineState> pipeline = QuadPipeline(1);
    Targets(1);
    Ref<Buffer> breaker = device().CreateBuffer({"breaker", 16, BIND_NONE, USAGE_DEFAULT});
    Ref<Query> query = device().CreateQuery({"occlusion", QUERY_TYPE_OCCLUSION});
    context().BeginQuery(query.get());
    DrawRect(*pipeline, 0, 0, 10, 10, 0.5f);
    // Read after the first draw, so the difference below shows that the transition alone ended the
    // rendering instance, exactly once, while the query was open.
    const std::uint64_t ended = device().GetCounters().RenderingEnded;
    StateTransitionDesc flip(breaker.get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_SOURCE);
    context().TransitionResourceStates(1, &flip);
    EXPECT_EQ(device().GetCounters().RenderingEnded, ended + 1);
    // Lies clear of the first rectangle, so depth rejects nothing and the two parts add up: 100 +
    // 20 = 120.
    DrawRect(*pipeline, 20, 20, 5, 4, 0.5f);
    context().EndQuery(query.get());
    context().WaitForIdle();
    EXPECT_EQ(Samples(*query), 100u + 20u);
}

TEST_F(GfxFrame, QueryDataWaitForTheirSubmissionWithoutWaiting) {
    Ref<PipelineState> pipeline = QuadPipeline(1);
    Targets(1);
    const VolkDeviceTable& vk = device().vk();
    auto event_info = VkInit<VkEventCreateInfo>(VK_STRUCTURE_TYPE_EVENT_CREATE_INFO);
    VkEvent hold = VK_NULL_HANDLE;
    ASSERT_EQ(vk.vkCreateEvent(device().GetVkDevice(), &event_info, nullptr, &hold), VK_SUCCESS);
    Ref<Query> query = device().CreateQuery({"occlusion", QUERY_TYPE_OCCLUSION});
    HoldTheGpu(*d_, hold);  // the GPU stops before the query until the host sets the event
    context().BeginQuery(query.get());
    DrawRect(*pipeline, 0, 0, 8, 8, 0.5f);
    context().EndQuery(query.get());
    QueryDataOcclusion data;
    // EXPECT rather than ASSERT from here to vkSetEvent: returning early would leave the GPU held
    // on an event nobody sets.
    EXPECT_FALSE(query->GetData(&data, sizeof(data)));  // the end is not even submitted
    context().Flush();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(query->GetData(&data, sizeof(data)));  // submitted, held back on the GPU
    // The event is set only further down, so a GetData that waited for the GPU could not come back
    // in time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Must come before WaitForIdle, which would otherwise wait for work that is itself waiting for
    // this event.
    vk.vkSetEvent(device().GetVkDevice(), hold);
    context().WaitForIdle();
    EXPECT_TRUE(query->GetData(&data, sizeof(data)));
    EXPECT_EQ(data.NumSamples, 64u);
    // Vulkan allows destroying the event only once the submitted commands that use it have
    // completed, which WaitForIdle ensured.
    vk.vkDestroyEvent(device().GetVkDevice(), hold, nullptr);
}

TEST_F(GfxFrame, QueriesAreReusedAndThePoolHasItsSize) {
    Ref<PipelineState> pipeline = QuadPipeline(1);
    Targets(1);
    std::vector<Ref<Query>> queries;
    for (int i = 0; i < 16; ++i) queries.push_back(device().CreateQuery({"reused", QUERY_TYPE_OCCLUSION}));
    context().SetPipelineState(pipeline.get());
    // 625 cycles of 16 queries make 10000 begin and end pairs, far beyond the 128 queries that can
    // exist at once. If each pair used up a slot for good, the pool would be empty after 8 cycles.
    for (int cycle = 0; cycle < 10000 / 16; ++cycle) {
        for (auto& q : queries) {
            context().BeginQuery(q.get());
            context().EndQuery(q.get());
        }
        context().WaitForIdle();
        // Nothing is drawn between begin and end, so anything but zero would be left over from
        // elsewhere.
        for (auto& q : queries) ASSERT_EQ(Samples(*q), 0u);
    }
    // The 16 queries must be fully released before the count below, or fewer than 128 slots would
    // be free.
    queries.clear();
    context().WaitForIdle();
    device().ReleaseStaleResources();
    std::vector<Ref<Query>> all;
    // The vector keeps all 128 alive, so no slot returns to the pool and the next creation has to
    // yield null.
    for (int i = 0; i < 128; ++i) all.push_back(device().CreateQuery({"all", QUERY_TYPE_OCCLUSION}));
    EXPECT_TRUE(all.back());
    EXPECT_FALSE(device().CreateQuery({"one too many", QUERY_TYPE_OCCLUSION}));
}

TEST_F(GfxFrame, DurationQueriesCountTicksOfTheQueueClock) {
    Ref<PipelineState> pipeline = QuadPipeline(1);
    Targets(1);
    Ref<Query> query = device().CreateQuery({"frame time", QUERY_TYPE_DURATION});
    ASSERT_TRUE(query);
    context().BeginQuery(query.get());
    // The last rectangle ends at 49 + 10 = 59, still inside the 64 pixel target.
    for (int i = 0; i < 50; ++i) DrawRect(*pipeline, i, i, 10, 10, 0.5f);
    context().EndQuery(query.get());
    QueryDataDuration data;
    // The result is read only after three more frames have finished, so it has to survive the
    // frame turnover.
    for (int frame = 0; frame < 3; ++frame) {
        context().Flush();
        context().FinishFrame();
    }
    context().WaitForIdle();
    ASSERT_TRUE(query->GetData(&data, sizeof(data)));
    EXPECT_EQ(data.Frequency, 1000000000u);
    EXPECT_GT(data.Duration, 0u);
    // GetData compares the size it is given with the query's type: an occlusion struct for a
    // duration query returns false and logs one error.
    QueryDataOcclusion too_small;
    EXPECT_FALSE(query->GetData(&too_small, sizeof(too_small)));
    ExpectErrors(1, "data of 16 bytes");
    struct Case {
        std::uint64_t begin, end;
        std::uint32_t bits;
        std::uint64_t ticks;
    };
    // The difference is taken modulo the width of the counter. With 32 bits, 0x10 - 0xFFFFFFF0
    // wraps to 0x20; with 64 bits, going from the largest value to 4 takes 5 ticks.
    constexpr Case kCases[] = {{0xFFFFFFF0u, 0x10, 32, 0x20}, {100, 250, 64, 150}, {0xFFFFFFFFFFFFFFFFull, 4, 64, 5}};
    for (const Case& c : kCases) EXPECT_EQ(TimestampTicks(c.begin, c.end, c.bits), c.ticks);
}

TEST_F(GfxFrame, SteadyFramesKeepMemoryAndReleasesBounded) {
    Ref<PipelineState> pipeline = QuadPipeline(1);
    Targets(1);
    Ref<Fence> frames = device().CreateFence({"frames", FENCE_TYPE_CPU_WAIT_ONLY});
    Ref<Buffer> constants = Dynamic(256);
    BufferDesc desc;
    desc.Name = "updated";
    desc.Size = 4096;
    desc.BindFlags = BIND_VERTEX_BUFFER;
    Ref<Buffer> updated = device().CreateBuffer(desc);
    std::vector<std::uint8_t> bytes(4096, 3);
    MemoryReport after_ten;
    for (std::uint64_t frame = 1; frame <= 300; ++frame) {
        // Frame N waits for the signal of frame N - 2, so at most two earlier frames are
        // unfinished while one is recorded. Signals start at 1, so frames 1 and 2 have nothing to
        // wait for.
        if (frame >= 3) {
            ASSERT_EQ(frames->Wait(frame - 2), FenceWaitResult::Reached);
        }
        // 100 discards a frame, 30000 over the run: memory that was not recycled would show up in
        // the final report.
        for (int i = 0; i < 100; ++i) context().MapBuffer(constants.get(), MAP_WRITE, MAP_FLAG_DISCARD);
        context().UpdateBuffer(updated.get(), 0, 4096, bytes.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Bind(*colour_, depth_.get());
        for (int i = 0; i < 20; ++i) DrawRect(*pipeline, i, 0, 4, 4, 0.5f);
        Ref<Texture> scratch = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_SHADER_RESOURCE);
        // Drops the test's reference while the frame is still being recorded, so each frame adds a
        // texture and its view to the releases bounded below.
        scratch.reset();
        // Enqueued before Flush so that it goes out with this frame's work; the value is the frame
        // number, which the wait at the top of the loop counts on.
        context().EnqueueSignal(frames.get(), frame);
        context().Flush();
        context().FinishFrame();
        device().ReleaseStaleResources(false);
        EXPECT_LE(device().GetCounters().PendingReleases, 3u * 2);  // three frames of a texture and its view
        CommandQueue& queue = context().LockCommandQueue();
        // EXPECT keeps the function running on failure, so the queue is still unlocked on the next
        // line.
        EXPECT_LE(queue.GetNextFenceValue() - queue.GetCompletedFenceValue(), 4u);
        context().UnlockCommandQueue();
        // The baseline is taken after ten frames, when first-use allocations are done. The 290
        // frames that follow must then end at exactly the same figures.
        if (frame == 10) after_ten = Settled();
    }
    const MemoryReport end = Settled();
    EXPECT_EQ(end.DeviceLocalInUse, after_ten.DeviceLocalInUse);
    EXPECT_EQ(end.DeviceLocalAllocated, after_ten.DeviceLocalAllocated);
    EXPECT_EQ(end.HostVisibleInUse, after_ten.HostVisibleInUse);
    EXPECT_EQ(end.HostVisibleAllocated, after_ten.HostVisibleAllocated);
}

TEST_F(GfxFrame, TheDeviceOwnerMayLetGoFirst) {
    for (const bool compiling : {false, true}) {
        SCOPED_TRACE(compiling ? "with a pipeline still compiling" : "all compiled");
        Ref<PipelineState> pipeline = QuadPipeline(1);
        Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
        Targets(1);
        // A second reference to the colour target, so a texture also outlives the device owner
        // once colour_ is reset.
        Ref<Texture> texture = colour_;
        Ref<PipelineState> late;
        if (compiling) {
            // Held across the creation so the asynchronous compile is still outstanding when the
            // call returns, then let go so it can finish while the references below are dropped.
            device().GetShaderCompilationThreadPool()->Hold(true);
            GraphicsPipelineStateCreateInfo info = Graphics("late", "triangle.vert", "colour.frag");
            info.Flags = PSO_CREATE_FLAG_ASYNCHRONOUS;
            late = device().CreateGraphicsPipelineState(info);
            device().GetShaderCompilationThreadPool()->Hold(false);
        }
        // The renderer's statics outlive its device owner: the owner lets go first.
        colour_.reset();
        depth_.reset();
        // Checked before Detach, since the counter receives no messages after it.
        EXPECT_NO_VALIDATION_ERRORS(d_->validation);
        // The counter's messenger must go before the instance; the layer's own messenger still
        // reports every validation message of the teardown to the log checked below.
        d_->validation.Detach();
        // From here the pipeline, binding and texture references alone keep the device alive, and
        // each has to release itself without its owner.
        d_->context.reset();
        d_->device.reset();
        pipeline.reset();
        binding.reset();
        texture.reset();
        late.reset();  // the last reference to the device: it goes now
        EXPECT_EQ(MessageLog::Get().Count(DEBUG_MESSAGE_SEVERITY_ERROR), 0) << MessageLog::Get().All();
        d_.reset();
        // Rebuilds the fixture for the second pass, and after the last pass leaves it with a live
        // device again.
        Start(DefaultCreateInfo());
    }
}

}  // namespace
}  // namespace gfx::test
