// Host textures as a shader reads them: the decompressed forms of the block formats against the device's
// own decoding of the same swapped blocks kept compressed, and the signed view of a typeless texture.
#include <cmath>
#include <fstream>
#include <iterator>

#include "gfx/pipeline_state.h"
#include "gfx/shader.h"
#include "guest_textures_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

// Adds a compute pipeline to the fixture that copies the texels seen through a texture view into a
// buffer. Tests bind a guest texture, take a view of it and pass that to Fetch, so they compare
// what a shader samples and not the raw bytes of the image.
struct Sampled : GuestTexturesTest {
    gfx::Ref<gfx::PipelineState> fetch;

    void SetUp() override {
        // The base has to run first, because the device used below belongs to it.
        GuestTexturesTest::SetUp();
        std::ifstream file(FETCH_TEXELS_SPIRV, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration. A file that cannot be opened yields an empty vector, which the
        // next assertion reports with its path.
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << FETCH_TEXELS_SPIRV;
        // SPIR-V is a stream of 32-bit words, so the bytes are copied into storage aligned for
        // them; a char vector does not promise that alignment.
        std::vector<std::uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        gfx::ShaderCreateInfo shader;
        shader.Desc.Name = "fetch texels";
        shader.Desc.ShaderType = gfx::SHADER_TYPE_COMPUTE;
        shader.ByteCode = words.data();
        shader.ByteCodeSize = words.size() * 4;
        gfx::ComputePipelineStateCreateInfo info;
        info.PSODesc.Name = "fetch texels";
        info.PSODesc.ResourceLayout.DefaultVariableType = gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
        info.pCS = d->device->CreateShader(shader);
        ASSERT_TRUE(info.pCS);
        fetch = d->device->CreateComputePipelineState(info);
        ASSERT_TRUE(fetch && fetch->GetStatus() == gfx::PIPELINE_STATE_STATUS_READY);
    }
    void TearDown() override {
        // The pipeline is released before the base is torn down, while the device that created it
        // is still there.
        fetch.reset();
        GuestTexturesTest::TearDown();
    }

    // Texels of level 0, layer 0 as the shader reads them through `view`, RGBA each.
    std::vector<float> Fetch(gfx::TextureView* view, std::uint32_t width, std::uint32_t height) {
        gfx::BufferDesc desc;
        desc.Name = "fetched texels";
        // Each texel takes four 32-bit floats, so 32 x 32 texels need 16384 bytes. Widening the
        // first factor makes the whole product 64-bit.
        desc.Size = std::uint64_t{width} * height * 16;
        desc.BindFlags = gfx::BIND_UNORDERED_ACCESS;
        desc.Mode = gfx::BUFFER_MODE_RAW;
        gfx::Ref<gfx::Buffer> buffer = d->device->CreateBuffer(desc);
        gfx::Ref<gfx::ShaderResourceBinding> binding = fetch->CreateShaderResourceBinding(true);
        binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "source")->Set(view);
        binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "FetchedTexels")
            ->Set(buffer->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS));
        const std::uint32_t size[2] = {width, height};
        binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "FetchSize")->SetInlineConstants(size, 0, 2);
        d->context->SetPipelineState(fetch.get());
        d->context->CommitShaderResources(binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // The group count is rounded up so that a partial group at the edge still runs: a width of
        // 30 gives 37 / 8 = 4 groups, the same as 32. The result is packed by the given width, so
        // callers index it as (y * width + x) * 4 + channel.
        d->context->DispatchCompute({(width + 7) / 8, (height + 7) / 8, 1});
        const std::vector<std::uint8_t> bytes = gfx::test::ReadBuffer(*d, *buffer, 0, desc.Size);
        std::vector<float> texels(bytes.size() / 4);
        std::memcpy(texels.data(), bytes.data(), bytes.size());
        return texels;
    }
    gfx::TextureView* BindAt(std::uint32_t index, std::uint32_t format, std::uint32_t width, std::uint32_t height,
                             std::uint32_t base, std::uint32_t endianness) {
        // The shift turns a byte address into a page number and drops its low 12 bits, so base has
        // to be page-aligned. The result is null when nothing could be bound.
        Bind(index, Spec(format, width, height, base >> 12, true), endianness);
        return Bound(index) ? Bound(index)->default_view() : nullptr;
    }
};

