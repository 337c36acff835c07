#pragma once
// Decisions and host values of one draw taken from the console GPU's registers: whether it can produce
// pixels, the depth control and colour mask that take effect, whether the pixel shader is needed, the
// polygon offset, the host viewport with its device-coordinate transform, and the scissor rectangle.
#include <cstdint>

#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/gpu_register_info.h"

namespace rex::graphics {
struct UcodeAnalysis;
}

namespace rex::graphics::draw_util {

namespace reg {
// The numbers the draw code shares with the other readers of registers by name.
using registers::RB_SURFACE_INFO;
using registers::PA_SC_WINDOW_OFFSET;
using registers::PA_SC_WINDOW_SCISSOR_TL;
using registers::PA_SC_WINDOW_SCISSOR_BR;
using registers::SQ_PROGRAM_CNTL;
using registers::RB_COLORCONTROL;
using registers::PA_CL_CLIP_CNTL;
using registers::PA_CL_VTE_CNTL;
using registers::RB_MODECONTROL;
inline constexpr std::uint32_t RB_COLOR_INFO = 0x2001;
inline constexpr std::uint32_t RB_COLOR1_INFO = 0x2003;
inline constexpr std::uint32_t RB_COLOR2_INFO = 0x2004;
inline constexpr std::uint32_t RB_COLOR3_INFO = 0x2005;
inline constexpr std::uint32_t PA_SC_SCREEN_SCISSOR_TL = 0x200E;
inline constexpr std::uint32_t PA_SC_SCREEN_SCISSOR_BR = 0x200F;
inline constexpr std::uint32_t RB_COLOR_MASK = 0x2104;
inline constexpr std::uint32_t PA_CL_VPORT_XSCALE = 0x210F;
inline constexpr std::uint32_t PA_CL_VPORT_XOFFSET = 0x2110;
inline constexpr std::uint32_t PA_CL_VPORT_YSCALE = 0x2111;
inline constexpr std::uint32_t PA_CL_VPORT_YOFFSET = 0x2112;
inline constexpr std::uint32_t PA_CL_VPORT_ZSCALE = 0x2113;
inline constexpr std::uint32_t PA_CL_VPORT_ZOFFSET = 0x2114;
inline constexpr std::uint32_t RB_DEPTHCONTROL = 0x2200;
inline constexpr std::uint32_t PA_SU_SC_MODE_CNTL = 0x2205;
inline constexpr std::uint32_t PA_SU_VTX_CNTL = 0x2302;
inline constexpr std::uint32_t PA_SU_POLY_OFFSET_FRONT_SCALE = 0x2380;
inline constexpr std::uint32_t PA_SU_POLY_OFFSET_FRONT_OFFSET = 0x2381;
inline constexpr std::uint32_t PA_SU_POLY_OFFSET_BACK_SCALE = 0x2382;
inline constexpr std::uint32_t PA_SU_POLY_OFFSET_BACK_OFFSET = 0x2383;
}  // namespace reg

// The colour-info registers of targets 0 to 3.
inline constexpr std::uint32_t kColorInfoRegisters[4] = {reg::RB_COLOR_INFO, reg::RB_COLOR1_INFO,
                                                         reg::RB_COLOR2_INFO, reg::RB_COLOR3_INFO};
// Channels of each colour-target format (bits 16-19 of a colour-info register); 0 for formats that
// are not render targets.
inline constexpr std::uint32_t kColorTargetFormatComponents[16] = {4, 4, 4, 4, 2, 4, 2, 4, 0, 0, 4, 0, 4, 0, 1, 2};

// EDRAM modes of RB_MODECONTROL bits 0-2 that draw.
inline constexpr std::uint32_t kEdramModeColorDepth = 4;
inline constexpr std::uint32_t kEdramModeDepthOnly = 5;

struct HostViewportParams {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float depth_min = 0.0f;  // may lie above depth_max: a reversed range stays reversed
    float depth_max = 1.0f;
    // The guest's normalised device coordinates to the host's for this viewport.
    float ndc_scale[3] = {1.0f, 1.0f, 1.0f};
    float ndc_offset[3] = {0.0f, 0.0f, 0.0f};
};

struct ScissorBox {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// False when no pixel can come of the draw: an EDRAM mode that does not draw, a disabled program, a
// surface without pitch, or a polygon with both faces culled.
bool DrawMayRasterize(const GpuRegisterFile& registers, bool polygonal);

// RB_DEPTHCONTROL as it takes effect (0 when nothing is drawn to EDRAM); a test that always passes and
// writes nothing is switched off.
std::uint32_t EffectiveDepthControl(const GpuRegisterFile& registers);

// Whether the pixel shader changes anything beyond depth and stencil, which the fixed-function stages
// handle without it. `pixel_shader` is the shader's analysis.
bool PixelShaderNeeded(const UcodeAnalysis& pixel_shader, const GpuRegisterFile& registers);

// RB_COLOR_MASK as it takes effect on the targets the shader writes (`written_targets`, bit i target i):
// 4 bits per target, channels the target's format lacks counted as written. 0 unless colour is drawn.
std::uint32_t EffectiveColorMask(const GpuRegisterFile& registers, std::uint32_t written_targets);

void PolygonOffset(const GpuRegisterFile& registers, bool polygonal, float& scale, float& offset);

// The host viewport inside (x_limit, y_limit). A viewport whose edges are not numbers is empty.
void HostViewport(const GpuRegisterFile& registers, std::uint32_t x_limit, std::uint32_t y_limit,
                  HostViewportParams& params);

// The window scissor with the window offset, clamped to the screen scissor and the surface pitch.
void ScissorRect(const GpuRegisterFile& registers, ScissorBox& box);

}  // namespace rex::graphics::draw_util
