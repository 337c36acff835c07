#pragma once
// The renderer's own shaders (blits, post-processing, overlays, the motion pass) are GLSL, compiled to
// SPIR-V 1.3 for Vulkan 1.1 when they are first needed. Any thread may compile.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/render_device.h"
#include "gfx/shader.h"

namespace devuvo_z_avezirod {

// Stage 0 vertex, 2 compute, any other value fragment (callers use 1). Without a #version line the
// source is GLSL 450. #include is refused. Empty after a logged parse or link error; nothing is cached.
std::vector<std::uint32_t> CompileGlsl(std::uint32_t stage, std::string_view source, std::string_view name);

// A vertex (stage 0), compute (stage 2) or pixel shader of the renderer's own, entry "main". Vertex and
// pixel shaders use combined texture and sampler objects whose samplers carry the suffix "_sampler",
// compute shaders separate ones. None when compilation or creation fails.
gfx::Ref<gfx::Shader> CreateGlslShader(gfx::RenderDevice& device, std::uint32_t stage, std::string_view source,
                                       std::string_view log_name, const std::string& name);

}  // namespace devuvo_z_avezirod
