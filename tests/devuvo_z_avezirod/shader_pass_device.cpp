/*
 * Fills in the create-info structures that tests need to turn SPIR-V words into a shader and a
 * pair of shaders into a simple draw pipeline.
 */
#include "shader_pass_device.h"

namespace shader_pass_test {

gfx::Ref<gfx::Shader> MakeShader(gfx::RenderDevice& device, const std::vector<std::uint32_t>& words,
                                 gfx::SHADER_TYPE type, const std::string& name) {
    gfx::ShaderCreateInfo info;
    info.Desc.Name = name;
    info.Desc.ShaderType = type;
    info.ByteCode = words.data();
    // The size is in bytes. The info only points at the caller's words, which must stay alive
    // through CreateShader.
    info.ByteCodeSize = words.size() * 4;
    return device.CreateShader(info);
}

// Returns only the description, so a caller can still change it before creating the pipeline.
gfx::GraphicsPipelineStateCreateInfo DrawPipeline(const std::string& name, gfx::Ref<gfx::Shader> vs,
                                                  gfx::Ref<gfx::Shader> ps,
                                                  std::initializer_list<gfx::TEXTURE_FORMAT> targets) {
    gfx::GraphicsPipelineStateCreateInfo info;
    info.PSODesc.Name = name;
    info.PSODesc.ResourceLayout.DefaultVariableType = gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    info.pVS = std::move(vs);
    info.pPS = std::move(ps);
    gfx::GraphicsPipelineDesc& g = info.GraphicsPipeline;
    // Formats fill the slots in list order while the target count grows with them. The list must
    // not exceed the array, as nothing here checks that.
    for (const gfx::TEXTURE_FORMAT format : targets)
        g.RTVFormats[g.NumRenderTargets++] = format;
    g.RasterizerDesc.CullMode = gfx::CULL_MODE_NONE;
    g.DepthStencilDesc.DepthEnable = false;
    g.PrimitiveTopology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    return info;
}

}  // namespace shader_pass_test
