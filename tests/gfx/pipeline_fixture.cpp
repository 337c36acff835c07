/*
 * Loads compiled SPIR-V, builds pipelines from it and turns what they draw into 32-bit words that
 * a test can compare. Start has to succeed first, since everything that creates or draws goes
 * through the device and context it stores. A drawing test then follows one path: Target makes and
 * clears a texture, Bind makes it current, the test draws, and Pixels unbinds it and reads it
 * back. DrawAlone runs that whole path for a single pipeline.
 */
#include "pipeline_fixture.h"

#include <spirv-tools/libspirv.h>

#include <cstring>
#include <fstream>

namespace gfx::test {

std::vector<std::uint32_t> LoadSpirv(const std::string& name) {
    std::ifstream file(std::string(GFX_SHADER_DIR) + "/" + name + ".spv", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that can't be opened yields no bytes and so no words, with no error raised here. A
    // tail shorter than four bytes is dropped.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

Ref<Shader> LoadShader(RenderDevice& device, const std::string& name, SHADER_TYPE type, bool combined) {
    const std::vector<std::uint32_t> words = LoadSpirv(name);
    ShaderCreateInfo info;
    info.Desc.Name = name;
    info.Desc.ShaderType = type;
    info.Desc.UseCombinedTextureSamplers = combined;
    // The pointer refers to the local `words`, so that vector has to live until CreateShader
    // returns. ByteCodeSize counts bytes, hence the factor of four.
    info.ByteCode = words.data();
    info.ByteCodeSize = words.size() * 4;
    return device.CreateShader(info);
}

bool SpirvIsValid(const std::vector<std::uint32_t>& words) {
    spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_3);
    spv_const_binary_t binary{words.data(), words.size()};
    spv_diagnostic diagnostic = nullptr;
    // Only the result code decides; the diagnostic text is thrown away. The pointer stays null if
    // nothing is reported, which spvDiagnosticDestroy accepts.
    const spv_result_t result = spvValidate(context, &binary, &diagnostic);
    spvDiagnosticDestroy(diagnostic);
    spvContextDestroy(context);
    return result == SPV_SUCCESS;
}

void GfxPipeline::Start(EngineVkCreateInfo info) {
    // The old device goes before the log is cleared, so anything it logs while being destroyed
    // can't count against the new one.
    d_.reset();
    MessageLog::Get().Clear();
    // These features are requested as optional whatever the caller's `info` says.
    info.Features.AsyncShaderCompilation = DEVICE_FEATURE_STATE_OPTIONAL;
    info.Features.WireframeFill = DEVICE_FEATURE_STATE_OPTIONAL;
    info.Features.DepthClamp = DEVICE_FEATURE_STATE_OPTIONAL;
    info.NumAsyncShaderCompilationThreads = 4;
    d_ = MakeDevice(info);
    ASSERT_TRUE(*d_) << MessageLog::Get().All();
}

GraphicsPipelineStateCreateInfo GfxPipeline::Graphics(const std::string& name, const std::string& vs,
                                                      const std::string& ps, bool combined) {
    GraphicsPipelineStateCreateInfo info;
    info.PSODesc.Name = name;
    info.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    info.pVS = LoadShader(device(), vs, SHADER_TYPE_VERTEX, combined);
    info.pPS = LoadShader(device(), ps, SHADER_TYPE_PIXEL, combined);
    GraphicsPipelineDesc& g = info.GraphicsPipeline;
    g.NumRenderTargets = 1;
    g.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    g.RasterizerDesc.CullMode = CULL_MODE_NONE;
    g.DepthStencilDesc.DepthEnable = false;
    g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    return info;
}

Ref<PipelineState> GfxPipeline::Compute(const std::string& name, const std::string& cs) {
    ComputePipelineStateCreateInfo info;
    info.PSODesc.Name = name;
    info.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    info.pCS = LoadShader(device(), cs, SHADER_TYPE_COMPUTE);
    return device().CreateComputePipelineState(info);
}

Ref<Texture> GfxPipeline::Target(std::uint32_t size, TEXTURE_FORMAT format) {
    Ref<Texture> target = MakeTexture(device(), format, size, size, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
    const float black[4] = {0, 0, 0, 0};
    // Clearing to zero in all four channels, alpha included, makes an untouched RGBA8 pixel read
    // back as exactly 0, which the tests compare against.
    context().ClearRenderTarget(target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), black,
                                RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    return target;
}

void GfxPipeline::Bind(Texture& target, Texture* depth) {
    TextureView* rtv = target.GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    context().SetRenderTargets(1, &rtv, depth ? depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL) : nullptr,
                               RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

std::vector<std::uint32_t> GfxPipeline::Pixels(Texture& texture) {
    // The texture may still be the bound render target, so the targets are dropped before it is
    // read.
    context().SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    const std::vector<std::uint8_t> bytes = ReadTexture(*d_, texture);
    std::vector<std::uint32_t> pixels(bytes.size() / 4);
    std::memcpy(pixels.data(), bytes.data(), pixels.size() * 4);
    return pixels;
}

Ref<Buffer> GfxPipeline::Dynamic(std::uint64_t size, BIND_FLAGS bind) {
    BufferDesc desc;
    desc.Name = "dynamic";
    desc.Size = size;
    desc.Usage = USAGE_DYNAMIC;
    desc.CPUAccessFlags = CPU_ACCESS_WRITE;
    desc.BindFlags = bind;
    return device().CreateBuffer(desc);
}

std::vector<std::uint32_t> GfxPipeline::DrawAlone(PipelineState& pipeline, std::uint32_t vertices) {
    Ref<Texture> target = Target(16);
    Bind(*target);
    // No resource binding is committed, so this suits only pipelines whose shaders need none.
    context().SetPipelineState(&pipeline);
    context().Draw({vertices});
    return Pixels(*target);
}

}  // namespace gfx::test
