// The FSR 3.1 binding with the test runtime on lavapipe: where the runtime is looked for, what the
// upscaler and the binding pass it, when contexts are made and destroyed, the frame times, the
// runtime's messages, its output reaching the caller's texture, and a failing dispatch.
#include <gtest/gtest.h>

#include "upscaler_fixture.h"

namespace postprocess_test {
namespace {

using devuvo_z_avezirod::FsrDispatch;

// Checks the upscaler and the binding below it against the test runtime. InitializeFsr takes the
// output size and the quality and loads the runtime, but the context is made by the first Apply;
// after that a frame is AdvanceJitter and Apply, and a changed output size replaces the context.
// Tests on UpscalerTest go through the upscaler and its failure state, those on FsrBinding call
// the binding directly. Both are judged by what `fake_state_` recorded and by the log lines, which
// add up over a test.
constexpr const char* kMissing = "[devuvo_z_avezirod] FSR 3.1: amd_fidelityfx_vk.so is not next to the game's executable";

TEST_F(UpscalerTest, OnlyTheRuntimeBesideTheExecutableIsTaken) {
    // The test already holds a copy loaded under the runtime's own name; it must not be found by name.
    UseRuntime(nullptr);
    EXPECT_FALSE(InitializeFsr(1920, 1080, 1));
    EXPECT_EQ(LinesWith(kMissing).size(), 1u);
    EXPECT_FALSE(upscaler_->ready());
    // The refusal comes before any context: the copy held by the test would have recorded a
    // creation.
    EXPECT_TRUE(fake_state_->creations.empty());

    rex::filesystem::testing::SetExecutableFolder({});  // the real folder: bin/ holds no runtime
    // A fresh upscaler, so the second attempt does not rest on the first one's result.
    upscaler_ = std::make_unique<Upscaler>();
    EXPECT_FALSE(InitializeFsr(1920, 1080, 1));
    // One line for each attempt, both still in the log.
    EXPECT_EQ(LinesWith(kMissing).size(), 2u);
}

TEST_F(UpscalerTest, ARuntimeWithoutAnEntryPointIsRefusedAndUnloaded) {
    UseRuntime(FAKE_FFX_NO_QUERY);
    EXPECT_FALSE(InitializeFsr(1920, 1080, 1));
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] FSR 3.1: amd_fidelityfx_vk.so or the Vulkan loader lacks an entry point")
                  .size(),
              1u);
    // The upscaler still exists here, so the library must have been closed at the refusal and not
    // along with the object. RTLD_NOLOAD answers null for a library that is not loaded.
    EXPECT_EQ(::dlopen(FAKE_FFX_NO_QUERY, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(UpscalerTest, RenderSizesPhasesAndTheStartUpLine) {
    struct Case {
        std::uint32_t quality, width, height, phases;
    };
    // The rows fit output ratios of 1, 1.5, 1.7, 2 and 3. For quality 2, 1920 / 1.7 = 1129.4 and
    // 1080 / 1.7 = 635.3, both cut to whole pixels. The phases fit 8 times the ratio squared: 8 *
    // 2.25 = 18, 8 * 2.89 = 23.1 cut to 23, 8 * 9 = 72.
    const Case cases[] = {{0, 1920, 1080, 8}, {1, 1280, 720, 18}, {2, 1129, 635, 23}, {3, 960, 540, 32},
                          {4, 640, 360, 72}};
    for (const Case& c : cases) {
        upscaler_ = std::make_unique<Upscaler>();
        ASSERT_TRUE(InitializeFsr(1920, 1080, c.quality)) << c.quality;
        EXPECT_EQ(upscaler_->render_width, c.width);
        EXPECT_EQ(upscaler_->render_height, c.height);
        EXPECT_EQ(upscaler_->output_width, 1920u);
        EXPECT_EQ(upscaler_->jitter_phase_count(), c.phases);
    }
    // The line lists all five qualities whichever was chosen, so five upscalers log it five times.
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] FSR 3.1 available; for a 1920x1080 output: native AA 1920x1080, "
                        "quality 1280x720, balanced 1129x635, performance 960x540, ultra performance 640x360")
                  .size(),
              5u);
}

