#pragma once
// An `Antialiasing` on the test device: scenes uploaded, applied into a target and read back.
#include "aa.h"
#include "gpu_image_test.h"

namespace postprocess_test {

using devuvo_z_avezirod::Antialiasing;
using devuvo_z_avezirod::AntialiasingMode;

inline gfx::TextureView* Srv(gfx::Texture& t) { return t.GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE); }
inline gfx::TextureView* Rtv(gfx::Texture& t) { return t.GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET); }

class AaTest : public GpuImageTest {
protected:
    void Start(AntialiasingMode mode) {
        ASSERT_TRUE(aa_.Initialize(&device(), mode)) << gfx::test::MessageLog::Get().All();
    }
    // The scene antialiased into a target of its size and format, read back.
    Image Apply(const Image& scene, gfx::TEXTURE_FORMAT format = gfx::TEX_FORMAT_RGBA8_UNORM) {
        gfx::Ref<gfx::Texture> texture = UploadImage(d(), scene, format);
        gfx::Ref<gfx::Texture> target = Target(format, scene.width, scene.height);
        aa_.Apply(&context(), texture.get(), Rtv(*target));
        return ReadImage(d(), *target);
    }

    Antialiasing aa_;
};

// A fixture whose object is set up in `mode`.
template <AntialiasingMode mode>
class StartedAaTest : public AaTest {
protected:
    void SetUp() override {
        AaTest::SetUp();
        if (HasFatalFailure()) return;
        Start(mode);
    }
};

// The picture mirrored top to bottom, or transposed.
inline Image FlipVertically(const Image& image) {
    Image out(image.width, image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) out.at(x, image.height - 1 - y) = image.at(x, y);
    return out;
}
inline Image Transposed(const Image& image) {
    Image out(image.height, image.width);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) out.at(y, x) = image.at(x, y);
    return out;
}

}  // namespace postprocess_test
