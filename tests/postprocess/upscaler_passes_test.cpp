// The upscaler's own passes on lavapipe: motion vectors of a known depth image under the camera's
// motion against a CPU reprojection, the normalised depth copy, and the frames that reset the history.
#include <gtest/gtest.h>

#include <cmath>

#include "upscaler_fixture.h"
#include "upscaler_matrices.h"

namespace postprocess_test {
namespace {

using namespace upscaler_test;

// Drives the upscaler over 64x64 frames and compares what its passes wrote, and what the fake
// runtime was sent, with values computed on the CPU. A frame is normally one AdvanceJitter
// followed by one Apply, which takes a camera matrix, a depth range and optionally a vote matrix.
// Motion is measured between two such frames in a row, so the motion tests apply twice and read
// the textures after the second. The tests share the fixture's upscaler and projection, except the
// vote test, which builds its own upscaler.
class UpscalerPasses : public UpscalerTest {
protected:
    void SetUp() override {
        UpscalerTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure must
        // be checked here before the upscaler is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(InitializeFsr(96, 96, 1));  // 64x64 drawn
        // Planes at 0.5 and 200 put a stored depth of 0.9 at about z = 4.9, near enough for a
        // sideways step of a few tenths to shift pixels.
        Perspective(1.0, 1.0, 0.5, 200.0, projection_);
    }
    // Depth that varies across the picture, away from both planes.
    Image DepthImage() const {
        // The step along x is twice the step along y: pixel (2, 0) holds 0.9024 and (0, 2) holds
        // 0.9012, so swapped axes would show.
        Image depth(64, 64);
        for (std::uint32_t y = 0; y < 64; ++y) {
            for (std::uint32_t x = 0; x < 64; ++x) depth.pixels[y * 64 + x] = {0.9f + 0.0012f * (x + 0.5f * y), 0, 0, 1};
        }
        return depth;
    }
    // Pixel (x, y) without this frame's jitter taken back to the world and into the last frame.
    static void ReferenceMotion(const double now[16], const double last[16], const float jitter[2], float depth,
                                std::uint32_t x, std::uint32_t y, double motion[2]) {
        // The result leaves through motion because ASSERT_TRUE needs a function returning void.
        // The world point is not divided by its w: that scale passes through the second matrix and
        // cancels in the division by clip[3].
        double inverse[16];
        ASSERT_TRUE(devuvo_z_avezirod::InvertGaussJordan(now, inverse));
        const double u = (x + 0.5 - jitter[0]) / 64.0, v = (y + 0.5 - jitter[1]) / 64.0;
        // Rows count downwards while clip y points up, hence 1 - 2v here and the opposite flip in
        // motion[1].
        const double ndc[4] = {u * 2 - 1, 1 - v * 2, depth, 1};
        double world[4], clip[4];
        Transform(ndc, inverse, world);
        Transform(world, last, clip);
        // Motion is the last position minus the current one, in pixels: a clip-space shift of +0.1
        // in x gives 0.1 x 0.5 x 64 = 3.2.
        motion[0] = (clip[0] / clip[3] * 0.5 + 0.5 - u) * 64.0;
        motion[1] = (0.5 - clip[1] / clip[3] * 0.5 - v) * 64.0;
    }
    double projection_[16];
};

TEST_F(UpscalerPasses, MotionVectorsFollowTheCamera) {
    struct Case {
        const char* name;
        double angle, tx, tz;
        gfx::TEXTURE_FORMAT depth_format;
    };
    const Case cases[] = {{"translation", 0.0, 0.4, 0.3, gfx::TEX_FORMAT_D32_FLOAT},
                          {"rotation", 0.03, 0.0, 0.0, gfx::TEX_FORMAT_D32_FLOAT},
                          {"both, D24S8", -0.02, -0.3, 0.5, gfx::TEX_FORMAT_D24_UNORM_S8_UINT}};
    const Image depth = DepthImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double view_last[16], view_now[16], last[16], now[16];
        RigidView(0.0, 0, 0, 0, view_last);
        RigidView(c.angle, c.tx, 0, c.tz, view_now);
        Multiply(view_last, projection_, last);
        Multiply(view_now, projection_, now);
        float last_f[16], now_f[16];
        ToFloat(last, last_f);
        ToFloat(now, now_f);
        // The reference uses the matrices after rounding to float, the same values Apply receives,
        // so that rounding does not count as an error.
        double now_rounded[16], last_rounded[16];
        for (int i = 0; i < 16; ++i) now_rounded[i] = now_f[i], last_rounded[i] = last_f[i];

        const Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA16_FLOAT, gfx::TEX_FORMAT_RGBA16_FLOAT, c.depth_format, &depth);
        // The first Apply supplies the last camera and the second is measured. The jitter has to
        // advance between them, because a second Apply in the same frame resets the history.
        upscaler_->AdvanceJitter();
        ASSERT_TRUE(Apply(f, last_f));
        upscaler_->AdvanceJitter();
        ASSERT_TRUE(Apply(f, now_f));
        ASSERT_FALSE(fake_state_->dispatches.back().reset);