TEST_F(UpscalerTest, JitterRunsThroughItsPhases) {
    ASSERT_TRUE(InitializeFsr(64, 64, 0));  // 8 phases
    // The values are the Halton sequences of base 2 and 3 less a half, beginning at index 2: 1/4 -
    // 1/2 = -0.25 and 2/3 - 1/2 = 0.1667. After index 8 (the seventh pair) comes index 1, giving 0
    // and -0.1667, and then index 2 again, so the ninth pair equals the first.
    const float expected[][2] = {{-0.25f, 0.166667f},  {0.25f, -0.388889f}, {-0.375f, -0.055556f},
                                 {0.125f, 0.277778f},  {-0.125f, -0.277778f}, {0.375f, 0.055556f},
                                 {-0.4375f, 0.388889f}, {0.0f, -0.166667f},  {-0.25f, 0.166667f}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Row 0 is the jitter InitializeFsr leaves; advancing first would skip it.
        if (i > 0) {
            const float y = upscaler_->AdvanceJitter();
            EXPECT_EQ(y, upscaler_->jitter[1]);
        }
        EXPECT_NEAR(upscaler_->jitter[0], expected[i][0], 1e-6) << i;
        EXPECT_NEAR(upscaler_->jitter[1], expected[i][1], 1e-6) << i;
    }
}

TEST_F(UpscalerTest, FlagsFollowTheSceneFormat) {
    struct Case {
        gfx::TEXTURE_FORMAT color;
        std::uint32_t creation, dispatch;
        const char* range;
    };
    // The 8-bit colour is handled as LDR and the float one as HDR, which changes both the creation
    // and the dispatch flags.
    const Case cases[] = {{gfx::TEX_FORMAT_RGBA8_UNORM, 0x100, 2, "LDR"}, {gfx::TEX_FORMAT_RGBA16_FLOAT, 0x21, 0, "HDR"}};
    for (const Case& c : cases) {
        // Cleared so that index 0 below is this case's own. In the second round the first case's
        // context is destroyed after this point, when the new upscaler replaces the old one, so
        // the destroy and live counts mean little here and are not checked.
        fake_state_->Reset();
        upscaler_ = std::make_unique<Upscaler>();
        // 96 / 1.5 gives the 64 expected below as the render size.
        ASSERT_TRUE(InitializeFsr(96, 96, 1));
        const Frame f = MakeFrame(c.color, gfx::TEX_FORMAT_RGBA8_UNORM);
        ASSERT_TRUE(Apply(f, kIdentity));
        ASSERT_EQ(fake_state_->creations.size(), 1u);
        ASSERT_EQ(fake_state_->dispatches.size(), 1u);
        const auto& created = fake_state_->creations[0];
        EXPECT_EQ(created.flags, c.creation);
        EXPECT_EQ(created.maxRenderSize.width, 64u);
        EXPECT_EQ(created.maxUpscaleSize.height, 96u);
        const auto& backend = fake_state_->backends[0];
        EXPECT_EQ(backend.vkDevice, device().GetVkDevice());
        EXPECT_EQ(backend.vkPhysicalDevice, device().GetVkPhysicalDevice());
        const auto& sent = fake_state_->dispatches[0];
        EXPECT_EQ(sent.flags, c.dispatch);
        EXPECT_EQ(sent.color.description.format, Fsr::SurfaceFormat(c.color));
        EXPECT_EQ(sent.color.state, 4u);
        EXPECT_EQ(sent.color.description.usage, 0u);
        EXPECT_EQ(sent.depth.description.format, 28u);
        EXPECT_EQ(sent.motionVectors.description.format, 18u);
        EXPECT_EQ(sent.output.state, 2u);
        EXPECT_EQ(sent.output.description.usage, 2u);
        EXPECT_EQ(sent.output.description.width, 96u);
        EXPECT_EQ(sent.exposure.resource, nullptr);
        EXPECT_EQ(sent.renderSize.width, 64u);
        EXPECT_EQ(sent.upscaleSize.width, 96u);
        EXPECT_FLOAT_EQ(sent.jitterOffset.x, upscaler_->jitter[0]);
        EXPECT_FLOAT_EQ(sent.jitterOffset.y, upscaler_->jitter[1]);
        // The first dispatch of a new context has no history to use.
        EXPECT_TRUE(sent.reset);
        EXPECT_FLOAT_EQ(sent.preExposure, 1.0f);
        EXPECT_FLOAT_EQ(sent.viewSpaceToMetersFactor, 1.0f);
        // The identity is no perspective: the default camera.
        EXPECT_FLOAT_EQ(sent.cameraNear, 0.1f);
        EXPECT_FLOAT_EQ(sent.cameraFar, 1000.0f);
        EXPECT_FLOAT_EQ(sent.cameraFovAngleVertical, 1.0f);
        // The word LDR or HDR makes each case match its own line, although the log still holds the
        // other.
        EXPECT_EQ(LinesWith(std::string("AMD's 3.1.9 test upscaler, 64x64 to 96x96, ") + c.range).size(), 1u);
    }
    // Only the float case has this colour format, hence one line after two cases.
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] FSR 3.1 Quality: 64x64 to 96x96, color TEX_FORMAT_RGBA16_FLOAT, depth "
                        "TEX_FORMAT_D32_FLOAT")
                  .size(),
              1u);
}

