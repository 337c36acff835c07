/*
 * Gives each blit test a Blitter initialised on the test device, together with short ways to name
 * the views and full-size rectangles that its calls take. SourcePoint repeats on the CPU the
 * mapping from target pixels to source texels, from which tests work out the expected image. Tests
 * share no Blitter, so the pipeline count starts afresh in each.
 */
#pragma once
// A Blitter on the test device, and the views and rectangles its tests pass.
#include "blit.h"
#include "gpu_image_test.h"

namespace postprocess_test {

using devuvo_z_avezirod::BlitMode;
using devuvo_z_avezirod::BlitOptions;
using devuvo_z_avezirod::BlitSourceRect;
using devuvo_z_avezirod::BlitTargetRect;

class BlitTest : public GpuImageTest {
protected:
    void SetUp() override {
        GpuImageTest::SetUp();
        // A failed ASSERT in the base only leaves the base's own function. Without this check
        // Initialize would go on with a device that may not exist.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(blitter_.Initialize(&device())) << gfx::test::MessageLog::Get().All();
    }
    void TearDown() override {
        // Objects made on the device are released before the base tears down what they were made
        // from.
        blitter_.Reset();
        GpuImageTest::TearDown();
    }

    static gfx::TextureView* Srv(gfx::Texture& t) { return t.GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE); }
    static gfx::TextureView* Rtv(gfx::Texture& t) { return t.GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET); }
    static gfx::TextureView* Dsv(gfx::Texture& t) { return t.GetDefaultView(gfx::TEXTURE_VIEW_DEPTH_STENCIL); }
    static BlitSourceRect Whole(const Image& image) {
        return {0, 0, static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height)};
    }
    static BlitTargetRect WholeTarget(const Image& image) {
        return {0, 0, image.width, image.height};
    }
    // The centre of target pixel (x, y) of `target` in the source rectangle, in source texels.
    static void SourcePoint(const BlitSourceRect& source,
                            const BlitTargetRect& target, std::uint32_t x, std::uint32_t y,
                            float* sx, float* sy) {
        *sx = source.x + (x - target.x + 0.5f) / target.width * source.width;
        *sy = source.y + (y - target.y + 0.5f) / target.height * source.height;
    }

    devuvo_z_avezirod::Blitter blitter_;
};

}  // namespace postprocess_test
