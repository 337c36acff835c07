#pragma once
// Pipelines for tests: shaders compiled at build time, targets, a few ready-made pipelines.
#include <string>
#include <vector>

#include "gfx/pipeline_state.h"
#include "gfx/resource_signature.h"
#include "gfx/sampler.h"
#include "gfx/shader.h"
#include "gfx_test_device.h"

namespace gfx::test {

std::vector<std::uint32_t> LoadSpirv(const std::string& name);
Ref<Shader> LoadShader(RenderDevice& device, const std::string& name, SHADER_TYPE type, bool combined = false);
bool SpirvIsValid(const std::vector<std::uint32_t>& words);

class GfxPipeline : public ::testing::Test {
protected:
    void SetUp() override { Start(DefaultCreateInfo()); }
    void Start(EngineVkCreateInfo info);
    void TearDown() override {
        if (d_ && *d_) EXPECT_CLEAN(*d_);
    }
    void ExpectErrors(int count, const std::string& text) {
        EXPECT_EQ(MessageLog::Get().CountContaining(text), count) << MessageLog::Get().All();
        EXPECT_EQ(MessageLog::Get().Count(DEBUG_MESSAGE_SEVERITY_ERROR), count) << MessageLog::Get().All();
        MessageLog::Get().Clear();
    }
    RenderDevice& device() { return *d_->device; }
    DeviceContext& context() { return *d_->context; }

    // A graphics pipeline of `vs` and `ps` drawing into one RGBA8 target.
    GraphicsPipelineStateCreateInfo Graphics(const std::string& name, const std::string& vs, const std::string& ps,
                                             bool combined = false);
    // A compute pipeline of `cs` alone.
    Ref<PipelineState> Compute(const std::string& name, const std::string& cs);
    Ref<Texture> Target(std::uint32_t size = 16, TEXTURE_FORMAT format = TEX_FORMAT_RGBA8_UNORM);
    void Bind(Texture& target, Texture* depth = nullptr);
    // RGBA8 texels of `texture` as 0xAABBGGRR words.
    std::vector<std::uint32_t> Pixels(Texture& texture);
    Ref<Buffer> Dynamic(std::uint64_t size, BIND_FLAGS bind = BIND_UNIFORM_BUFFER);
    // The pixels of a fresh 16x16 target after `pipeline` alone drew `vertices` vertices into it.
    std::vector<std::uint32_t> DrawAlone(PipelineState& pipeline, std::uint32_t vertices);

    std::unique_ptr<TestDevice> d_;
};

}  // namespace gfx::test
