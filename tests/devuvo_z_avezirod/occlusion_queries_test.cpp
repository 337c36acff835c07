// Occlusion queries on the renderer's own device on lavapipe: quads of known size drawn between
// Begin and End, results collected at frame ends and answered as the GPU plugin asks for them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gfx/pipeline_state.h"
#include "gfx/resource_signature.h"
#include "occlusion_queries.h"
#include "pipeline_fixture.h"
#include "renderer_device_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

// Runs occlusion queries around quads whose pixel area is known and checks the sample counts, the
// statistics and the frame limits. Start makes the device, the queries, one pipeline and a 64 x 64
// target; Measure records one query around a draw, FinishFrame submits, waits and collects, and
// Answer reads the count back by guest address. The order matters: a count can be answered only
// once the GPU has finished the query and a later EndFrame has collected it. Tests about late
// results, the frame budget and unmatched Begins call Begin, End and EndFrame directly.
struct QuadRect {
    // Left, top, right, bottom in clip space, as DrawRect fills them. The struct is nine floats
    // without gaps and is handed over as nine inline constants, so a new field changes that count
    // too.
    float rect[4];
    float colour[4];
    float z;
};

constexpr std::uint32_t kSize = 64;

class OcclusionQueriesTest : public RendererDeviceTest {
protected:
    void SetUp() override {
        RendererDeviceTest::SetUp();
        Start();
    }
    // Waits for the GPU first, so nothing is released while still in use, then lets go of the
    // device last because the other objects were made from it.
    void TearDown() override {
        if (device_) device_->context->WaitForIdle();
        pipeline_.reset();
        target_.reset();
        queries_.reset();
        device_.reset();
        RendererDeviceTest::TearDown();
    }
    // Returns void because the ASSERT macros need it; a failed one leaves only this function, with
    // the later members still null.
    void Start() {
        queries_.reset();
        device_ = Make();
        ASSERT_TRUE(created) << RendererLog::Get().All();
        queries_ = std::make_unique<OcclusionQueries>();
        ASSERT_TRUE(queries_->Initialize(device_->render_device.get()));
        gfx::GraphicsPipelineStateCreateInfo info;
        info.PSODesc.Name = "quad";
        info.PSODesc.ResourceLayout.DefaultVariableType = gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
        info.pVS = gfx::test::LoadShader(*device_->render_device, "quad.vert", gfx::SHADER_TYPE_VERTEX);
        info.pPS = gfx::test::LoadShader(*device_->render_device, "colour.frag", gfx::SHADER_TYPE_PIXEL);
        info.GraphicsPipeline.NumRenderTargets = 1;
        info.GraphicsPipeline.RTVFormats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
        info.GraphicsPipeline.RasterizerDesc.CullMode = gfx::CULL_MODE_NONE;
        // Without a depth test no sample is rejected, so a query counts exactly the pixels the
        // quad covers.
        info.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
        info.GraphicsPipeline.PrimitiveTopology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        pipeline_ = device_->render_device->CreateGraphicsPipelineState(info);
        ASSERT_TRUE(pipeline_);
        ASSERT_EQ(pipeline_->GetStatus(), gfx::PIPELINE_STATE_STATUS_READY);
        target_ = gfx::test::MakeTexture(*device_->render_device, gfx::TEX_FORMAT_RGBA8_UNORM, kSize, kSize,
                                         gfx::BIND_RENDER_TARGET);
    }
    gfx::DeviceContext& context() { return *device_->context; }
    // Draws the pixel rectangle [0, w) x [0, h): w * h samples.
    void DrawRect(std::uint32_t w, std::uint32_t h) {
        gfx::TextureView* rtv = target_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
        context().SetRenderTargets(1, &rtv, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        gfx::Ref<gfx::ShaderResourceBinding> binding = pipeline_->CreateShaderResourceBinding(true);
        // One pixel is 2 / 64 = 0.03125 of clip space, so w = 37 puts the right edge at 37 *
        // 0.03125 - 1 = 0.15625, the border after pixel 36.
        const float s = 2.0f / kSize;
        const QuadRect quad{{-1, 1, w * s - 1, 1 - h * s}, {1, 1, 1, 1}, 0.5f};
        binding->GetVariableByName(gfx::SHADER_TYPE_VERTEX, "QuadRect")->SetInlineConstants(&quad, 0, 9);
        context().SetPipelineState(pipeline_.get());
        context().CommitShaderResources(binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context().Draw({4});
    }
    // DrawRect binds the target itself, which lets it follow Begin even though Begin ends the open
    // rendering.
    void Measure(std::uint32_t address, std::uint32_t w, std::uint32_t h) {
        queries_->Begin(context());
        DrawRect(w, h);
        queries_->End(context(), address);
    }
    // Ends the frame on the device, waits for the GPU, then collects.
    void FinishFrame() {
        // EndFrame comes after the wait so that this frame's results are there to collect.
        device_->SubmitWithoutPresent();
        context().WaitForIdle();
        queries_->EndFrame();
    }
    std::uint64_t Answer(std::uint32_t address) {
        // A start value that no test expects, so an Answer that left it untouched would show.
        std::uint64_t samples = 12345;
        EXPECT_TRUE(OcclusionQueries::Answer(queries_.get(), address, &samples));
        return samples;
    }

    std::unique_ptr<Device> device_;
    std::unique_ptr<OcclusionQueries> queries_;
    gfx::Ref<gfx::PipelineState> pipeline_;
    gfx::Ref<gfx::Texture> target_;
};

TEST_F(OcclusionQueriesTest, HostSamplesAreScaledToGuestSamples) {
    struct Case {
        double scale;
        std::uint32_t w, h;
        std::uint64_t guest;
    };
    // The guest count is the host count divided by the scale and rounded: 5 * 2 = 10 samples at
    // scale 4 are 2.5 and give 3, where truncation or rounding ties to even would give 2. A scale
    // below one multiplies: 9 / 0.5 = 18.
    const Case kCases[] = {{1.0, 37, 11, 407}, {4.0, 5, 2, 3}, {4.0, 3, 2, 2}, {4.0, 4, 2, 2}, {0.5, 3, 3, 18}};
    std::uint32_t address = 0x1000;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.w * c.h);
        queries_->set_sample_scale(c.scale);
        Measure(address, c.w, c.h);
        // Were the scale read when the result is collected, the first case would give 407 / 7,
        // about 58, instead of 407.
        queries_->set_sample_scale(7.0);  // read at Begin only
        EXPECT_TRUE(queries_->query_current() == false);
        FinishFrame();
        EXPECT_EQ(Answer(address), c.guest);
        address += 16;
    }
    const OcclusionQueries::Stats stats = queries_->TakeStats();
    EXPECT_EQ(stats.begun, std::size(kCases));
    EXPECT_EQ(stats.ended, std::size(kCases));
    EXPECT_EQ(stats.results_arrived, std::size(kCases));
    EXPECT_EQ(stats.answered, std::size(kCases));
    EXPECT_EQ(stats.answered_before_any_result, 0u);
    EXPECT_EQ(stats.most_samples.at(0x1000), 407u);
}

