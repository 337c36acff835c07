// The passes' modules on lavapipe under the validation layer: a motion variant draws both positions
// with the two float-constant buffers bound by their block names, and a texture-load shader binds by
// the names the pass gave it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "gfx/pipeline_state.h"
#include "gfx/shader.h"
#include "gfx_test_device.h"
#include "glsl.h"
#include "shader_pass_device.h"
#include "spirv_fixtures.h"
#include "spirv_motion.h"
#include "spirv_passes.h"

namespace {

using namespace gfx;
using namespace gfx::test;
using Words = std::vector<std::uint32_t>;

// A fixture that gives each test its own device. The message log is cleared before the device is
// made, so the text that a failing assertion prints belongs to the running test.
class SpirvPassesOnDevice : public testing::Test {
protected:
    void SetUp() override {
        MessageLog::Get().Clear();
        d_ = MakeDevice();
        ASSERT_TRUE(*d_) << MessageLog::Get().All();
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp, so d_ may still be null or hold
        // a device that did not come up.
        if (d_ && *d_)
            EXPECT_CLEAN(*d_);
    }

    Ref<Shader> MakeShader(const Words& words, SHADER_TYPE type, const std::string& name) {
        return shader_pass_test::MakeShader(*d_->device, words, type, name);
    }

    // The size is in bytes. An immutable buffer takes its contents at creation, which is why the
    // data goes in here and not through a later update.
    Ref<Buffer> MakeBuffer(const std::string& name, const void* data, std::uint64_t size, BIND_FLAGS bind) {
        BufferDesc desc;
        desc.Name = name;
        desc.Size = size;
        desc.BindFlags = bind;
        desc.Usage = USAGE_IMMUTABLE;
        const BufferData initial{data, size};
        return d_->device->CreateBuffer(desc, &initial);
    }

    // Reinterprets the texture's bytes as floats, four to a pixel for the RGBA32 targets: 8 x 8
    // pixels are 1024 bytes and so 256 floats. memcpy avoids reading a byte array through a float
    // pointer.
    std::vector<float> Floats(Texture& texture) {
        const std::vector<std::uint8_t> bytes = ReadTexture(*d_, texture);
        std::vector<float> floats(bytes.size() / 4);
        std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
        return floats;
    }

