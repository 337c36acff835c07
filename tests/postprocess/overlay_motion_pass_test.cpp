// The 2D layer's motion pass on lavapipe: its triangles carry their motion into the motion vectors
// and depth 0 into the depth, the layer's y-down coordinates land the right way up, the profile's
// callback moves what is drawn, and a pass that cannot be set up draws nothing while frames go on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu_image_test.h"
#include "image_compare.h"
#include "overlay_motion.h"

namespace postprocess_test {
namespace {

using devuvo_z_avezirod::OverlayDraw;
using devuvo_z_avezirod::OverlayMotion;

// A 128 x 72 layer drawn into 192 x 108 targets: 1.5 target pixels a layer unit.
constexpr std::uint32_t kLayerWidth = 128, kLayerHeight = 72, kWidth = 192, kHeight = 108;
constexpr Rgba kUpscalerMotion{0.25f, -0.5f, 0, 1};
constexpr Rgba kSceneDepth{0.5f, 0, 0, 1};

std::vector<float> Quad(float x, float y, float size) {
    return {x, y, x + size, y, x + size, y + size, x, y + size};
}

// `image` with the target pixels of the layer square (x, y, size) set to `value`.
Image WithSquare(Image image, float x, float y, float size, Rgba value) {
    for (auto ty = static_cast<std::uint32_t>(y * 1.5f); ty < static_cast<std::uint32_t>((y + size) * 1.5f); ++ty) {
        for (auto tx = static_cast<std::uint32_t>(x * 1.5f); tx < static_cast<std::uint32_t>((x + size) * 1.5f); ++tx) {
            image.at(tx, ty) = value;
        }
    }
    return image;
}

class OverlayMotionPass : public GpuImageTest {
protected:
    void SetUp() override {
        GpuImageTest::SetUp();
        if (HasFatalFailure()) return;
        NewTargets();
    }
    // The upscaler's motion vectors and depth of a new frame.
    void NewTargets() {
        motion_ = UploadImage(d(), Image(kWidth, kHeight, kUpscalerMotion), gfx::TEX_FORMAT_RG16_FLOAT);
        depth_ = UploadImage(d(), Image(kWidth, kHeight, kSceneDepth), gfx::TEX_FORMAT_R32_FLOAT);
    }
    void TearDown() override {
        devuvo_z_avezirod::overlay_motion_testing::FailPipeline(false);
        GpuImageTest::TearDown();
    }
    bool Draw(devuvo_z_avezirod::OverlayMotionCallback callback = nullptr) {
        return overlay_.Draw(&device(), &context(), motion_.get(), depth_.get(), kLayerWidth, kLayerHeight, callback);
    }
    void Add(const std::vector<float>& positions) {
        overlay_.AddDraw(3, 0, OverlayMotion::kQuadList, positions.data(), static_cast<std::uint32_t>(positions.size() / 2));
    }
    void ExpectTargets(const Image& motion, const Image& depth, const char* label) {
        ExpectImagesNear(ReadImage(d(), *motion_), StoredAs(motion, gfx::TEX_FORMAT_RG16_FLOAT), 1e-3f,
                         std::string(label) + "_motion");
        ExpectImagesNear(ReadImage(d(), *depth_), StoredAs(depth, gfx::TEX_FORMAT_R32_FLOAT), 1e-6f,
                         std::string(label) + "_depth");
    }

    OverlayMotion overlay_;
    gfx::Ref<gfx::Texture> motion_, depth_;
};

TEST_F(OverlayMotionPass, AMovedElementCarriesItsMotionAndTheNearPlane) {
    Add(Quad(40, 20, 20));
    Add(Quad(0, 0, 10));  // at the layer's top-left corner, not moving
    EXPECT_TRUE(Draw());
    NewTargets();
    Add(Quad(50, 20, 20));  // 10 units to the right: 15 pixels back to where it was
    Add(Quad(0, 0, 10));
    EXPECT_TRUE(Draw());
    EXPECT_EQ(overlay_.matched_count, 2u);
    Image motion = WithSquare(Image(kWidth, kHeight, kUpscalerMotion), 50, 20, 20, {-15, 0, 0, 1});
    motion = WithSquare(motion, 0, 0, 10, {0, 0, 0, 1});
    Image depth = WithSquare(Image(kWidth, kHeight, kSceneDepth), 50, 20, 20, {0, 0, 0, 1});
    depth = WithSquare(depth, 0, 0, 10, {0, 0, 0, 1});
    ExpectTargets(motion, depth, "overlay_moved");
}

TEST_F(OverlayMotionPass, TheCallbackMovesWhatIsDrawn) {
    Add(Quad(40, 20, 20));
    EXPECT_TRUE(Draw());
    Add(Quad(40, 20, 20));
    auto shift = [](const OverlayDraw* draws, std::uint32_t count) {
        ASSERT_EQ(count, 1u);
        for (std::uint32_t v = 0; v < draws[0].vertex_count; ++v) draws[0].positions[2 * v] += 20;
    };
    NewTargets();
    EXPECT_TRUE(Draw(shift));
    ExpectTargets(WithSquare(Image(kWidth, kHeight, kUpscalerMotion), 60, 20, 20, {-30, 0, 0, 1}),
                  WithSquare(Image(kWidth, kHeight, kSceneDepth), 60, 20, 20, {0, 0, 0, 1}), "overlay_callback");
}

TEST_F(OverlayMotionPass, APassThatCannotBeSetUpDrawsNothingWhileFramesGoOn) {
    devuvo_z_avezirod::overlay_motion_testing::FailPipeline(true);
    for (int frame = 0; frame < 3; ++frame) {
        Add(Quad(40 + 5.0f * frame, 20, 20));
        EXPECT_FALSE(Draw());
    }
    devuvo_z_avezirod::overlay_motion_testing::FailPipeline(false);
    Add(Quad(55, 20, 20));
    EXPECT_FALSE(Draw());  // never again this run
    EXPECT_EQ(overlay_.draw_count, 4u);
    EXPECT_EQ(overlay_.matched_count, 3u);  // recording and matching went on
    std::size_t lines = 0;
    for (const std::string& line : CoreLines()) {
        lines += line.find("[devuvo_z_avezirod] frame generation: the 2D layer's motion pass could not be set up "
                           "(D124)") != std::string::npos;
    }
    EXPECT_EQ(lines, 1u);
    ExpectTargets(Image(kWidth, kHeight, kUpscalerMotion), Image(kWidth, kHeight, kSceneDepth), "overlay_failed");
}

TEST_F(OverlayMotionPass, NothingIsDrawnWithoutTargetsSizeOrDraws) {
    EXPECT_FALSE(Draw());  // no draws
    Add(Quad(40, 20, 20));
    EXPECT_FALSE(overlay_.Draw(&device(), &context(), motion_.get(), nullptr, kLayerWidth, kLayerHeight, nullptr));
    Add(Quad(40, 20, 20));
    EXPECT_FALSE(overlay_.Draw(&device(), &context(), motion_.get(), depth_.get(), 0, kLayerHeight, nullptr));
    EXPECT_EQ(overlay_.matched_count, 1u);
    ExpectTargets(Image(kWidth, kHeight, kUpscalerMotion), Image(kWidth, kHeight, kSceneDepth), "overlay_skipped");
}

}  // namespace
}  // namespace postprocess_test