TEST_F(OcclusionQueriesTest, TheLatestResultIsAnsweredAndTheLargestKept) {
    Measure(0x2000, 37, 11);
    // Second query at the same address in one frame: 10 replaces 407 as the answer, while
    // most_samples keeps 407.
    Measure(0x2000, 5, 2);
    FinishFrame();
    EXPECT_EQ(Answer(0x2000), 10u);
    OcclusionQueries::Stats stats = queries_->TakeStats();
    EXPECT_EQ(stats.results_arrived, 2u);
    EXPECT_EQ(stats.most_samples.at(0x2000), 407u);

    // Held on the GPU, a result is not there at the frame's end; it arrives at a later one.
    auto hold = std::make_unique<GpuHold>(*device_);
    Measure(0x2000, 3, 3);
    Measure(0x3000, 4, 4);
    // Submitted and collected by hand, since FinishFrame would wait for the GPU while the work is
    // held.
    device_->SubmitWithoutPresent();
    queries_->EndFrame();
    EXPECT_EQ(Answer(0x2000), 10u) << "the previous result until the new one arrives";
    EXPECT_EQ(Answer(0x3000), 0u);
    stats = queries_->TakeStats();
    EXPECT_EQ(stats.results_arrived, 0u);
    // Only 0x3000 counts here; 0x2000 still had its earlier result to give.
    EXPECT_EQ(stats.answered_before_any_result, 1u);
    hold->Release();
    hold.reset();
    queries_->EndFrame();
    EXPECT_EQ(Answer(0x2000), 9u);
    EXPECT_EQ(Answer(0x3000), 16u);
    EXPECT_EQ(queries_->TakeStats().results_arrived, 2u);
}

TEST_F(OcclusionQueriesTest, AFrameBeginsAtMost2048AndKeeps1024Pending) {
    // Addresses 0 to 2048, one more than the budget. The last Begin is refused, so address 2048
    // never gets a result.
    for (std::uint32_t i = 0; i < OcclusionQueries::kFrameBudget + 1; ++i) {
        queries_->Begin(context());
        queries_->End(context(), i);
    }
    EXPECT_FALSE(queries_->query_current());
    FinishFrame();
    OcclusionQueries::Stats stats = queries_->TakeStats();
    EXPECT_EQ(stats.begun, 2048u);
    EXPECT_EQ(stats.over_budget, 1u);
    EXPECT_EQ(stats.ended, 2048u) << "the 2,049th End finds no query";
    EXPECT_EQ(stats.most_begun_in_a_frame, 2048u);
    EXPECT_EQ(stats.results_arrived, 1024u) << "the oldest 1,024 were dropped unread";
    // Of the 2,048 ended queries the newest 1,024 stay pending, which are addresses 1024 to 2047.
    // They drew nothing, yet a count of zero still makes an entry in most_samples.
    EXPECT_EQ(stats.most_samples.count(1023), 0u);
    EXPECT_EQ(stats.most_samples.count(1024), 1u);
    EXPECT_EQ(stats.most_samples.count(2048), 0u);

    // A new frame has its budget again, from the recycled queries.
    Measure(0x4000, 2, 2);
    FinishFrame();
    EXPECT_EQ(Answer(0x4000), 4u);
    stats = queries_->TakeStats();
    EXPECT_EQ(stats.over_budget, 0u);
    EXPECT_EQ(stats.most_begun_in_a_frame, 1u);
}