    std::unique_ptr<TestDevice> d_;
};

// Draws one triangle into three float targets (previous position, current position, varying) and
// compares each pixel with a value computed here from the same constants, so no reference image is
// needed.
TEST_F(SpirvPassesOnDevice, MotionVariantWritesThePreviousAndTheCurrentPosition) {
    // The fixture places its triangle at corner * c0.xy + c0.zw and passes c1 + elsewhere on.
    struct Constants {
        std::array<float, 4> scale_offset;
        std::array<float, 4> varying;
    };
    // The loop below compares each pixel of the target and nothing clears it first, so this scale
    // and offset must keep the triangle over the whole target.
    const Constants current = {{1.25f, 1.25f, 0.25f, 0.25f}, {0.1f, 0.2f, 0.3f, 0.4f}};
    // Scale and offset differ per axis, so swapped components show. The 9s are a trap: a varying
    // read from the previous buffer would give 9 + 1 = 10 in its first component instead of 0.1 +
    // 1 = 1.1.
    const Constants previous = {{0.5f, 0.75f, 0.1f, -0.2f}, {9.0f, 9.0f, 9.0f, 9.0f}};
    const std::array<float, 4> flags = {1.0f, 0.0f, 0.0f, 0.0f};  // depth 0.25
    const std::array<float, 4> elsewhere = {1.0f, 2.0f, 3.0f, 4.0f};

    const Words vertex = shader_pass_test::LoadFixture("motion.vert", "1.5");
    // Sizes are counted in 32-bit words, not bytes. An empty result is how a failed pass shows.
    Words variant = devuvo_z_avezirod::SpirvMakeMotionVariant(vertex.data(), vertex.size(), 30, 31);
    ASSERT_FALSE(variant.empty());
    // No names are passed for this module; the buffers are still looked up below by the names of
    // their blocks.
    variant = devuvo_z_avezirod::SpirvNameResources(variant.data(), variant.size(), {});
    GraphicsPipelineStateCreateInfo info = shader_pass_test::DrawPipeline(
        "motion variant", MakeShader(variant, SHADER_TYPE_VERTEX, "motion VS"),
        MakeShader(shader_pass_test::LoadFixture("motion.frag", "1.5"), SHADER_TYPE_PIXEL, "motion PS"),
        {TEX_FORMAT_RGBA32_FLOAT, TEX_FORMAT_RGBA32_FLOAT, TEX_FORMAT_RGBA32_FLOAT});
    ASSERT_TRUE(info.pVS && info.pPS);
    Ref<PipelineState> pipeline = d_->device->CreateGraphicsPipelineState(info);
    ASSERT_TRUE(pipeline);
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();

    Ref<Buffer> current_buffer = MakeBuffer("current", &current, sizeof current, BIND_UNIFORM_BUFFER);
    Ref<Buffer> previous_buffer = MakeBuffer("previous", &previous, sizeof previous, BIND_UNIFORM_BUFFER);
    Ref<Buffer> flags_buffer = MakeBuffer("flags", &flags, sizeof flags, BIND_UNIFORM_BUFFER);
    Ref<Buffer> elsewhere_buffer = MakeBuffer("elsewhere", &elsewhere, sizeof elsewhere, BIND_UNIFORM_BUFFER);
    Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    // Holds plain pointers; the Ref variables above own the buffers and must outlive the draw.
    const std::pair<const char*, Buffer*> kBuffers[] = {
        {"XeFloatConstants", current_buffer.get()},
        {"XeFloatConstantsPrevious", previous_buffer.get()},
        {"XeSystemConstants", flags_buffer.get()},
        {"Elsewhere", elsewhere_buffer.get()},
    };
    for (const auto& [name, buffer] : kBuffers) {
        ShaderResourceVariable* variable = binding->GetVariableByName(SHADER_TYPE_VERTEX, name);
        ASSERT_NE(variable, nullptr) << name;
        variable->Set(buffer);
    }

    constexpr std::uint32_t kSize = 8;
    // Float targets are needed because the expected values leave the 0 to 1 range: positions go
    // negative and the last varying component is 0.4 + 4 = 4.4.
    std::array<Ref<Texture>, 3> targets;
    std::array<TextureView*, 3> views{};
    for (std::size_t i = 0; i < 3; ++i) {
        targets[i] =
            MakeTexture(*d_->device, TEX_FORMAT_RGBA32_FLOAT, kSize, kSize, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
        views[i] = targets[i]->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    }
    DeviceContext& context = *d_->context;
    // The order of the views decides which fragment output lands where: 0 is the previous
    // position, 1 the current one, 2 the varying.
    context.SetRenderTargets(3, views.data(), nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context.SetPipelineState(pipeline.get());
    context.CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context.Draw({3});
    // Unbinds the targets so that none is still bound for writing when it is read back.
    context.SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    const std::vector<float> previous_read = Floats(*targets[0]);
    const std::vector<float> current_read = Floats(*targets[1]);
    const std::vector<float> varying_read = Floats(*targets[2]);
    // Guards the indexing below, and would also catch row padding in the readback. The other two
    // targets share this one's format and size.
    ASSERT_EQ(previous_read.size(), kSize * kSize * 4);

    // Each pixel centre q is where the current constants put it; the previous constants place the same
    // point of the triangle at (q - offset) / scale * previous scale + previous offset.
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            // Row 0 is the top of the image, hence the flipped y. Pixel (0, 0) has its centre at
            // (-0.875, 0.875).
            const float q[2] = {(x + 0.5f) / kSize * 2.0f - 1.0f, 1.0f - (y + 0.5f) / kSize * 2.0f};  // y up
            std::array<float, 4> expected_previous{}, expected_current{}, expected_varying{};
            for (int axis = 0; axis < 2; ++axis) {
                // Undoes the current transform, then applies the previous one. For pixel (0, 0), x
                // gives (-0.875 - 0.25) / 1.25 = -0.9 and then -0.9 * 0.5 + 0.1 = -0.35; y gives
                // 0.5 and then 0.5 * 0.75 - 0.2 = 0.175.
                const float corner = (q[axis] - current.scale_offset[2 + axis]) / current.scale_offset[axis];
                expected_previous[axis] = corner * previous.scale_offset[axis] + previous.scale_offset[2 + axis];
                expected_current[axis] = q[axis];
            }
            expected_previous[2] = expected_current[2] = 0.25f;
            // With w at 1 the positions interpolate linearly across the screen, which the inverse
            // mapping above depends on.
            expected_previous[3] = expected_current[3] = 1.0f;
            for (int c = 0; c < 4; ++c)
                expected_varying[c] = current.varying[c] + elsewhere[c];
            const std::size_t at = (y * kSize + x) * 4;
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR(previous_read[at + c], expected_previous[c], 1e-4f) << "previous, component " << c;
                EXPECT_NEAR(current_read[at + c], expected_current[c], 1e-4f) << "current, component " << c;
                // The varying is the same at each pixel, so it gets a tighter tolerance than the
                // positions, which are interpolated.
                EXPECT_NEAR(varying_read[at + c], expected_varying[c], 1e-5f) << "varying, component " << c;
            }
        }
    }
}

