#pragma once
// The fixture of the post-processing tests: a lavapipe device under the validation layer, which fails
// the test on any validation or layer error, and the renderer's "core" log lines since the start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gfx_test_device.h"
#include "gpu_image.h"
#include "image_compare.h"
#include "tests/xenos/support/log_capture.h"

namespace postprocess_test {

class GpuImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        gfx::test::MessageLog::Get().Clear();
        d_ = gfx::test::MakeDevice();
        ASSERT_TRUE(d_ && *d_) << gfx::test::MessageLog::Get().All();
    }
    void TearDown() override {
        if (d_ && expect_clean_) EXPECT_CLEAN(*d_);
    }

    gfx::test::TestDevice& d() { return *d_; }
    gfx::RenderDevice& device() { return *d_->device; }
    gfx::DeviceContext& context() { return *d_->context; }
    std::vector<std::string> CoreLines() const { return log_.Lines("core"); }
    // For tests that cause a layer error on purpose and check it themselves.
    void ExpectLayerErrors() { expect_clean_ = false; }

    // A texture to draw into, cleared to `fill`.
    gfx::Ref<gfx::Texture> Target(gfx::TEXTURE_FORMAT format, std::uint32_t width, std::uint32_t height,
                                  Rgba fill = {}) {
        gfx::Ref<gfx::Texture> texture = UploadImage(d(), Image(width, height, fill), format);
        return texture;
    }

private:
    std::unique_ptr<gfx::test::TestDevice> d_;
    xenos_test::LogCapture log_;
    bool expect_clean_ = true;
};

}  // namespace postprocess_test
