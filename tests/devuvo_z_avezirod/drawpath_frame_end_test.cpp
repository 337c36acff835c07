// The draw path's frame end on lavapipe under the validation layer: idle binding sets dropped past the
// limit, textures of idle pipelines and sets released every 600th frame, and the statistics taken from
// the collaborators.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "drawpath_fixture.h"
#include "gfx_test_device.h"
#include "pipelines.h"
#include "shader_cache_fixtures.h"
#include "shaders.h"
#include "texture_bindings.h"

namespace devuvo_z_avezirod::test {
namespace {

// The fixture translator reports one texture and one sampler, built from these two words, for the
// pixel shader. Each binding set made below therefore holds two objects, a texture view followed
// by a sampler.
constexpr std::uint32_t kTexture2D = 1u << 5;
constexpr std::uint32_t kLinearSampler = 1u << 5 | 1u << 7 | 1u << 9;

// Guest microcode of a single clause that adds registers 0 and 1 and exports all four components
// of the sum to export 0. It fetches no texture itself: the texture read comes from the words that
// the fixture translator returns in its place.
std::vector<std::uint32_t> ColorShader() {
    UcodeAssembler a;
    a.ExecEnd({InClause(Alu().Vector("add").Export(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(1)))});
    return GuestWords(a);
}

// A draw path with one game pipeline whose pixel shader reads a texture through a sampler, so that
// each pair of them is a binding set of its own.
class DrawPathFrameEndTest : public DrawPathTest {
protected:
    void SetUp() override {
        DrawPathTest::SetUp();
        ASSERT_TRUE(Initialize());
        gfx::RenderDevice& render_device = *device->render_device;
        // The vertex shader goes through the path's own shader cache, so its analysis shows up in
        // the statistics that TakeStats collects. The pixel shader below goes through a separate
        // cache, whose work does not.
        const std::vector<std::uint32_t> vertex_words = PositionShader(2);
        vertex = path->shader_cache()->Get(0, vertex_words.data(), static_cast<std::uint32_t>(vertex_words.size()), 0x10);
        ASSERT_NE(vertex, nullptr);
        bool pending = false;
        gfx::Shader* vertex_host =
            Settle([&](bool& p) { return path->shader_cache()->RequestTranslation(*vertex, 0, p); }, pending);
        ASSERT_NE(vertex_host, nullptr);

        // The factory ignores the features and parameters it is given and returns fixed words, so
        // the host pixel shader has the same texture and sampler whatever guest words are
        // requested.
        pixel_cache.set_translator_factory([](const ShaderCache::HostFeatures&, const ShaderCache::Parameters&) {
            return std::make_unique<FixtureTranslator>(Behaviour::kWords, TexturePixelWords(), nullptr,
                                                       std::vector<std::uint32_t>{kTexture2D},
                                                       std::vector<std::uint32_t>{kLinearSampler});
        });
        ASSERT_TRUE(pixel_cache.Initialize(render_device, {1.0f, 1.0f}, true, 1));
        const std::vector<std::uint32_t> pixel_words = ColorShader();
        pixel = pixel_cache.Get(1, pixel_words.data(), static_cast<std::uint32_t>(pixel_words.size()), 0x20);
        ASSERT_NE(pixel, nullptr);
        gfx::Shader* pixel_host = Settle([&](bool& p) { return pixel_cache.RequestTranslation(*pixel, 0, p); }, pending);
        ASSERT_NE(pixel_host, nullptr);

        // The description holds the host shaders, so both translations have to be finished before
        // it can be filled in.
        GamePipelineDescription description = OneTargetDescription();
        description.vertex_shader = vertex_host;
        description.pixel_shader = pixel_host;
        description.blend[0].write_mask = 0xF;
        pipeline = path->pipeline_cache()->Get(description, vertex, pixel, nullptr, false);
        ASSERT_NE(pipeline, nullptr);
        // Get may return a pipeline that is not built yet. The loop polls every 2 ms and ends on
        // success, on failure or after 20 seconds; the last two both end at the assertion below,
        // which prints the log.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!path->pipeline_cache()->Ready(pipeline) && !pipeline->failed &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(pipeline->ready) << RendererLog::Get().All();
        // MakeSets asks the pipeline cache for sets of this pipeline, which makes sense for a
        // pipeline that uses them.
        ASSERT_TRUE(pipeline->uses_binding_sets);
        // The tests count exact log lines, so whatever the set-up logged is removed first.
        RendererLog::Get().Clear();
    }
    // The textures and samplers are let go before the base class resets the path and then the
    // device they were created from.
    void TearDown() override {
        sets_made = 0;
        textures.clear();
        samplers.clear();
        DrawPathTest::TearDown();
    }

