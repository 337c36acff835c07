/*
 * Fills in the fixed state for drawing over a whole colour target and returns it by value, so a
 * pass can still adjust it before creating its pipeline.
 */
#include "fullscreen_pass.h"

#include <utility>

namespace devuvo_z_avezirod {

gfx::GraphicsPipelineStateCreateInfo FullScreenPipelineInfo(const std::string& name, gfx::Ref<gfx::Shader> vertex,
                                                            gfx::Ref<gfx::Shader> pixel, gfx::TEXTURE_FORMAT format) {
    gfx::GraphicsPipelineStateCreateInfo info;
    info.PSODesc.Name = name;
    info.pVS = std::move(vertex);
    info.pPS = std::move(pixel);
    // Otherwise the defaults: one sample, solid fill with depth clipping and no scissor, all channels written.
    gfx::GraphicsPipelineDesc& graphics = info.GraphicsPipeline;
    graphics.NumRenderTargets = 1;
    graphics.RTVFormats[0] = format;
    // The triangles' winding order does not matter this way.
    graphics.RasterizerDesc.CullMode = gfx::CULL_MODE_NONE;
    // With no depth target there is nothing to test against or write to.
    graphics.DepthStencilDesc.DepthEnable = false;
    graphics.DepthStencilDesc.DepthWriteEnable = false;
    // Static variables are bound once on the pipeline, so a resource that changes between draws
    // must be listed with another type.
    info.PSODesc.ResourceLayout.DefaultVariableType = gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    return info;
}

gfx::Viewport WholeViewport(std::uint32_t width, std::uint32_t height) {
    gfx::Viewport viewport;
    viewport.Width = static_cast<float>(width);
    viewport.Height = static_cast<float>(height);
    viewport.MinDepth = 0.0f;
    viewport.MaxDepth = 1.0f;
    return viewport;
}

}  // namespace devuvo_z_avezirod
