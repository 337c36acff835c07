#pragma once
// A Scaling on the test device beside the Blitter it draws with: half-float pictures in, the target
// read back, and the log lines of the scaler.
#include <memory>
#include <string>
#include <vector>

#include "blit_fixture.h"
#include "scaling.h"

namespace postprocess_test {

using devuvo_z_avezirod::Scaling;
using devuvo_z_avezirod::ScalingFilter;
using devuvo_z_avezirod::ScalingPass;
using devuvo_z_avezirod::ScalingSize;

inline constexpr gfx::TEXTURE_FORMAT kHalf = gfx::TEX_FORMAT_RGBA16_FLOAT;
// One step of a half float just below 1, and lavapipe's rounding of its outputs towards zero.
inline constexpr float kTolerance = 1.0f / 512.0f;

class ScalingTest : public BlitTest {
protected:
    void TearDown() override {
        scaling_ = {};
        BlitTest::TearDown();
    }
    Scaling& Init(ScalingFilter filter, float sharpness) {
        scaling_ = std::make_unique<Scaling>();
        EXPECT_TRUE(scaling_->Initialize(&device(), filter, sharpness)) << gfx::test::MessageLog::Get().All();
        return *scaling_;
    }
    static Image Picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
        return StoredAs(Noise(width, height, seed), kHalf);
    }
    // `source` drawn into a target of `width` x `height` by `Apply`; `applied` says what it returned.
    Image Scale(const Image& source, std::uint32_t width, std::uint32_t height, bool* applied = nullptr) {
        gfx::Ref<gfx::Texture> input = UploadImage(d(), source, kHalf);
        gfx::Ref<gfx::Texture> target = Target(kHalf, width, height);
        const bool drawn = scaling_->Apply(&context(), blitter_, Srv(*input), source.width, source.height,
                                           Rtv(*target), {0, 0, width, height});
        if (applied) {
            *applied = drawn;
        } else {
            EXPECT_TRUE(drawn);
        }
        return ReadImage(d(), *target);
    }
    std::vector<std::string> LinesContaining(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : CoreLines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    std::unique_ptr<Scaling> scaling_;
};

}  // namespace postprocess_test