    // At 4 by 4 texels of 4 bytes a texture takes 64 bytes, which is why the release messages
    // expected below report 0 MB.
    gfx::Ref<gfx::Texture> MakeTexture() {
        return gfx::test::MakeTexture(*device->render_device, gfx::TEX_FORMAT_RGBA8_UNORM, 4, 4,
                                      gfx::BIND_SHADER_RESOURCE);
    }
    static gfx::DeviceObject* View(const gfx::Ref<gfx::Texture>& texture) {
        return texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    }
    // `count` binding sets not made before, last used in `frame`: each texture with each sampler.
    void MakeSets(std::uint32_t count, std::uint64_t frame) {
        // Set n pairs texture n % 128 with sampler n / 128, so no pair repeats: set 130 takes
        // texture 2 and sampler 1. The 16,385 sets of the first test need just 128 textures and
        // 129 samplers.
        constexpr std::uint32_t kTextures = 128;
        while (textures.size() < kTextures) textures.push_back(MakeTexture());
        for (std::uint32_t i = 0; i < count; ++i, ++sets_made) {
            const std::uint32_t sampler = sets_made / kTextures;
            while (samplers.size() <= sampler) {
                // Every sampler has the default description, so two sets that share a texture
                // differ solely in the sampler object they name.
                samplers.push_back(device->render_device->CreateSampler(gfx::SamplerDesc{}));
            }
            const std::vector<gfx::DeviceObject*> set = {View(textures[sets_made % kTextures]),
                                                         samplers[sampler].get()};
            bool created = false;
            ASSERT_NE(path->pipeline_cache()->GetBinding(pipeline, set, frame, &created), nullptr);
            // A pair met before would return an existing set, and the live counts the tests expect
            // would be too high.
            ASSERT_TRUE(created);
        }
    }
    // The frame number is set by hand, with no submission, so a test can jump to a frame or run
    // through hundreds of them quickly.
    void EndFrameAt(std::uint64_t frame) {
        device->frames_submitted = frame;
        path->EndFrame();
    }
    std::uint32_t live_sets() const { return path->pipeline_cache()->live_binding_sets; }

    ShaderCache pixel_cache;
    // These three are borrowed pointers: the shaders belong to their caches and the pipeline to
    // the path's pipeline cache.
    rex::graphics::SpirvShader* vertex = nullptr;
    rex::graphics::SpirvShader* pixel = nullptr;
    GamePipeline* pipeline = nullptr;
    // These references keep the textures alive after their sets are dropped, so dropping a set
    // counts no texture as freed.
    std::vector<gfx::Ref<gfx::Texture>> textures;
    std::vector<gfx::Ref<gfx::Sampler>> samplers;
    std::uint32_t sets_made = 0;
};

TEST_F(DrawPathFrameEndTest, PastTheLimitIdleBindingSetsAreDroppedAndTheFirstDropIsLogged) {
    const auto warnings = [] { return RendererLog::Get().CountContaining(kWarning, "binding sets kept"); };
    // 16,385 sets, none older than 8 frames: none dropped and nothing said, but the committed set is
    // forgotten all the same.
    MakeSets(16385, 15);
    // Any non-null address serves here, as the test just checks whether it is cleared.
    path->last_committed = path.get();
    EndFrameAt(20);
    EXPECT_EQ(live_sets(), 16385u);
    EXPECT_EQ(path->last_committed, nullptr);
    EXPECT_EQ(warnings(), 0);

    // One of them old: dropped, and said once.
    MakeSets(1, 1);
    // The new set is 20 frames old and goes; the others, last used in frame 15, are 6 frames old
    // and stay, although their number is still one over the limit.
    EndFrameAt(21);
    EXPECT_EQ(live_sets(), 16385u);
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] frame 21: over 16384 binding sets kept; 1 not "
                                                 "used in 8 frames dropped (D111, logged once)"),
              1)
        << RendererLog::Get().All();
    // Both new sets are 20 frames old and are dropped, but the warning has been given already, so
    // its count stays at 1.
    MakeSets(2, 2);
    EndFrameAt(22);
    EXPECT_EQ(live_sets(), 16385u);
    EXPECT_EQ(warnings(), 1);
    ExpectCleanLog();
}