TEST_F(UpscalerTest, TheRuntimesPictureReachesTheCallersOutput) {
    ASSERT_TRUE(InitializeFsr(96, 96, 1));
    const Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA16_FLOAT, gfx::TEX_FORMAT_RGBA16_FLOAT);
    ASSERT_TRUE(Apply(f, kIdentity));
    // Red and green of the runtime's picture follow the jitter, so moving it gives the second
    // frame a colour of its own; a leftover of the first would fail the comparison.
    upscaler_->AdvanceJitter();
    ASSERT_TRUE(Apply(f, kIdentity));
    ASSERT_EQ(fake_state_->dispatches.size(), 2u);
    EXPECT_TRUE(fake_state_->clear_resolved);  // "...KHR" found under its core name
    EXPECT_EQ(upscaler_->applied_count, 2u);
    float rgba[4];
    FakeFfxColor(fake_state_->dispatches[1], rgba);
    EXPECT_EQ(rgba[2], 0.25f);  // the second frame kept its history
    const Image expected = StoredAs(Image(96, 96, {rgba[0], rgba[1], rgba[2], rgba[3]}), gfx::TEX_FORMAT_RGBA16_FLOAT);
    ExpectImagesNear(ReadImage(d(), *f.output), expected, 1e-3f, "fsr_output");
}

TEST_F(UpscalerTest, AFailedDispatchEndsUpscaling) {
    ASSERT_TRUE(InitializeFsr(96, 96, 1));
    const Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_RGBA8_UNORM);
    // The runtime answers this once, so the later failures in this test are the upscaler's own
    // decision.
    fake_state_->dispatch_error = 7;
    EXPECT_FALSE(Apply(f, kIdentity));
    // Binding and upscaler each log a line of their own for the one failure.
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] FSR 3.1: the upscale failed (FidelityFX error 7)").size(), 1u);
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] FSR 3.1 Quality: the upscale failed; the scene is not antialiased").size(),
              1u);
    for (int frame = 0; frame < 3; ++frame) {
        upscaler_->AdvanceJitter();
        EXPECT_FALSE(Apply(f, kIdentity));
    }
    EXPECT_TRUE(upscaler_->failed());
    // Still one: none of the three later frames reached the runtime.
    EXPECT_EQ(fake_state_->dispatches.size(), 1u);
    EXPECT_EQ(upscaler_->applied_count, 0u);
}

TEST_F(UpscalerTest, AFormatTheRuntimeDoesNotTakeIsRefused) {
    ASSERT_TRUE(InitializeFsr(96, 96, 1));
    // This colour format is accepted in other tests, so it is the output format that gets refused.
    const Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA16_FLOAT, gfx::TEX_FORMAT_RGBA16_UNORM);
    EXPECT_FALSE(Apply(f, kIdentity));
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] FSR 3.1: a format it does not take (color 10, output 11)").size(), 1u);
    // The formats are checked before a context is made.
    EXPECT_TRUE(fake_state_->creations.empty());
    EXPECT_TRUE(upscaler_->failed());
}

