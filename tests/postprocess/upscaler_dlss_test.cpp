// The DLSS path of the upscaler with a super-resolution factory of the test's own on lavapipe: the
// variant chosen, the render sizes and phases, the fallbacks to DLAA and to "not available", and what
// the upscaler is made with and given each frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "upscaler_fixture.h"

namespace postprocess_test {
namespace {

// Stands in for the upscaler the factory hands out. It draws nothing and keeps a copy of the
// attributes of each Execute, in call order, for the test to inspect afterwards.
class FakeDlss : public gfx::SuperResolution {
public:
    explicit FakeDlss(const gfx::SuperResolutionDesc& desc) : desc_(desc) {}
    const gfx::SuperResolutionDesc& GetDesc() const override { return desc_; }
    void Execute(const gfx::ExecuteSuperResolutionAttribs& attribs) override { executed.push_back(attribs); }
    std::vector<gfx::ExecuteSuperResolutionAttribs> executed;

private:
    gfx::SuperResolutionDesc desc_;
};

class FakeFactory : public gfx::SuperResolutionFactory {
public:
    // Works in two steps: with no array it reports how many variants there are, and with one it
    // fills at most `count` entries and writes back how many it filled.
    void EnumerateVariants(std::uint32_t& count, gfx::SuperResolutionInfo* infos) override {
        if (!infos) {
            count = static_cast<std::uint32_t>(variants.size());
            return;
        }
        count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(variants.size()));
        for (std::uint32_t i = 0; i < count; ++i) infos[i] = variants[i];
    }
    // Records the variant asked about, then answers with the output size times the scale of the
    // quality mode. A mode that is out of range or switched off in has_size leaves the settings at
    // their defaults, which the upscaler logs as 0x0.
    void GetSourceSettings(const gfx::SuperResolutionSourceSettingsAttribs& attribs,
                           gfx::SuperResolutionSourceSettings& settings) override {
        queried_variants.push_back(attribs.VariantId);
        settings = {};
        if (attribs.QualityMode > 4 || !has_size[attribs.QualityMode]) return;
        constexpr double kScale[] = {1.0, 2.0 / 3.0, 0.58, 0.5, 1.0 / 3.0};
        // The cast truncates: balanced mode turns 1920x1080 into 1113x626, from 1113.6 and 626.4.
        settings.OptimalInputWidth = static_cast<std::uint32_t>(attribs.OutputWidth * kScale[attribs.QualityMode]);
        settings.OptimalInputHeight = static_cast<std::uint32_t>(attribs.OutputHeight * kScale[attribs.QualityMode]);
    }
    gfx::Ref<gfx::SuperResolution> CreateSuperResolution(const gfx::SuperResolutionDesc& desc) override {
        // The request is recorded before a refusal, so a test can count failed attempts as well.
        created.push_back(desc);
        if (refuse) return {};
        // The second reference lets the test read the recorded runs while the upscaler holds its
        // own.
        last = gfx::Ref<FakeDlss>(new FakeDlss(desc));
        return last;
    }

    static gfx::SuperResolutionInfo Variant(const char* name, std::uint8_t id, gfx::SUPER_RESOLUTION_TYPE type,
                                            std::uint32_t caps) {
        gfx::SuperResolutionInfo info;
        std::strncpy(info.Name, name, sizeof info.Name - 1);
        // Every byte of the id is the same, so checking id[0] is enough to tell the variants
        // apart.
        info.VariantId.fill(id);
        info.Type = type;
        info.CapFlags = caps;
        return info;
    }