TEST_F(Sampled, DecompressedBlocksReadAsTheDevicesOwnDecodingOfThem) {
    struct Case {
        const char* what;
        std::uint32_t format;
        std::uint32_t channels;
        std::uint32_t endianness;
    };
    // The channel count limits the comparison to what the format stores: two for k_DXN and one for
    // k_DXT5A. The endianness varies between cases so that more than one byte swap comes before
    // the decoding.
    const Case cases[] = {{"k_DXT1", 18, 4, 1}, {"k_DXT2_3", 19, 4, 2}, {"k_DXT4_5", 20, 4, 1},
                          {"k_DXN", 49, 2, 2},  {"k_DXT5A", 59, 1, 1}};
    std::uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t base = 0x100000 * (1 + index);
        Fill(base, 0x8000, 40 + index);
        // The same guest blocks: 32 x 32 stays compressed, 30 x 30 is decompressed.
        gfx::TextureView* compressed = BindAt(2 * index, c.format, 32, 32, base, c.endianness);
        gfx::TextureView* decompressed = BindAt(2 * index + 1, c.format, 30, 30, base, c.endianness);
        ASSERT_TRUE(compressed && decompressed);
        ASSERT_TRUE(Bound(2 * index)->key().format() == c.format);
        // The pair has to take different paths, one kept compressed and one decompressed.
        // Otherwise the comparison would set one decoder against itself and prove nothing.
        EXPECT_NE(textures->HostFormatFor(Bound(2 * index)->key()).bc, 0u);
        EXPECT_EQ(textures->HostFormatFor(Bound(2 * index + 1)->key()).bc, 0u);
        const std::vector<float> device = Fetch(compressed, 32, 32);
        const std::vector<float> ours = Fetch(decompressed, 30, 30);
        int wrong = 0;
        // Only the 30 x 30 texels that both textures have are compared, and each result keeps its
        // own row length. Texel (1, 2) starts at (2 * 32 + 1) * 4 = 260 in one and (2 * 30 + 1) *
        // 4 = 244 in the other.
        for (std::uint32_t y = 0; y < 30; ++y) {
            for (std::uint32_t x = 0; x < 30; ++x) {
                for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
                    const float expected = device[(y * 32 + x) * 4 + channel];
                    const float got = ours[(y * 30 + x) * 4 + channel];
                    // Interpolated palette entries round apart: lavapipe's BC4 and BC5 entries of the six-value
                    // mode land up to two steps from the exact value (208.6 read as 207), which the CPU
                    // decoders check exactly.
                    if (std::abs(expected - got) > 2.01f / 255.0f && ++wrong <= 4) {
                        // The count rises only for texels outside the tolerance, because the
                        // increment stands behind the comparison. At most four are reported per
                        // format, which keeps a broken decoder from flooding the log while still
                        // failing the test.
                        ADD_FAILURE() << "texel " << x << ", " << y << " channel " << channel << ": " << got * 255
                                      << ", the device decodes " << expected * 255;
                    }
                }
            }
        }
        ++index;
    }
}

TEST_F(Sampled, TheSignedViewOfATypelessTextureReadsSignedValues) {
    constexpr std::uint32_t kBase = 0x100000;
    // The 1024 texels cover the 4096 bytes of the level, and all of them are equal, so the order
    // in which the layout stores texels has no influence on the result.
    for (std::uint32_t i = 0; i < 32 * 32; ++i) {
        const std::uint8_t texel[4] = {0x80, 0x40, 0x00, 0xFF};  // endianness 0: stored as read
        std::memcpy(Guest(kBase + 4 * i), texel, 4);
    }
    gfx::TextureView* unsigned_view = BindAt(0, 6, 32, 32, kBase, 0);
    ASSERT_NE(unsigned_view, nullptr);
    bool mismatch = false;
    // The third argument asks for the signed view of the slot bound above, so both views read the
    // same image without a second load.
    gfx::TextureView* signed_view = textures->BoundView(0, TextureDimension::k2D, true, mismatch);
    ASSERT_NE(signed_view, nullptr);
    const std::vector<float> as_unsigned = Fetch(unsigned_view, 32, 32);
    const std::vector<float> as_signed = Fetch(signed_view, 32, 32);
    const float expected_unsigned[4] = {128 / 255.0f, 64 / 255.0f, 0.0f, 1.0f};
    // As signed bytes, 0x80 is -128, whose quotient -128 / 127 is clamped to -1, and 0xFF is -1,
    // which reads as -1 / 127. 0x40 is 64 in both readings, but is divided by 127 here and by 255
    // in the unsigned one.
    const float expected_signed[4] = {-1.0f, 64 / 127.0f, 0.0f, -1 / 127.0f};
    for (std::uint32_t c = 0; c < 4; ++c) {
        // Texel (7, 5) is taken, away from the origin; its first channel is element (5 * 32 + 7) *
        // 4 = 668.
        EXPECT_NEAR(as_unsigned[(5 * 32 + 7) * 4 + c], expected_unsigned[c], 1e-6f) << c;
        EXPECT_NEAR(as_signed[(5 * 32 + 7) * 4 + c], expected_signed[c], 1e-6f) << c;
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