TEST_F(UpscalerTest, ContextsFollowTheSizesAndGoWithTheUpscaler) {
    ASSERT_TRUE(InitializeFsr(96, 96, 1));
    Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_RGBA8_UNORM);
    ASSERT_TRUE(Apply(f, kIdentity));
    upscaler_->AdvanceJitter();
    ASSERT_TRUE(Apply(f, kIdentity));
    EXPECT_EQ(fake_state_->creations.size(), 1u);
    EXPECT_FALSE(fake_state_->dispatches[1].reset);

    // Only the output changes and InitializeFsr is not called again, so the context has to follow
    // the texture's size.
    f.output = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 128, 128);  // the window grew
    upscaler_->AdvanceJitter();
    ASSERT_TRUE(Apply(f, kIdentity));
    ASSERT_EQ(fake_state_->creations.size(), 2u);
    EXPECT_EQ(fake_state_->creations[1].maxUpscaleSize.width, 128u);
    // The old context is destroyed rather than kept beside the new one, and its history is lost
    // with it, hence the reset.
    EXPECT_EQ(fake_state_->destroyed, 1u);
    EXPECT_TRUE(fake_state_->dispatches[2].reset);
    EXPECT_EQ(fake_state_->live_contexts, 1);
    // The provider line is logged for the binding's first context only.
    EXPECT_EQ(LinesWith("AMD's 3.1.9 test upscaler").size(), 1u);

    // The upscaler owns the context, so dropping it brings the live count to zero and the
    // destroyed count to two.
    upscaler_.reset();
    EXPECT_EQ(fake_state_->live_contexts, 0);
    EXPECT_EQ(fake_state_->destroyed, 2u);
}

// The binding alone: what it decides itself whatever the upscaler asks.
class FsrBinding : public UpscalerTest {
protected:
    // Takes raw pointers, so the frame and the fixture's inputs must live until the dispatch
    // returns. Fields not set here keep their defaults.
    FsrDispatch Record(const Frame& f) {
        FsrDispatch record;
        record.color = f.color.get();
        record.depth = motion_depth_.get();
        record.motion_vectors = motion_.get();
        record.output = f.output.get();
        return record;
    }
    // Record reads the textures stored here, so this has to run first.
    void MakeInputs(std::uint32_t w, std::uint32_t h) {
        motion_depth_ = UploadImage(d(), Image(w, h), gfx::TEX_FORMAT_R32_FLOAT);
        motion_ = UploadImage(d(), Image(w, h), gfx::TEX_FORMAT_RG16_FLOAT);
    }
    gfx::Ref<gfx::Texture> motion_depth_, motion_;
};

