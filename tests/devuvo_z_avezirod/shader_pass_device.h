#pragma once
// Shaders and pipelines from the passes' and the compiler's words on the test device.
#include <initializer_list>
#include <string>
#include <vector>

#include "gfx/pipeline_state.h"
#include "gfx/shader.h"

namespace shader_pass_test {

gfx::Ref<gfx::Shader> MakeShader(gfx::RenderDevice& device, const std::vector<std::uint32_t>& words,
                                 gfx::SHADER_TYPE type, const std::string& name);

// A triangle-list pipeline of `vs` and `ps` without depth or culling, drawing into `targets`, its
// resources mutable.
gfx::GraphicsPipelineStateCreateInfo DrawPipeline(const std::string& name, gfx::Ref<gfx::Shader> vs,
                                                  gfx::Ref<gfx::Shader> ps,
                                                  std::initializer_list<gfx::TEXTURE_FORMAT> targets);

}  // namespace shader_pass_test
