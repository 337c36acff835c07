#pragma once
// Images on the test device: upload as a texture of a given format and sample count, and readback
// decoded to float RGBA. Colour formats: RGBA8, BGRA8, RGBA16F, RG16F, R32F, RG8, R8, R32_UINT (the
// value as a float). Depth formats (D32F, D24S8, D32F_S8X24) hold the image's red as depth; their
// readback gives depth in red, 0 in green and blue, 1 in alpha.
#include <cstdint>
#include <span>
#include <vector>

#include "gfx/texture.h"
#include "gfx_test_device.h"
#include "image.h"

namespace postprocess_test {

// What `format` keeps of `image`: the image encoded and decoded again, the CPU side of a readback.
Image StoredAs(const Image& image, gfx::TEXTURE_FORMAT format);

// A texture with `image` in every sample: bound as a shader resource and as a render target or
// depth-stencil target. Multisampled textures are drawn, one sample at a time.
gfx::Ref<gfx::Texture> UploadImage(gfx::test::TestDevice& d, const Image& image, gfx::TEXTURE_FORMAT format,
                                   std::uint32_t samples = 1);
// A multisampled texture whose sample i holds `samples[i]`.
gfx::Ref<gfx::Texture> UploadSamples(gfx::test::TestDevice& d, std::span<const Image> samples,
                                     gfx::TEXTURE_FORMAT format);
// The stencil of a depth-stencil texture, one byte per texel, rows from the top.
void WriteStencil(gfx::test::TestDevice& d, gfx::Texture& texture, const std::vector<std::uint8_t>& stencil);
std::vector<std::uint8_t> ReadStencil(gfx::test::TestDevice& d, gfx::Texture& texture);

// Mip 0 of a single-sampled texture, decoded.
Image ReadImage(gfx::test::TestDevice& d, gfx::Texture& texture);

}  // namespace postprocess_test