TEST_F(FsrBinding, FrameTimesAndForcedResets) {
    Fsr fsr;
    ASSERT_TRUE(fsr.Load(&device()));
    ASSERT_TRUE(InitializeFsr(96, 96, 1));  // for the render size only
    Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_RGBA8_UNORM);
    MakeInputs(64, 64);
    auto output = [&](std::uint32_t size) { f.output = UploadImage(d(), Image(size, size), gfx::TEX_FORMAT_RGBA8_UNORM); };
    output(96);
    // The frame time is bounded: 5 s would be 5000 ms and is held to 100, 200,000 ns would be 0.2
    // ms and is raised to 1, and 8 ms passes unchanged. A new context gets 16.7 whatever the step,
    // as the last row shows.
    const struct {
        std::int64_t step_ns;
        std::uint32_t output;
        float frame_ms;
        bool reset;
    } steps[] = {
        {0, 96, 16.7f, true},            // the first dispatch of a context
        {5'000'000'000, 96, 100.0f, false},  // after a pause
        {200'000, 96, 1.0f, false},          // two dispatches close together
        {8'000'000, 96, 8.0f, false},
        {8'000'000, 128, 16.7f, true},  // a new output size: a new context, its history dropped
    };
    for (const auto& step : steps) {
        now_ns_ += step.step_ns;
        if (step.output != f.output->GetDesc().Width) output(step.output);
        ASSERT_TRUE(fsr.Dispatch(&context(), Record(f)));
        // The runtime records straight into the command buffer, past the context's own state
        // tracking, so the cached state is dropped before the next use.
        context().InvalidateState();
        EXPECT_FLOAT_EQ(fake_state_->dispatches.back().frameTimeDelta, step.frame_ms);
        EXPECT_EQ(fake_state_->dispatches.back().reset, step.reset);
    }
    // Five dispatches but two contexts, one for 96 and one for 128.
    EXPECT_EQ(fake_state_->creations.size(), 2u);
    EXPECT_TRUE(fsr.has_context());
    // The same flags the upscaler's test expects for an 8-bit colour.
    EXPECT_EQ(fsr.creation_flags(), 0x100u);
}

TEST_F(FsrBinding, RuntimeMessagesAreLoggedUpToALimit) {
    fake_state_->messages_per_create = 40;
    fake_state_->message_type = 0;
    // The creation fails, but the runtime sends its messages first, so one call yields both the
    // error line and the messages.
    fake_state_->create_error = 3;
    Fsr fsr;
    ASSERT_TRUE(fsr.Load(&device()));
    EXPECT_FALSE(fsr.CreateContext(64, 64, 96, 96, 0));
    EXPECT_FALSE(fsr.has_context());
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] FSR 3.1: the context could not be created (FidelityFX error 3)").size(),
              1u);
    const std::vector<std::string> lines = LinesWith("[devuvo_z_avezirod] FSR 3.1: message ");
    // Of 40 messages 32 are logged, the last with the notice; messages 33 to 40 leave no line.
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0], "[devuvo_z_avezirod] FSR 3.1: message 1 ?t?");
    EXPECT_EQ(lines[31], "[devuvo_z_avezirod] FSR 3.1: message 32 ?t? (not logged again)");
}

TEST_F(FsrBinding, DeviceFunctionLookUp) {
    Fsr fsr;
    ASSERT_TRUE(fsr.Load(&device()));
    using devuvo_z_avezirod::fsr_testing::LookUpDeviceFunction;
    const VkDevice vk = device().GetVkDevice();
    // Without this check the comparisons below could also hold between two nulls.
    EXPECT_NE(LookUpDeviceFunction(vk, "vkCmdDispatch"), nullptr);
    EXPECT_EQ(LookUpDeviceFunction(vk, "vkCmdDispatchKHR"), LookUpDeviceFunction(vk, "vkCmdDispatch"));
    // EXT falls back to the core name just as KHR does.
    EXPECT_EQ(LookUpDeviceFunction(vk, "vkCmdCopyBufferEXT"), LookUpDeviceFunction(vk, "vkCmdCopyBuffer"));
    // Dropping the suffix does not help when the core name is unknown too.
    EXPECT_EQ(LookUpDeviceFunction(vk, "vkNoSuchFunctionKHR"), nullptr);
    // XYZ is not treated as a suffix, so this stays null although vkCmdDispatch exists.
    EXPECT_EQ(LookUpDeviceFunction(vk, "vkCmdDispatchXYZ"), nullptr);
    // A bare suffix leaves no name to look up, and the answer must still be null.
    EXPECT_EQ(LookUpDeviceFunction(vk, "KHR"), nullptr);
}

// No runtime object outlives the device: the device's end passes the validation layer.
TEST_F(UpscalerTest, NothingOfTheRuntimeOutlivesTheDevice) {
    ASSERT_TRUE(InitializeFsr(96, 96, 1));
    {
        // The block releases the frame's textures before the device ends.
        const Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_RGBA8_UNORM);
        ASSERT_TRUE(Apply(f, kIdentity));
    }
    EXPECT_EQ(fake_state_->live_contexts, 1);
    // Dropping the upscaler must destroy the context while the device its fence belongs to still
    // exists.
    upscaler_.reset();
    EXPECT_EQ(fake_state_->live_contexts, 0);
    ExpectCleanDeviceEnd();
}

}  // namespace
}  // namespace postprocess_test