    std::vector<gfx::SuperResolutionInfo> variants;
    // Indexed by quality mode, from 0 for DLAA to 4 for ultra performance.
    bool has_size[5] = {true, true, true, true, true};
    bool refuse = false;
    std::vector<gfx::SuperResolutionVariantId> queried_variants;
    std::vector<gfx::SuperResolutionDesc> created;
    gfx::Ref<FakeDlss> last;
};

class UpscalerDlss : public UpscalerTest {
protected:
    void SetUp() override {
        UpscalerTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the code below could use a device that was never made.
        if (HasFatalFailure()) return;
        factory_ = gfx::Ref<FakeFactory>(new FakeFactory);
        // Two entries are decoys: FSR has the wrong name, and the last one has a DLSS name but is
        // spatial. Of the two that remain, the later one, id 3, is the expected choice. The
        // capability value 1 is what lets DLAA start; with 0 it does not.
        factory_->variants = {
            FakeFactory::Variant("FSR", 1, gfx::SUPER_RESOLUTION_TYPE_TEMPORAL, 1),
            FakeFactory::Variant("NVIDIA DLSS", 2, gfx::SUPER_RESOLUTION_TYPE_TEMPORAL, 1),
            FakeFactory::Variant("DLSS 3", 3, gfx::SUPER_RESOLUTION_TYPE_TEMPORAL, 1),
            FakeFactory::Variant("DLSS sharpen", 4, gfx::SUPER_RESOLUTION_TYPE_SPATIAL, 1),
        };
        device().SetSuperResolutionFactoryForTesting(factory_);
    }
    void TearDown() override {
        // The upscaler goes first, while the device and the factory it was made from still exist.
        // The base TearDown comes last because it checks the log for errors.
        upscaler_.reset();
        // factory_ is still null when SetUp stopped early, and then there may be no device to
        // reset.
        if (factory_) device().SetSuperResolutionFactoryForTesting({});
        factory_ = {};
        UpscalerTest::TearDown();
    }
    bool InitializeDlss(std::uint32_t width, std::uint32_t height, std::uint32_t quality) {
        // Each call starts with a new Upscaler, so nothing carries over from an earlier
        // initialization in the same test.
        upscaler_ = std::make_unique<Upscaler>();
        return upscaler_->Initialize(&device(), width, height, quality, Upscaler::kDlss);
    }
    gfx::Ref<FakeFactory> factory_;
};

TEST_F(UpscalerDlss, WithoutAFactoryItIsNotAvailable) {
    // Takes back the factory that SetUp installed.
    device().SetSuperResolutionFactoryForTesting({});
    EXPECT_FALSE(InitializeDlss(1920, 1080, 1));
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] DLSS: the graphics layer's super resolution factory could not be created")
                  .size(),
              1u);
}

TEST_F(UpscalerDlss, TheLastTemporalDlssVariantIsChosen) {
    ASSERT_TRUE(InitializeDlss(1920, 1080, 4));
    ASSERT_FALSE(factory_->queried_variants.empty());
    // Size queries must go to the chosen variant alone, never to one that was passed over.
    for (const auto& id : factory_->queried_variants) EXPECT_EQ(id[0], 3);
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] DLSS available (DLSS 3, native resolution (DLAA)); for a 1920x1080 "
                        "output: quality 1280x720, balanced 1113x626, performance 960x540, ultra performance 640x360")
                  .size(),
              1u);

    // Each entry misses the choice by one property: the wrong name, the wrong type, and the wrong
    // name again. All three are counted in the log line as other upscalers.
    factory_->variants = {FakeFactory::Variant("FSR", 1, gfx::SUPER_RESOLUTION_TYPE_TEMPORAL, 0),
                          FakeFactory::Variant("DLSS", 2, gfx::SUPER_RESOLUTION_TYPE_SPATIAL, 0),
                          FakeFactory::Variant("XeSS", 3, gfx::SUPER_RESOLUTION_TYPE_TEMPORAL, 0)};
    EXPECT_FALSE(InitializeDlss(1920, 1080, 1));
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] DLSS: not available on this GPU or driver (3 other upscalers)").size(), 1u);
}

