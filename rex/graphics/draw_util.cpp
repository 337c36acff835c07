/*
 * Turns the raw register values of one draw into decisions and values for the host. The functions
 * are independent of each other: each reads the registers afresh, keeps no state between calls and
 * hands its result back by return value or through reference parameters. The EDRAM mode comes
 * first in the pass/fail and mask functions, because a draw in a mode that does not draw has no
 * depth, colour or pixel shader effect whatever the other registers hold. Register fields are
 * unpacked by the small helpers at the top, while floating-point registers are reinterpreted bit
 * by bit. The viewport and scissor functions clip to their limits, so that the edges can become
 * unsigned integers.
 */
#include "rex/graphics/draw_util.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/shader.h"

namespace rex::graphics::draw_util {
namespace {

std::uint32_t EdramMode(const GpuRegisterFile& registers) { return registers[reg::RB_MODECONTROL] & 7; }

bool DrawsToEdram(const GpuRegisterFile& registers) {
    const std::uint32_t mode = EdramMode(registers);
    return mode == kEdramModeColorDepth || mode == kEdramModeDepthOnly;
}

// The register holds the bits of a float, so they are reinterpreted; a conversion of the integer
// value would give a different number.
float RegisterFloat(const GpuRegisterFile& registers, std::uint32_t number) {
    return std::bit_cast<float>(registers[number]);
}

// A signed 15-bit field at `shift`.
std::int32_t Signed15(std::uint32_t value, std::uint32_t shift) {
    // Flipping the sign bit and then subtracting its weight extends the sign without a branch:
    // 0x7FFF becomes 0x3FFF - 0x4000 = -1, 5 becomes 0x4005 - 0x4000 = 5, and 0x4000 becomes
    // -16384.
    const std::uint32_t field = (value >> shift) & 0x7FFF;
    return static_cast<std::int32_t>(field ^ 0x4000) - 0x4000;
}

std::uint32_t SurfacePitch(const GpuRegisterFile& registers) { return registers[reg::RB_SURFACE_INFO] & 0x3FFF; }

// Nibble `target` of RB_COLOR_MASK limited to the channels of the target's format.
std::uint32_t TargetChannelMask(const GpuRegisterFile& registers, std::uint32_t target, std::uint32_t& components) {
    // `target` must be below 4, as it indexes the register table unchecked. The 4-bit format
    // cannot leave the 16-entry component table. A format with 2 components and a nibble of 0xF
    // gives 3; a format with 0 components gives 0, so such a target never counts as written.
    const std::uint32_t format = (registers[kColorInfoRegisters[target]] >> 16) & 0xF;
    components = kColorTargetFormatComponents[format];
    return (registers[reg::RB_COLOR_MASK] >> (4 * target)) & ((1u << components) - 1);
}

// One axis of a viewport in whole pixels, with the transform that makes up for clipping and
// rounding. The defaults describe an empty axis with an identity transform.
struct AxisViewport {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    float ndc_scale = 1.0f;
    float ndc_offset = 0.0f;
};

// One axis of a clipped viewport. Edges that are not numbers (the registers are the game's) make the
// axis empty; converting them to integers would be undefined.
AxisViewport ClippedAxis(float scale, float centre, std::uint32_t limit) {
    AxisViewport axis;
    // A negative scale mirrors the axis, so the edges use its magnitude while ndc_scale below
    // keeps the sign.
    const float low = centre - std::fabs(scale);
    const float high = centre + std::fabs(scale);
    if (std::isnan(low) || std::isnan(high)) return axis;
    // Every 32-bit limit is exact in a double but not in a float. Clamping before the cast also
    // brings infinite edges into range.
    const double bound = static_cast<double>(limit);
    const auto start = static_cast<std::uint32_t>(std::clamp(static_cast<double>(low), 0.0, bound));
    const auto end = static_cast<std::uint32_t>(std::clamp(static_cast<double>(high), 0.0, bound));
    axis.start = start;
    axis.size = end - start;
    if (axis.size != 0) {
        const float size = static_cast<float>(axis.size);
        // Keeps the image in place when the rectangle was cut or rounded. With scale 640, centre
        // 640 and limit 1000 the axis is 0 to 1000, the scale 1.28 and the offset 0.28: guest
        // coordinate 1 becomes 1.56, which is pixel 500 + 500 * 1.56 = 1280 as before, and -1
        // still lands on pixel 0.
        axis.ndc_scale = 2.0f * scale / size;
        axis.ndc_offset = 2.0f * (centre - (static_cast<float>(start) + size / 2.0f)) / size;
    }
    return axis;
}

}  // namespace

bool DrawMayRasterize(const GpuRegisterFile& registers, bool polygonal) {
    if (!DrawsToEdram(registers)) return false;
    if (((registers[reg::SQ_PROGRAM_CNTL] >> 24) & 7) == 7) return false;
    if (SurfacePitch(registers) == 0) return false;
    // Points and lines have no faces, so the cull bits are looked at for polygons only.
    if (polygonal && (registers[reg::PA_SU_SC_MODE_CNTL] & 3) == 3) return false;
    return true;
}

std::uint32_t EffectiveDepthControl(const GpuRegisterFile& registers) {
    if (!DrawsToEdram(registers)) return 0;
    std::uint32_t control = registers[reg::RB_DEPTHCONTROL];
    const bool test = control & (1u << 1);
    const bool write = control & (1u << 2);
    const std::uint32_t function = (control >> 4) & 7;
    // Such a test neither rejects a pixel nor changes depth, so dropping it has no visible effect.
    // The other bits, stencil included, pass through unchanged.
    if (test && !write && function == 7) control &= ~((1u << 1) | (1u << 2));
    return control;
}

bool PixelShaderNeeded(const UcodeAnalysis& pixel_shader, const GpuRegisterFile& registers) {
    // Outside the colour mode the answer is false before the shader is looked at, even for one
    // that kills pixels.
    if (EdramMode(registers) != kEdramModeColorDepth) return false;
    // These effects do not depend on the colour mask, so they are decided before any target is
    // examined.
    if (pixel_shader.kills_pixels || pixel_shader.writes_depth || !pixel_shader.memexport_stream_constants.empty()) {
        return true;
    }
    const std::uint32_t written = pixel_shader.color_targets_written & 0xF;
    // The alpha test and alpha to mask are considered only when the shader writes target 0.
    // Comparison 7 passes every pixel and therefore does not require the shader.
    if (written & 1) {
        const std::uint32_t control = registers[reg::RB_COLORCONTROL];
        const bool alpha_to_mask = control & (1u << 4);
        const bool alpha_test = (control & (1u << 3)) && (control & 7) != 7;
        if (alpha_to_mask || alpha_test) return true;
    }
    for (std::uint32_t target = 0; target < 4; ++target) {
        std::uint32_t components = 0;
        // A write to a target whose mask leaves no channel cannot be seen, so it does not make the
        // shader necessary.
        if ((written & (1u << target)) && TargetChannelMask(registers, target, components) != 0) return true;
    }
    return false;
}

std::uint32_t EffectiveColorMask(const GpuRegisterFile& registers, std::uint32_t written_targets) {
    if (EdramMode(registers) != kEdramModeColorDepth) return 0;
    std::uint32_t mask = 0;
    for (std::uint32_t target = 0; target < 4; ++target) {
        if (!(written_targets & (1u << target))) continue;
        std::uint32_t components = 0;
        std::uint32_t channels = TargetChannelMask(registers, target, components);
        // Must come before the missing channels are added: a two-channel target with mask 0 would
        // otherwise end up as 0xC and look written. With a mask of 1 the same target gives 1 | 0xC
        // = 0xD.
        if (channels == 0) continue;
        // Channels the format lacks count as written, so that a host format with them keeps them.
        channels |= (0xFu << components) & 0xF;
        mask |= channels << (4 * target);
    }
    return mask;
}

// Reduces the separate front and back offsets to one pair. The front pair wins when it is enabled
// and front faces are not culled; the back pair is used under the same conditions for back faces,
// but only while scale and offset are both still 0. Without an enabled pair the result is 0, 0.
void PolygonOffset(const GpuRegisterFile& registers, bool polygonal, float& scale, float& offset) {
    scale = 0.0f;
    offset = 0.0f;
    const std::uint32_t mode = registers[reg::PA_SU_SC_MODE_CNTL];
    const auto take_front = [&] {
        scale = RegisterFloat(registers, reg::PA_SU_POLY_OFFSET_FRONT_SCALE);
        offset = RegisterFloat(registers, reg::PA_SU_POLY_OFFSET_FRONT_OFFSET);
    };
    if (!polygonal) {
        // Non-polygonal draws have their own enable bit, but take their values from the front
        // pair.
        if (mode & (1u << 13)) take_front();
        return;
    }
    if ((mode & (1u << 11)) && !(mode & 1u)) take_front();
    // A NaN compares unequal to 0 and keeps the front values.
    if ((mode & (1u << 12)) && !(mode & 2u) && scale == 0.0f && offset == 0.0f) {
        scale = RegisterFloat(registers, reg::PA_SU_POLY_OFFSET_BACK_SCALE);
        offset = RegisterFloat(registers, reg::PA_SU_POLY_OFFSET_BACK_OFFSET);
    }
}

// Splits the guest's viewport transform into a host rectangle with a depth range and a scale and
// offset for device coordinates. Bit 16 of the clip register chooses between a viewport cut to the
// limits and one that starts at 0, 0 and leaves all placement to the transform.
void HostViewport(const GpuRegisterFile& registers, std::uint32_t x_limit, std::uint32_t y_limit,
                  HostViewportParams& params) {
    const std::uint32_t vte = registers[reg::PA_CL_VTE_CNTL];
    // A component whose enable bit is clear must act as identity, so its register is ignored and
    // the caller's neutral value is used: 1 for a scale, 0 for an offset.
    const auto value_or = [&](std::uint32_t bit, std::uint32_t number, float otherwise) {
        return (vte & (1u << bit)) ? RegisterFloat(registers, number) : otherwise;
    };
    const float x_scale = value_or(0, reg::PA_CL_VPORT_XSCALE, 1.0f);
    const float x_offset = value_or(1, reg::PA_CL_VPORT_XOFFSET, 0.0f);
    const float y_scale = value_or(2, reg::PA_CL_VPORT_YSCALE, 1.0f);
    const float y_offset = value_or(3, reg::PA_CL_VPORT_YOFFSET, 0.0f);
    const float z_scale = value_or(4, reg::PA_CL_VPORT_ZSCALE, 1.0f);
    const float z_offset = value_or(5, reg::PA_CL_VPORT_ZOFFSET, 0.0f);

    float window_x = 0.0f, window_y = 0.0f;
    if (registers[reg::PA_SU_SC_MODE_CNTL] & (1u << 16)) {
        const std::uint32_t window_offset = registers[reg::PA_SC_WINDOW_OFFSET];
        window_x = static_cast<float>(Signed15(window_offset, 0));
        window_y = static_cast<float>(Signed15(window_offset, 16));
    }
    if (!(registers[reg::PA_SU_VTX_CNTL] & 1u) && CvarHalfPixelOffset()) {
        window_x += 0.5f;
        window_y += 0.5f;
    }

    const std::uint32_t clip = registers[reg::PA_CL_CLIP_CNTL];
    if (!(clip & (1u << 16))) {
        const AxisViewport x = ClippedAxis(x_scale, x_offset + window_x, x_limit);
        const AxisViewport y = ClippedAxis(y_scale, y_offset + window_y, y_limit);
        params.x = x.start;
        params.width = x.size;
        params.ndc_scale[0] = x.ndc_scale;
        params.ndc_offset[0] = x.ndc_offset;
        params.y = y.start;
        params.height = y.size;
        params.ndc_scale[1] = y.ndc_scale;
        params.ndc_offset[1] = y.ndc_offset;
        // The depth range comes from the guest's z transform. For clip space 0..w the near end is
        // z_offset itself; for -w..w it lies one z_scale lower, so with scale and offset both 0.5
        // the range is 0 to 1.
        float near_end = z_offset;
        if (clip & (1u << 19)) {
            // Guest clip space 0..w maps onto the host's as it is.
            params.ndc_scale[2] = 1.0f;
            params.ndc_offset[2] = 0.0f;
        } else {
            // Guest clip space -w..w: the host's 0..1 is its upper half.
            near_end = z_offset - z_scale;
            params.ndc_scale[2] = 0.5f;
            params.ndc_offset[2] = 0.5f;
        }
        // Each end is clamped on its own and they are not sorted, which preserves a reversed
        // range.
        params.depth_min = std::clamp(near_end, 0.0f, 1.0f);
        params.depth_max = std::clamp(z_offset + z_scale, 0.0f, 1.0f);
    } else {
        // Positions here may already be in pixels. With scale 1, offset 0, no window shift and an
        // extent of 1280, x = 640 becomes 640 * 2 / 1280 - 1 = 0, the middle of the viewport. The
        // z transform moves into ndc_scale and ndc_offset because the depth range is fixed at 0 to
        // 1.
        const std::uint32_t extent_x = std::min(x_limit, 8192u);
        const std::uint32_t extent_y = std::min(y_limit, 8192u);
        const float fx = static_cast<float>(extent_x);
        const float fy = static_cast<float>(extent_y);
        params.x = 0;
        params.y = 0;
        params.width = extent_x;
        params.height = extent_y;
        params.ndc_scale[0] = 2.0f * x_scale / fx;
        params.ndc_offset[0] = 2.0f * (x_offset - fx / 2.0f + window_x) / fx;
        params.ndc_scale[1] = 2.0f * y_scale / fy;
        params.ndc_offset[1] = 2.0f * (y_offset - fy / 2.0f + window_y) / fy;
        params.ndc_scale[2] = z_scale;
        params.ndc_offset[2] = z_offset;
        params.depth_min = 0.0f;
        params.depth_max = 1.0f;
    }
    // The host's y axis points the other way from the guest's.
    params.ndc_scale[1] = -params.ndc_scale[1];
    params.ndc_offset[1] = -params.ndc_offset[1];
}

void ScissorRect(const GpuRegisterFile& registers, ScissorBox& box) {
    const std::uint32_t window_tl = registers[reg::PA_SC_WINDOW_SCISSOR_TL];
    const std::uint32_t window_br = registers[reg::PA_SC_WINDOW_SCISSOR_BR];
    std::int32_t left = static_cast<std::int32_t>(window_tl & 0x3FFF);
    std::int32_t top = static_cast<std::int32_t>((window_tl >> 16) & 0x3FFF);
    std::int32_t right = static_cast<std::int32_t>(window_br & 0x3FFF);
    std::int32_t bottom = static_cast<std::int32_t>((window_br >> 16) & 0x3FFF);
    // With bit 31 set the window scissor is used without the window offset. Otherwise all four
    // edges move together and may become negative, hence the signed arithmetic.
    if (!(window_tl & (1u << 31))) {
        const std::uint32_t window_offset = registers[reg::PA_SC_WINDOW_OFFSET];
        left += Signed15(window_offset, 0);
        right += Signed15(window_offset, 0);
        top += Signed15(window_offset, 16);
        bottom += Signed15(window_offset, 16);
    }
    const std::uint32_t screen_tl = registers[reg::PA_SC_SCREEN_SCISSOR_TL];
    const std::uint32_t screen_br = registers[reg::PA_SC_SCREEN_SCISSOR_BR];
    const auto pitch = static_cast<std::int32_t>(SurfacePitch(registers));
    // The pitch bounds only the horizontal edges, since the registers read here give no surface
    // height.
    left = std::min(std::max(left, Signed15(screen_tl, 0)), pitch);
    right = std::min(std::min(right, Signed15(screen_br, 0)), pitch);
    top = std::max(top, Signed15(screen_tl, 16));
    bottom = std::min(bottom, Signed15(screen_br, 16));
    // The order matters: negative edges are raised to 0 first, then right and bottom are raised to
    // left and top. Rectangles that do not overlap thus become empty instead of wrapping around in
    // the unsigned casts: left 100 and right 50 give width 0.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::max(right, left);
    bottom = std::max(bottom, top);
    box.left = static_cast<std::uint32_t>(left);
    box.top = static_cast<std::uint32_t>(top);
    box.width = static_cast<std::uint32_t>(right - left);
    box.height = static_cast<std::uint32_t>(bottom - top);
}

}  // namespace rex::graphics::draw_util