        // The reference starts from depth as the case's format keeps it, so D24S8 quantisation is
        // not taken for a motion error.
        const Image stored = StoredAs(depth, c.depth_format);
        const Image motion = ReadImage(d(), *upscaler_->motion_vectors());
        double largest = 0;
        int wrong = 0;
        for (std::uint32_t y = 0; y < 64; ++y) {
            for (std::uint32_t x = 0; x < 64; ++x) {
                double expected[2];
                // The jitter still belongs to the second frame here, as nothing advances it after
                // that Apply.
                ReferenceMotion(now_rounded, last_rounded, upscaler_->jitter, stored.pixels[y * 64 + x].r, x, y,
                                expected);
                const Rgba& got = motion.pixels[y * 64 + x];
                for (int i = 0; i < 2; ++i) {
                    largest = std::max(largest, std::fabs(expected[i]));
                    // The allowance grows with the motion: 0.01 pixel at rest, 0.03 at 10 pixels.
                    // Only the first three misses are printed, but all are counted.
                    if (std::fabs(got[i] - expected[i]) > 0.01 + 2e-3 * std::fabs(expected[i])) {
                        if (++wrong <= 3) ADD_FAILURE() << x << "," << y << "[" << i << "]: " << got[i] << " vs " << expected[i];
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        // A reference close to zero would also match an empty motion texture. The 0.03 turn alone
        // moves the picture's centre by about tan(0.03) / tan(0.5) x 32 = 1.8 pixels.
        EXPECT_GT(largest, 0.5);  // the camera moved visibly
    }
}

TEST_F(UpscalerPasses, DepthCopyIsNormalised) {
    struct Case {
        float near_depth, far_depth;
        float a, b;  // copy = a + b x stored
    };
    // The copy is (stored - near) / (far - near), so a stored 0.95 becomes 0.05 with the range
    // reversed. Equal ends would divide by zero; there the copy is expected to be stored - near,
    // 0.45 for the same pixel.
    const Case cases[] = {{0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f, -1.0f}, {0.5f, 0.5f, -0.5f, 1.0f}};
    const Image depth = DepthImage();
    for (const Case& c : cases) {
        const Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_D32_FLOAT,
                                  &depth);
        upscaler_->AdvanceJitter();
        ASSERT_TRUE(Apply(f, kIdentity, c.near_depth, c.far_depth));
        Image expected(64, 64);
        for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
            expected.pixels[i] = {c.a + c.b * depth.pixels[i].r, 0, 0, 1};
        }
        ExpectImagesNear(ReadImage(d(), *upscaler_->upscaler_depth()), expected, 1e-5f, "depth_copy");
    }
}

TEST_F(UpscalerPasses, WhenTheHistoryIsDropped) {
    const Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_RGBA8_UNORM);
    int motion_calls = 0;
    const Upscaler::ObjectMotion motion = [&](gfx::TextureView* target) {
        ++motion_calls;
        EXPECT_EQ(target->GetTexture(), upscaler_->motion_vectors());
    };
    double view[16], camera[16];
    RigidView(0.1, 1, 2, 3, view);
    Multiply(view, projection_, camera);
    float camera_f[16];
    ToFloat(camera, camera_f);
    // An all-zero matrix has no inverse, so without a vote there is nothing to reproject with.
    const float singular[16] = {};