TEST_F(UpscalerDlss, RenderSizesAndPhases) {
    struct Case {
        std::uint32_t quality, width, height, phases;
    };
    // The counts agree with 8 * (output / render)^2 held to at least 64. Quality gives 8 * 2.25 =
    // 18 and performance 8 * 4 = 32, both raised to 64, while ultra performance gives 8 * 9 = 72.
    const Case cases[] = {{0, 1920, 1080, 64}, {1, 1280, 720, 64}, {3, 960, 540, 64}, {4, 640, 360, 72}};
    for (const Case& c : cases) {
        ASSERT_TRUE(InitializeDlss(1920, 1080, c.quality)) << c.quality;
        EXPECT_EQ(upscaler_->render_width, c.width);
        EXPECT_EQ(upscaler_->render_height, c.height);
        EXPECT_EQ(upscaler_->jitter_phase_count(), c.phases);
        EXPECT_EQ(upscaler_->quality, c.quality);
    }
}

TEST_F(UpscalerDlss, AModeWithoutAnInputSizeFallsBackToDlaa) {
    // Only mode 1 loses its size; mode 0, the fallback, keeps its own.
    factory_->has_size[1] = false;
    ASSERT_TRUE(InitializeDlss(1920, 1080, 1));
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] DLSS: no input resolution for DLSS Quality; DLAA instead").size(), 1u);
    // The public quality changes with the fallback, so callers see the mode that really runs and
    // not the one they asked for.
    EXPECT_EQ(upscaler_->quality, 0u);
    EXPECT_STREQ(upscaler_->Name(), "DLAA");
    EXPECT_EQ(upscaler_->render_width, 1920u);
    EXPECT_EQ(LinesWith("output: quality 0x0, balanced 1113x626").size(), 1u);  // every mode still listed

    // Without DLAA neither the fallback nor DLAA itself starts.
    for (auto& variant : factory_->variants) variant.CapFlags = 0;
    // Mode 1 still has no size, so this call tries the fallback while the next asks for DLAA
    // directly.
    EXPECT_FALSE(InitializeDlss(1920, 1080, 1));
    EXPECT_FALSE(InitializeDlss(1920, 1080, 0));
    // Both failed calls log the variant, now without the DLAA remark. The line of the first,
    // successful call has that remark and so does not match.
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] DLSS available (DLSS 3); for a 1920x1080 output").size(), 2u);
}