TEST_F(DrawPathFrameEndTest, TexturesAreReleasedAtEvery600thFrameOnly) {
    // A texture the pipeline holds directly, not drawn since frame 0, and a set last used in frame 500.
    gfx::Ref<gfx::Texture> held = MakeTexture();
    // The texture is bound by hand, with the variable, the recorded view and the flag set
    // together, as a directly bound pipeline would have them.
    pipeline->texture_variables[kPixelStage][0]->Set(View(held));
    pipeline->bound_textures[kPixelStage][0] = View(held);
    pipeline->textures_bound_directly = true;
    pipeline->last_drawn_frame = 0;
    // From here the pipeline holds the last reference, so letting go of it at frame 600 frees one
    // texture.
    held.reset();
    // At frame 600 this set has been idle for 100 frames and is kept; at frame 1200 it has been
    // idle for 700 and is dropped.
    MakeSets(1, 500);

    const auto released = [] { return RendererLog::Get().CountContaining(kInfo, "let go of their textures"); };
    for (std::uint64_t frame = 1; frame <= 1250; ++frame) {
        // Set again at the first frame in which the set counts as idle, to show that the frames up
        // to 1199 leave it alone and that the drop at 1200 clears it.
        if (frame == 1100) path->last_committed = path.get();
        EndFrameAt(frame);
        SCOPED_TRACE(frame);
        if (frame == 600) {
            EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] frame 600: 1 pipelines not drawn in 600 "
                                                      "frames let go of their textures, 0 binding sets not used in "
                                                      "600 frames dropped (D111); 1 textures only they held freed "
                                                      "(0 MB)"),
                      1)
                << RendererLog::Get().All();
            EXPECT_FALSE(pipeline->textures_bound_directly);
        }
        // The set is idle from frame 1100 on, yet dropped only at the next 600th frame.
        if (frame == 1199) {
            EXPECT_EQ(live_sets(), 1u);
            EXPECT_NE(path->last_committed, nullptr);
        }
        if (frame == 1200) {
            // The pipeline is still not drawn, but it let go of its texture at frame 600 and is
            // not counted a second time.
            EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] frame 1200: 0 pipelines not drawn in 600 "
                                                      "frames let go of their textures, 1 binding sets not used in "
                                                      "600 frames dropped (D111); 0 textures only they held freed "
                                                      "(0 MB)"),
                      1)
                << RendererLog::Get().All();
            EXPECT_EQ(live_sets(), 0u);
            EXPECT_EQ(path->last_committed, nullptr);
        }
    }
    EXPECT_EQ(released(), 2) << "nothing to release is not logged";
    ExpectCleanLog();
}

TEST_F(DrawPathFrameEndTest, TakeStatsMovesTheCollaboratorsCountsOnce) {
    MakeSets(2, 1);  // two texture and two sampler writes
    path->stats.draw_calls = 7;
    path->stats.bindings_set = 2;
    std::uint32_t* choices = path->texture_bindings()->choice_counts;
    // Four different values, so that a count stored in the wrong field of the statistics would be
    // noticed.
    choices[0] = 1, choices[1] = 2, choices[2] = 3, choices[3] = 4;
    path->object_motion_state.matched = 8;
    path->object_motion_state.moved = 9;

    const DrawStats first = path->TakeStats();
    EXPECT_EQ(first.draw_calls, 7u);
    // The path's own 2 are added to the 4 writes that making the two sets cost.
    EXPECT_EQ(first.bindings_set, 2u + 4u);
    EXPECT_EQ(first.binding_sets_kept, 2u);
    EXPECT_EQ(first.textures_resolved, 1u);
    EXPECT_EQ(first.textures_guest, 2u);
    EXPECT_EQ(first.textures_placeholder, 3u);
    EXPECT_EQ(first.textures_placeholder_other, 4u);
    EXPECT_EQ(first.motion_matched, 8u);
    EXPECT_EQ(first.motion_moved, 9u);
    // This is the pipeline built in SetUp, as no statistics were taken before this call.
    EXPECT_EQ(first.pipeline_stats.created, 1u);
    EXPECT_GT(first.pipeline_stats.total_ms, 0.0);
    EXPECT_LE(first.pipeline_stats.longest_ms, first.pipeline_stats.total_ms);
    EXPECT_GE(first.shader_stats.analyses, 1u) << "the vertex shader";
    EXPECT_GE(first.shader_stats.steps, 1u);
    EXPECT_EQ(first.unwatched_pages, path->guest_memory()->unwatched_page_count());
    EXPECT_EQ(first.unwatched_copy_bytes, path->guest_memory()->committed_copy_bytes());

    // Taken once: the next call finds them zero; the kept sets are a count of now.
    const DrawStats second = path->TakeStats();
    EXPECT_EQ(second.draw_calls, 0u);
    EXPECT_EQ(second.bindings_set, 0u);
    EXPECT_EQ(second.binding_sets_kept, 2u);
    EXPECT_EQ(second.textures_resolved + second.textures_guest + second.textures_placeholder +
                  second.textures_placeholder_other,
              0u);
    EXPECT_EQ(second.motion_matched + second.motion_moved, 0u);
    EXPECT_EQ(second.pipeline_stats.created, 0u);
    EXPECT_EQ(second.pipeline_stats.total_ms, 0.0);
    EXPECT_EQ(second.pipeline_stats.longest_ms, 0.0);
    EXPECT_EQ(second.shader_stats.analyses, 0u);
    EXPECT_EQ(second.shader_stats.steps, 0u);
    ExpectCleanLog();
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