    struct Step {
        const char* what;
        bool advance;
        const float* matrix;
        bool reset;
    } steps[] = {
        {"first after Initialize", false, camera_f, true},
        {"next frame", true, camera_f, false},
        {"again in the same frame", false, camera_f, true},
        {"next frame again", true, camera_f, false},
        {"singular, no vote", true, singular, true},
        {"after a frame without an upscale", true, camera_f, true},
    };
    int expected_calls = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.advance) upscaler_->AdvanceJitter();
        // The second advance lets a whole frame pass with no Apply, which leaves the history one
        // frame too old.
        if (std::string(step.what) == "after a frame without an upscale") upscaler_->AdvanceJitter();
        ASSERT_TRUE(Apply(f, step.matrix, 0.0f, 1.0f, motion));
        EXPECT_EQ(fake_state_->dispatches.back().reset, step.reset);
        // Object motion is drawn only on frames that keep their history, so the callback count
        // stands still on a reset.
        if (!step.reset) ++expected_calls;
        EXPECT_EQ(motion_calls, expected_calls);
        EXPECT_EQ(upscaler_->view_difference, -1.0);
    }
    // The camera the runtime was given comes from the view hook's matrix.
    EXPECT_NEAR(fake_state_->dispatches[1].cameraNear, 0.5f, 1e-4);
    // Far gets a looser tolerance than near: it depends on how much 200 / 199.5 = 1.0025 exceeds
    // 1, where float rounding weighs more.
    EXPECT_NEAR(fake_state_->dispatches[1].cameraFar, 200.0f, 0.1);
    EXPECT_NEAR(fake_state_->dispatches[1].cameraFovAngleVertical, 1.0f, 1e-5);
    // Frames that reset the history still count as applied, one for each step.
    EXPECT_EQ(upscaler_->applied_count, 6u);
    // Frame generation was not asked for: nothing is kept for it.
    EXPECT_FALSE(upscaler_->frame_generation_inputs.depth);
}

TEST_F(UpscalerPasses, WithoutTheViewHooksMatrixTheVoteMovesTheCamera) {
    upscaler_ = std::make_unique<Upscaler>();
    upscaler_->frame_generation_requested = true;
    ASSERT_TRUE(InitializeFsr(96, 96, 1));
    const Image depth = DepthImage();
    const Frame f = MakeFrame(gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_D32_FLOAT, &depth);
    // A vote that moves every point a twentieth of the width to the right (column-vector layout).
    double vote[16] = {1, 0, 0, 0.05, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The zero matrix stands for a missing camera, which leaves the vote as the only source of
    // motion.
    const float zero[16] = {};
    ASSERT_TRUE(Apply(f, zero, 0.0f, 1.0f, {}, vote));
    upscaler_->AdvanceJitter();
    ASSERT_TRUE(Apply(f, zero, 0.0f, 1.0f, {}, vote));
    const auto& sent = fake_state_->dispatches.back();
    EXPECT_FALSE(sent.reset);
    EXPECT_EQ(upscaler_->view_difference, -1.0);
    // These differ from the 0.5 and 200 of projection_, which this test never passes: they are the
    // values sent when no camera is known.
    EXPECT_FLOAT_EQ(sent.cameraNear, 0.1f);
    EXPECT_FLOAT_EQ(sent.cameraFar, 1000.0f);
    EXPECT_FLOAT_EQ(sent.cameraFovAngleVertical, 1.0f);
    const Image motion = ReadImage(d(), *upscaler_->motion_vectors());
    // Clip space is two units wide, so 0.05 is 0.05 x 0.5 x 64 = 1.6 pixels at every depth.
    Image expected(64, 64, {0.05f * 0.5f * 64.0f, 0.0f, 0.0f, 1.0f});
    Image got(64, 64);
    for (std::size_t i = 0; i < got.pixels.size(); ++i) got.pixels[i] = {motion.pixels[i].r, motion.pixels[i].g, 0, 1};
    ExpectImagesNear(got, expected, 2e-3f, "vote_motion");
    // Kept for frame generation: this frame's textures and camera.
    const auto& kept = upscaler_->frame_generation_inputs;
    // Frame generation must get the very textures this Apply wrote, so the pointers are compared
    // and not the contents.
    EXPECT_EQ(kept.depth.get(), upscaler_->upscaler_depth());
    EXPECT_EQ(kept.motion_vectors.get(), upscaler_->motion_vectors());
    EXPECT_EQ(kept.jitter[0], upscaler_->jitter[0]);
    EXPECT_FALSE(kept.reset);
    EXPECT_EQ(kept.near_plane, 0.1f);
}

}  // namespace
}  // namespace postprocess_test