TEST_F(UpscalerDlss, WhatTheUpscalerIsMadeWithAndGiven) {
    // InitializeDlss would replace the object and lose the flag, so the test makes and initializes
    // the upscaler itself.
    upscaler_ = std::make_unique<Upscaler>();
    upscaler_->frame_generation_requested = true;
    ASSERT_TRUE(upscaler_->Initialize(&device(), 96, 96, 3, Upscaler::kDlss));  // 48x48 drawn
    const Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA16_FLOAT, gfx::TEX_FORMAT_RGBA8_UNORM);
    ASSERT_TRUE(Apply(f, kIdentity, 1.0f, 0.0f));  // inverted depth
    // Moves to the next jitter between the two frames, so the last check on JitterX concerns the
    // second frame's own offset.
    upscaler_->AdvanceJitter();
    ASSERT_TRUE(Apply(f, kIdentity, 0.0f, 1.0f));

    // Two frames lead to one creation: the upscaler is made once and then reused.
    ASSERT_EQ(factory_->created.size(), 1u);
    const gfx::SuperResolutionDesc& made = factory_->created[0];
    EXPECT_STREQ(made.Name, "DevuvoZAvezirod DLSS");
    EXPECT_EQ(made.VariantId[0], 3);
    EXPECT_EQ(made.InputWidth, 48u);
    EXPECT_EQ(made.OutputHeight, 96u);
    EXPECT_EQ(made.ColorFormat, gfx::TEX_FORMAT_RGBA16_FLOAT);
    EXPECT_EQ(made.OutputFormat, gfx::TEX_FORMAT_RGBA8_UNORM);
    EXPECT_EQ(made.DepthFormat, gfx::TEX_FORMAT_D32_FLOAT);
    EXPECT_EQ(made.MotionFormat, gfx::TEX_FORMAT_RG16_FLOAT);
    EXPECT_EQ(made.ReactiveMaskFormat, gfx::TEX_FORMAT_UNKNOWN);
    // Automatic exposure goes together with the null exposure texture checked for each run below.
    EXPECT_EQ(made.Flags, gfx::SUPER_RESOLUTION_FLAG_AUTO_EXPOSURE);
    EXPECT_EQ(made.QualityMode, 3);
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] DLSS Performance: 48x48 to 96x96, color TEX_FORMAT_RGBA16_FLOAT, depth "
                        "TEX_FORMAT_D32_FLOAT")
                  .size(),
              1u);

    const auto& runs = factory_->last->executed;
    ASSERT_EQ(runs.size(), 2u);
    // Expected CameraNear and CameraFar of each run. The first run had inverted depth and the
    // second had not; CameraFar is 0 in both.
    const float camera[][2] = {{1.0f, 0.0f}, {0.0f, 0.0f}};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& run = runs[i];
        EXPECT_EQ(run.pContext, &context());
        EXPECT_EQ(run.pColorTextureSRV, f.color->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
        EXPECT_EQ(run.pDepthTextureSRV, f.depth->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
        EXPECT_EQ(run.pMotionVectorsSRV->GetTexture(), upscaler_->motion_vectors());
        ASSERT_NE(run.pOutputTextureView, nullptr);
        EXPECT_EQ(run.pOutputTextureView->GetDesc().ViewType, gfx::TEXTURE_VIEW_UNORDERED_ACCESS);
        EXPECT_EQ(run.pExposureTextureSRV, nullptr);
        EXPECT_EQ(run.StateTransitionMode, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        EXPECT_EQ(run.CameraNear, camera[i][0]);
        EXPECT_EQ(run.CameraFar, camera[i][1]);
        // The first frame has no history to build on; the second must keep it.
        EXPECT_EQ(run.ResetHistory, i == 0);
        EXPECT_EQ(run.Sharpness, 0.0f);
        EXPECT_EQ(run.PreExposure, 1.0f);
        EXPECT_EQ(run.TimeDeltaInSeconds, 0.0f);
    }
    // Nothing has advanced the jitter since the second Apply, so the upscaler still holds the
    // value that run was given.
    EXPECT_EQ(runs[1].JitterX, upscaler_->jitter[0]);
    // With frame generation requested, its depth input is the upscaler's own copy and not the
    // frame's depth texture.
    EXPECT_EQ(upscaler_->frame_generation_inputs.depth.get(), upscaler_->upscaler_depth());
    EXPECT_STREQ(upscaler_->upscaler_depth()->GetDesc().Name.c_str(), "DevuvoZAvezirod depth copy");
}

TEST_F(UpscalerDlss, AnUpscalerThatCannotBeMadeEndsUpscaling) {
    factory_->refuse = true;
    // Initialization succeeds despite the refusal, because the upscaler is only created at the
    // first Apply.
    ASSERT_TRUE(InitializeDlss(96, 96, 3));
    const Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_RGBA8_UNORM);
    EXPECT_FALSE(Apply(f, kIdentity));
    upscaler_->AdvanceJitter();
    EXPECT_FALSE(Apply(f, kIdentity));
    // The second Apply fails without a new attempt: the failure is remembered, so neither the
    // creation nor the log line repeats per frame.
    EXPECT_EQ(factory_->created.size(), 1u);
    EXPECT_EQ(LinesWith("[devuvo_z_avezirod] DLSS Performance: could not be set up; the scene is not antialiased")
                  .size(),
              1u);
    EXPECT_TRUE(upscaler_->failed());
}

}  // namespace
}  // namespace postprocess_test
