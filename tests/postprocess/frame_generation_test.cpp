// Frame generation with the test runtime on lavapipe: loading, what each frame hands the runtime,
// when a generated frame is presented, the sizes, the failure lines and their limits, the runtime's
// picture in the generated frame, and nothing of the runtime left at the device's end.
#include <gtest/gtest.h>

#include "framegen.h"
#include "upscaler_fixture.h"

namespace postprocess_test {
namespace {

using devuvo_z_avezirod::FrameGeneration;
using devuvo_z_avezirod::FrameGenerationInputs;
using devuvo_z_avezirod::GenerationRect;

// Drives frame generation against the test runtime and judges it from three sides: the
// descriptions recorded in `fake_state_`, the class's own counters and return values, and the log
// lines. The fixture supplies inputs of 64x36 and a frame of 128x72. A frame is Prepare, then
// Generate, then CountPresented, in that order, because Generate needs this frame's prepare and
// CountPresented closes it. A generation that resets the history reaches the runtime but is not
// presented, so tests that want a picture run one frame first.
constexpr const char* kPrefix = "[devuvo_z_avezirod] frame generation: ";

class FrameGenerationTest : public UpscalerTest {
protected:
    void SetUp() override {
        UpscalerTest::SetUp();
        // A fatal failure in the base only returns from the base, so without this check the
        // uploads below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        // The limits live outside the object and would carry over from an earlier test in the same
        // process, upsetting the exact line counts.
        devuvo_z_avezirod::framegen_testing::ResetLogLimits();
        generation_ = std::make_unique<FrameGeneration>();
        MakeInputs(64, 36);
        frame_ = UploadImage(d(), Image(128, 72, {0.1f, 0.2f, 0.3f, 1}), gfx::TEX_FORMAT_RGBA8_UNORM);
    }
    void TearDown() override {
        // The context goes before the base fixture ends. If SetUp stopped early the pointer is
        // still null, and resetting it does nothing.
        generation_.reset();
        UpscalerTest::TearDown();
    }

    // The size given here reaches the runtime as the render size, so another size makes the next
    // Prepare build a new context.
    void MakeInputs(std::uint32_t w, std::uint32_t h) {
        inputs_.depth = UploadImage(d(), Image(w, h, {0.5f, 0, 0, 1}), gfx::TEX_FORMAT_R32_FLOAT);
        inputs_.motion_vectors = UploadImage(d(), Image(w, h), gfx::TEX_FORMAT_RG16_FLOAT);
    }
    void Prepare(std::uint32_t width = 128, std::uint32_t height = 72) {
        generation_->Prepare(&context(), inputs_, width, height);
    }
    bool Generate(gfx::Texture* hudless = nullptr) {
        return generation_->Generate(&context(), frame_.get(), hudless, rect_);
    }
    // One whole frame: prepared, generated and presented; true when a generated frame was presented.
    bool RunFrame() {
        Prepare();
        const bool generated = Generate();
        // Called even when nothing was generated: it ends the frame, and a prepare does not carry
        // over to the one after.
        generation_->CountPresented();
        return generated;
    }
    std::size_t Lines(const std::string& text) const { return LinesWith(kPrefix + text).size(); }