// Runs the compute shader once on known words and checks both what it wrote and where it stopped.
TEST_F(SpirvPassesOnDevice, TextureLoadShaderBindsByTheGivenNames) {
    const Words compiled =
        devuvo_z_avezirod::CompileGlsl(2, shader_pass_test::FixtureSource("texture_load.comp"), "texture load");
    ASSERT_FALSE(compiled.empty());
    // The first and third entries have the same leading numbers; the third field is what tells the
    // push constants from the destination buffer.
    const Words named = devuvo_z_avezirod::SpirvNameResources(
        compiled.data(), compiled.size(),
        {{0, 0, 0, "XeTextureLoadDest"},
         {1, 0, 0, "XeTextureLoadSource"},
         {0, 0, devuvo_z_avezirod::kSpirvResourcePushConstants, "XeTextureLoadConstants"}});
    ComputePipelineStateCreateInfo info;
    info.PSODesc.Name = "texture load";
    info.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    info.pCS = MakeShader(named, SHADER_TYPE_COMPUTE, "texture load");
    ASSERT_TRUE(info.pCS);
    Ref<PipelineState> pipeline = d_->device->CreateComputePipelineState(info);
    ASSERT_TRUE(pipeline);
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();

    // The count is smaller than the buffer, so the last 28 blocks show whether the shader stops
    // where it is told to.
    constexpr std::uint32_t kBlocks = 128, kCount = 100;
    std::vector<std::uint32_t> source(kBlocks * 4);
    // Each word is distinct and nonzero, 0x1000 to 0x11FF, so a misplaced word shows and a copied
    // one can't pass for the zero fill.
    for (std::uint32_t i = 0; i < source.size(); ++i)
        source[i] = 0x1000 + i;
    const std::vector<std::uint32_t> zeros(kBlocks * 4, 0);
    Ref<Buffer> source_buffer = MakeBuffer("source", source.data(), source.size() * 4, BIND_SHADER_RESOURCE);
    BufferDesc desc;
    desc.Name = "destination";
    desc.Size = zeros.size() * 4;
    desc.BindFlags = BIND_UNORDERED_ACCESS;
    Ref<Buffer> destination = d_->device->CreateBuffer(desc);
    // The destination is created without initial data, and the tail is expected to read as zero,
    // so it has to be filled before the dispatch.
    d_->context->UpdateBuffer(destination.get(), 0, desc.Size, zeros.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);

    Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    ShaderResourceVariable* dest = binding->GetVariableByName(SHADER_TYPE_COMPUTE, "XeTextureLoadDest");
    ShaderResourceVariable* src = binding->GetVariableByName(SHADER_TYPE_COMPUTE, "XeTextureLoadSource");
    ShaderResourceVariable* constants = binding->GetVariableByName(SHADER_TYPE_COMPUTE, "XeTextureLoadConstants");
    ASSERT_TRUE(dest && src && constants);
    dest->Set(destination->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
    src->Set(source_buffer->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE));
    const std::uint32_t pitch_count[2] = {4, kCount};
    // Passes two 32-bit values starting at the first; the block count is the second, after the 4.
    constants->SetInlineConstants(pitch_count, 0, 2);
    d_->context->SetPipelineState(pipeline.get());
    d_->context->CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // A single workgroup has to cover all 100 blocks.
    d_->context->DispatchCompute({1, 1, 1});

    const std::vector<std::uint8_t> bytes = ReadBuffer(*d_, *destination, 0, desc.Size);
    std::vector<std::uint32_t> read(bytes.size() / 4);
    std::memcpy(read.data(), bytes.data(), bytes.size());
    for (std::uint32_t block = 0; block < kBlocks; ++block) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            // Copied blocks come back with their four words reversed: block 0 reads 0x1003,
            // 0x1002, 0x1001, 0x1000. Block 99 is the last one copied, and block 100 onward must
            // still be zero.
            const std::uint32_t expected = block < kCount ? source[block * 4 + 3 - c] : 0;  // .wzyx
            ASSERT_EQ(read[block * 4 + c], expected) << "block " << block << ", component " << c;
        }
    }
}

}  // namespace
