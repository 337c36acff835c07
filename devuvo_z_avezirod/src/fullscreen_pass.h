#pragma once
// What the renderer's full-screen passes share: a triangle list drawn into one colour target with no
// depth target, no culling and no blending, its variables static unless named otherwise.
#include <cstdint>
#include <string>

#include "gfx/device_context.h"
#include "gfx/pipeline_state.h"

namespace devuvo_z_avezirod {

gfx::GraphicsPipelineStateCreateInfo FullScreenPipelineInfo(const std::string& name, gfx::Ref<gfx::Shader> vertex,
                                                            gfx::Ref<gfx::Shader> pixel, gfx::TEXTURE_FORMAT format);

// The whole target, depth 0 to 1.
gfx::Viewport WholeViewport(std::uint32_t width, std::uint32_t height);

}  // namespace devuvo_z_avezirod