    std::unique_ptr<FrameGeneration> generation_;
    FrameGenerationInputs inputs_;
    gfx::Ref<gfx::Texture> frame_;
    // Left, top, width and height: margins of 8 at the sides (8 + 112 = 120 of 128) and of 4 above
    // and below (4 + 64 = 68 of 72).
    GenerationRect rect_{8, 4, 112, 64};
};

TEST_F(FrameGenerationTest, LoadNeedsTheRuntimeBesideTheExecutableWithEveryEntryPoint) {
    UseRuntime(nullptr);
    EXPECT_FALSE(generation_->Load(&device()));
    EXPECT_EQ(Lines("amd_fidelityfx_vk.so is not next to the game's executable"), 1u);

    // Upscaling can do without ffxConfigure, frame generation cannot.
    UseRuntime(FAKE_FFX_NO_CONFIGURE);
    {
        Fsr fsr;
        EXPECT_TRUE(fsr.Load(&device()));
    }
    // The same object takes both refusals and logs one line for each, hence the two expected
    // below.
    for (const char* incomplete : {FAKE_FFX_NO_CONFIGURE, FAKE_FFX_NO_QUERY}) {
        UseRuntime(incomplete);
        EXPECT_FALSE(generation_->Load(&device())) << incomplete;
        EXPECT_FALSE(generation_->loaded());
    }
    // Refused, it is closed again (the upscale binding keeps the one it took).
    EXPECT_EQ(::dlopen(FAKE_FFX_NO_QUERY, RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(Lines("amd_fidelityfx_vk.so or the Vulkan loader lacks an entry point"), 2u);

    // Unloaded, a frame hands the runtime nothing.
    EXPECT_FALSE(RunFrame());
    EXPECT_TRUE(fake_state_->generation_creations.empty());

    UseRuntime(FAKE_FFX_FULL);
    // Earlier refusals must not spoil the object: the same one loads a whole runtime.
    EXPECT_TRUE(generation_->Load(&device()));
}

TEST_F(FrameGenerationTest, TheFirstGenerationResetsAndAFrameWithoutPrepareGeneratesNothing) {
    ASSERT_TRUE(generation_->Load(&device()));
    // No prepare this frame: no runtime call at all.
    EXPECT_FALSE(Generate());
    generation_->CountPresented();
    EXPECT_TRUE(fake_state_->generations.empty());
    EXPECT_EQ(generation_->frames_without, 1u);

    EXPECT_FALSE(RunFrame());  // the first generation resets: nothing to present
    // The dispatch did reach the runtime; only its result is withheld, since after a reset there
    // is no earlier frame to interpolate from.
    ASSERT_EQ(fake_state_->generations.size(), 1u);
    EXPECT_TRUE(fake_state_->generations[0].reset);
    EXPECT_EQ(generation_->frames_without, 2u);

    EXPECT_TRUE(RunFrame());
    EXPECT_FALSE(fake_state_->generations.back().reset);
    EXPECT_EQ(generation_->generated_count, 1u);

    // A prepared frame that is presented without a generation leaves nothing for the next one.
    Prepare();
    generation_->CountPresented();
    EXPECT_FALSE(Generate());
    // Still the two from before: the last Generate found its prepare already spent.
    EXPECT_EQ(fake_state_->generations.size(), 2u);
    // The prepared frame without a generation and the refused Generate add one between them, 2 to
    // 3.
    EXPECT_EQ(generation_->frames_without, 3u);
}

TEST_F(FrameGenerationTest, WhatEachFrameHandsTheRuntime) {
    ASSERT_TRUE(generation_->Load(&device()));
    // The camera and jitter values differ from each other, so two swapped fields would show.
    inputs_.jitter[0] = 0.25f;
    inputs_.jitter[1] = -0.125f;
    inputs_.near_plane = 0.5f;
    inputs_.far_plane = 800.0f;
    inputs_.vertical_fov = 0.75f;
    gfx::Ref<gfx::Texture> hudless = UploadImage(d(), Image(128, 72), gfx::TEX_FORMAT_RGBA8_UNORM);
    for (int frame = 0; frame < 3; ++frame) {
        // Steps the test's clock by 10 ms, from which the frame times checked below come.
        now_ns_ += 10'000'000;
        inputs_.reset = frame == 2;
        Prepare();
        Generate(frame == 1 ? hudless.get() : nullptr);
        generation_->CountPresented();
    }
    // Three frames of the same sizes share one context.
    ASSERT_EQ(fake_state_->generation_creations.size(), 1u);
    const auto& created = fake_state_->generation_creations[0];
    EXPECT_EQ(created.flags, 0u);
    EXPECT_EQ(created.displaySize.width, 128u);
    EXPECT_EQ(created.displaySize.height, 72u);
    EXPECT_EQ(created.maxRenderSize.width, 64u);
    EXPECT_EQ(created.maxRenderSize.height, 36u);
    EXPECT_EQ(created.backBufferFormat, 10u);
    EXPECT_EQ(fake_state_->backends.back().vkDevice, device().GetVkDevice());
    ASSERT_EQ(fake_state_->debug_configurations.size(), 1u);
    EXPECT_EQ(fake_state_->debug_configurations[0].debugLevel, 2u);
    EXPECT_NE(fake_state_->debug_configurations[0].fpMessage, nullptr);
    EXPECT_EQ(Lines("AMD's 3.1.9 test frame interpolation, the view 64x36, the picture 128x72 (D123)"), 1u);

    ASSERT_EQ(fake_state_->prepares.size(), 3u);
    ASSERT_EQ(fake_state_->generation_configurations.size(), 3u);
    ASSERT_EQ(fake_state_->generations.size(), 3u);
    const bool resets[] = {true, false, true};  // a new context; then the inputs' reset
    // The first frame has no earlier one to measure from and gets 16.7 ms; the others get the
    // clock's 10,000,000 ns as 10 ms.
    const float frame_ms[] = {16.7f, 10.0f, 10.0f};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& prepare = fake_state_->prepares[i];
        const auto& configure = fake_state_->generation_configurations[i];
        const auto& generation = fake_state_->generations[i];
        // The three calls of one frame carry the same id, counted from 1.
        EXPECT_EQ(prepare.frameID, i + 1);
        EXPECT_EQ(configure.frameID, i + 1);
        EXPECT_EQ(generation.frameID, i + 1);
        EXPECT_EQ(prepare.renderSize.width, 64u);
        EXPECT_EQ(prepare.renderSize.height, 36u);
        EXPECT_FLOAT_EQ(prepare.jitterOffset.x, 0.25f);
        EXPECT_FLOAT_EQ(prepare.jitterOffset.y, -0.125f);
        EXPECT_FLOAT_EQ(prepare.motionVectorScale.x, 1.0f);
        EXPECT_FLOAT_EQ(prepare.frameTimeDelta, frame_ms[i]);
        // Stays false even in frames 0 and 2: the reset travels in the generation's description
        // instead.
        EXPECT_FALSE(prepare.unused_reset);
        EXPECT_FLOAT_EQ(prepare.cameraNear, 0.5f);
        EXPECT_FLOAT_EQ(prepare.cameraFar, 800.0f);
        EXPECT_FLOAT_EQ(prepare.cameraFovAngleVertical, 0.75f);
        EXPECT_FLOAT_EQ(prepare.viewSpaceToMetersFactor, 1.0f);
        EXPECT_EQ(prepare.depth.description.format, 28u);
        EXPECT_EQ(prepare.depth.state, 4u);
        EXPECT_EQ(prepare.motionVectors.description.format, 18u);
        EXPECT_EQ(prepare.motionVectors.description.usage, 0u);

        EXPECT_EQ(configure.flags, 8u);
        // With no swap chain and no present callback, presenting stays with the caller and the
        // runtime only fills the output image.
        EXPECT_EQ(configure.swapChain, nullptr);
        EXPECT_EQ(configure.presentCallback, nullptr);
        EXPECT_TRUE(configure.frameGenerationEnabled);
        EXPECT_FALSE(configure.allowAsyncWorkloads);
        EXPECT_FALSE(configure.onlyPresentGenerated);
        EXPECT_EQ(configure.HUDLessColor.resource != nullptr, i == 1) << i;
        EXPECT_EQ(configure.generationRect.left, 8);
        EXPECT_EQ(configure.generationRect.height, 64);

        EXPECT_EQ(generation.reset, resets[i]) << i;
        EXPECT_EQ(generation.numGeneratedFrames, 1u);
        EXPECT_EQ(generation.backbufferTransferFunction, 0u);
        EXPECT_FLOAT_EQ(generation.minMaxLuminance[0], 0.0f);
        EXPECT_FLOAT_EQ(generation.minMaxLuminance[1], 1.0f);
        EXPECT_EQ(generation.generationRect.top, 4);
        EXPECT_EQ(generation.generationRect.width, 112);
        EXPECT_EQ(generation.presentColor.description.format, 10u);
        EXPECT_EQ(generation.outputs[0].state, 2u);
        EXPECT_EQ(generation.outputs[0].description.usage, 2u);
        EXPECT_EQ(generation.outputs[1].resource, nullptr);
    }
    EXPECT_EQ(fake_state_->generation_configurations[1].HUDLessColor.state, 4u);
    // Already the id of the next frame, after 1, 2 and 3.
    EXPECT_EQ(generation_->frame_id(), 4u);
}

TEST_F(FrameGenerationTest, TheGeneratedFrameHoldsTheRuntimesPicture) {
    ASSERT_TRUE(generation_->Load(&device()));
    // Spent on the reset, so that the next frame is one to present.
    RunFrame();
    ASSERT_TRUE(RunFrame());
    ASSERT_NE(generation_->generated_view(), nullptr);
    const gfx::TextureDesc& desc = generation_->generated_texture()->GetDesc();
    EXPECT_EQ(desc.Name, "DevuvoZAvezirod generated frame");
    EXPECT_EQ(desc.Format, gfx::TEX_FORMAT_RGBA8_UNORM);
    float rgba[4];
    // Frame 2 without a reset gives red 2 / 8 = 0.25, green 0.5, blue 0.25 and alpha 1.
    FakeFfxGeneratedColor(fake_state_->generations.back(), rgba);
    // Eight bits cannot hold 0.5: the nearest steps, 127/255 and 128/255, are both about 0.002
    // away, more than the 1e-3 passed below, so the plain floats would not do as the expectation.
    const Image expected = StoredAs(Image(128, 72, {rgba[0], rgba[1], rgba[2], rgba[3]}), gfx::TEX_FORMAT_RGBA8_UNORM);
    ExpectImagesNear(ReadImage(d(), *generation_->generated_texture()), expected, 1e-3f, "generated_frame");
}

TEST_F(FrameGenerationTest, SizesRecreateTheContextAndRefuseAMismatchedFrame) {
    ASSERT_TRUE(generation_->Load(&device()));
    RunFrame();
    EXPECT_TRUE(RunFrame());

    // The window grows: a new context in the prepare, and the next generation resets.
    frame_ = UploadImage(d(), Image(160, 90), gfx::TEX_FORMAT_RGBA8_UNORM);
    Prepare(160, 90);
    EXPECT_FALSE(Generate());
    generation_->CountPresented();
    EXPECT_EQ(fake_state_->generation_creations.size(), 2u);
    EXPECT_EQ(fake_state_->destroyed, 1u);
    EXPECT_TRUE(fake_state_->generations.back().reset);
    EXPECT_EQ(generation_->generated_texture()->GetDesc().Width, 160u);
    EXPECT_EQ(generation_->generated_texture()->GetDesc().Height, 90u);
    // The same size again, so the context and its history stay and the frame can be presented.
    Prepare(160, 90);
    EXPECT_TRUE(Generate());
    generation_->CountPresented();

    // A new render size makes a new context too.
    MakeInputs(80, 45);
    Prepare(160, 90);
    EXPECT_EQ(fake_state_->generation_creations.size(), 3u);
    EXPECT_EQ(fake_state_->generation_creations.back().maxRenderSize.width, 80u);
    // Closes this prepare, so the mismatch below starts from a new frame.
    generation_->CountPresented();

    // A frame image of another size than the context's picture is refused without a runtime call.
    const std::size_t generations = fake_state_->generations.size();
    const std::uint32_t without = generation_->frames_without;
    // The prepare matches the context; only the frame image swapped in afterwards differs, so the
    // refusal has to come from Generate.
    Prepare(160, 90);
    frame_ = UploadImage(d(), Image(128, 72), gfx::TEX_FORMAT_RGBA8_UNORM);
    EXPECT_FALSE(Generate());
    EXPECT_EQ(fake_state_->generations.size(), generations);
    // The refusal itself has to raise the count, as no CountPresented has run since.
    EXPECT_EQ(generation_->frames_without, without + 1);
}

TEST_F(FrameGenerationTest, FailuresAreLoggedWithinTheirLimits) {
    ASSERT_TRUE(generation_->Load(&device()));
    RunFrame();
    EXPECT_TRUE(RunFrame());

    // A failed generation: the next success resets and is not presented, the one after is.
    for (int round = 0; round < 2; ++round) {
        Prepare();
        // Set after the prepare, which would otherwise use the error up.
        fake_state_->dispatch_error = 5;
        EXPECT_FALSE(Generate());
        generation_->CountPresented();
        // The failure broke the chain of frames, so this one reaches the runtime with a reset and
        // is held back.
        EXPECT_FALSE(RunFrame());
        EXPECT_TRUE(fake_state_->generations.back().reset);
        EXPECT_TRUE(RunFrame());
    }
    // Both rounds failed with the same code, yet one line is logged.
    EXPECT_EQ(Lines("the dispatch failed (FidelityFX error 5)"), 1u);

    // A failed prepare: no generation this frame, and its line once.
    for (int round = 0; round < 2; ++round) {
        const std::size_t generations = fake_state_->generations.size();
        // Set before the whole frame, so the prepare takes it and Generate must stop without a
        // runtime call.
        fake_state_->dispatch_error = 6;
        EXPECT_FALSE(RunFrame());
        EXPECT_EQ(fake_state_->generations.size(), generations);
    }
    EXPECT_EQ(Lines("the prepare pass failed (FidelityFX error 6)"), 1u);

    // A runtime refusing every context: tried again each frame, but at most 32 lines.
    fake_state_->create_error = 7;
    // A new render size forces a new context; with the old size the live one would be kept and no
    // creation tried.
    MakeInputs(32, 18);
    const std::size_t creations = fake_state_->generation_creations.size();
    for (int frame = 0; frame < 40; ++frame) EXPECT_FALSE(RunFrame());
    // The runtime records an attempt before refusing it, so all 40 are counted, though 32 are
    // logged and the last 8 pass in silence.
    EXPECT_EQ(fake_state_->generation_creations.size(), creations + 40);
    const std::vector<std::string> lines =
        LinesWith(std::string(kPrefix) + "the context could not be created (FidelityFX error 7)");
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines.back(), std::string(kPrefix) + "the context could not be created (FidelityFX error 7) (not logged again)");
    EXPECT_EQ(lines.front().find("not logged again"), std::string::npos);
}

TEST_F(FrameGenerationTest, RuntimeMessagesAreLoggedUpToALimit) {
    // The runtime sends these while the context is being set up, so the count must be in place
    // before CreateContext.
    fake_state_->messages_per_create = 40;
    ASSERT_TRUE(generation_->Load(&device()));
    // Picture size first, then render size.
    ASSERT_TRUE(generation_->CreateContext(128, 72, 64, 36));
    const std::vector<std::string> lines = LinesWith(std::string(kPrefix) + "message ");
    ASSERT_EQ(lines.size(), 32u);
    // Each accented letter comes out as one question mark.
    EXPECT_EQ(lines[0], std::string(kPrefix) + "message 1 ?t?");
    // The last line allowed carries the notice; messages 33 to 40 are dropped.
    EXPECT_EQ(lines[31], std::string(kPrefix) + "message 32 ?t? (not logged again)");
    using devuvo_z_avezirod::framegen_testing::LookUpDeviceFunction;
    const VkDevice vk = device().GetVkDevice();
    EXPECT_EQ(LookUpDeviceFunction(vk, "vkCmdDispatchKHR"), LookUpDeviceFunction(vk, "vkCmdDispatch"));
    // Rules out that the comparison above held because both sides were null.
    EXPECT_NE(LookUpDeviceFunction(vk, "vkCmdDispatch"), nullptr);
}

// No runtime object outlives the device: the device's end passes the validation layer.
TEST_F(FrameGenerationTest, NothingOfTheRuntimeOutlivesTheDevice) {
    ASSERT_TRUE(generation_->Load(&device()));
    RunFrame();
    EXPECT_EQ(fake_state_->live_contexts, 1);
    generation_.reset();
    EXPECT_EQ(fake_state_->live_contexts, 0);
    // The fixture's own textures must go as well, or they would still hold device objects at its
    // end.
    inputs_ = {};
    frame_.reset();
    ExpectCleanDeviceEnd();
}

}  // namespace
}  // namespace postprocess_test