TEST_F(OcclusionQueriesTest, ABeginWithoutItsEndIsRecycledUnread) {
    queries_->Begin(context());
    DrawRect(37, 11);
    EXPECT_TRUE(queries_->query_current());
    // Replaces the open query: the first one's 407 samples must reach neither the answer nor the
    // statistics.
    queries_->Begin(context());
    DrawRect(5, 2);
    queries_->End(context(), 0x5000);
    FinishFrame();
    EXPECT_EQ(Answer(0x5000), 10u);
    const OcclusionQueries::Stats stats = queries_->TakeStats();
    EXPECT_EQ(stats.begun, 2u);
    EXPECT_EQ(stats.ended, 1u);
    EXPECT_EQ(stats.results_arrived, 1u);
}

TEST_F(OcclusionQueriesTest, AnswersBeforeResultsAndStatsAreTakenOnce) {
    EXPECT_EQ(Answer(0x6000), 0u);
    Measure(0x6000, 3, 1);
    FinishFrame();
    EXPECT_EQ(Answer(0x6000), 3u);
    OcclusionQueries::Stats stats = queries_->TakeStats();
    EXPECT_EQ(stats.answered_before_any_result, 1u);
    EXPECT_EQ(stats.answered, 1u);
    EXPECT_EQ(stats.most_samples.size(), 1u);
    stats = queries_->TakeStats();
    // The counters are unsigned, so one comparison of their sum with zero covers them together.
    EXPECT_EQ(stats.begun + stats.ended + stats.results_arrived + stats.answered + stats.answered_before_any_result +
                  stats.over_budget + stats.most_begun_in_a_frame,
              0u);
    EXPECT_TRUE(stats.most_samples.empty());
    EXPECT_EQ(Answer(0x6000), 3u) << "results outlive the statistics";
}

TEST_F(OcclusionQueriesTest, ThePluginAsksWhileFramesEnd) {
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> asked{0};
    // The thread reads queries_ without a lock of its own, so the pointer must stay unchanged
    // until the join.
    std::thread plugin([&] {
        while (!done.load()) {
            std::uint64_t samples = 0;
            OcclusionQueries::Answer(queries_.get(), 0x7000, &samples);
            // Zero before the first result, then 6 * 2 = 12 from even frames or 3 * 2 = 6 from odd
            // ones; another number would be a torn or mixed result.
            EXPECT_TRUE(samples == 0 || samples == 6 || samples == 12) << samples;
            asked.fetch_add(1);
        }
    });
    for (int frame = 0; frame < 20; ++frame) {
        Measure(0x7000, frame % 2 ? 3 : 6, 2);
        FinishFrame();
    }
    done = true;
    plugin.join();
    const OcclusionQueries::Stats stats = queries_->TakeStats();
    // Read after the join, when no more calls can come: each call has landed in exactly one of the
    // two counters.
    EXPECT_EQ(stats.answered + stats.answered_before_any_result, asked.load());
    EXPECT_EQ(stats.results_arrived, 20u);
}

TEST_F(OcclusionQueriesTest, BeginAndEndEndOpenRendering) {
    DrawRect(4, 4);
    // Taken while the first draw's rendering is still open, so Begin must add one; the draw inside
    // the query opens it again for End to close.
    const std::uint64_t ended = device_->render_device->GetCounters().RenderingEnded;
    queries_->Begin(context());
    EXPECT_EQ(device_->render_device->GetCounters().RenderingEnded, ended + 1) << "Begin";
    DrawRect(4, 4);
    queries_->End(context(), 0x8000);
    EXPECT_EQ(device_->render_device->GetCounters().RenderingEnded, ended + 2) << "End";
    FinishFrame();
    EXPECT_EQ(Answer(0x8000), 16u);
}

TEST_F(OcclusionQueriesTest, ADeviceWithoutOcclusionQueriesKeepsThePluginsAnswer) {
    mask_.HiddenFeatures = {"OcclusionQueries"};
    std::unique_ptr<Device> device = Make();
    ASSERT_TRUE(created);
    // Drops the lines logged while the devices were made, so the count below belongs to this
    // Initialize.
    RendererLog::Get().Clear();
    OcclusionQueries queries;
    EXPECT_FALSE(queries.Initialize(device->render_device.get()));
    EXPECT_EQ(RendererLog::Get().Count(
                  kWarning, "[devuvo_z_avezirod] the device has no occlusion queries: the guest's get the fake sample count"),
              1)
        << RendererLog::Get().All();
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
