#include "draw_modifications.h"

#include <algorithm>

#include "rex/graphics/gpu_register_info.h"

namespace devuvo_z_avezirod {

namespace regs = rex::graphics::registers;
using rex::graphics::PrimitiveProcessor;
using rex::graphics::ShaderModification;

std::uint32_t DynamicRegisterCount(const rex::graphics::UcodeAnalysis& shader, std::uint32_t program_count_field) {
    if (!shader.register_dynamic_addressing) return 0;
    return std::max(shader.register_bound, program_count_field + 1);
}

ShaderModification VertexModification(std::uint64_t default_modification,
                                      const rex::graphics::GpuRegisterFile& registers,
                                      const rex::graphics::UcodeAnalysis& vertex_shader,
                                      const rex::graphics::ProcessedPrimitives& primitives,
                                      std::uint32_t interpolator_mask, std::int32_t param_gen) {
    // Of the default only the register count and host stage are taken: clip planes, kill as cull and
    // tessellation spacing stay off, and nothing above them is defined.
    const ShaderModification defaults(default_modification);
    ShaderModification modification;
    modification.set_vs_register_count(defaults.vs_register_count()).set_vs_host_stage(defaults.vs_host_stage());
    modification.set_vs_interpolators(interpolator_mask);
    bool point_size;
    if (primitives.host_vertex_shader_type == PrimitiveProcessor::kVsPointListExpansion) {
        // Expanded points take their size from the shader only when the pixel shader reads point
        // coordinates from it.
        point_size = param_gen != kNoParamGen;
    } else {
        point_size = primitives.guest_primitive_type == PrimitiveProcessor::kPointList &&
                     (vertex_shader.point_size_edge_flag_kill_vertex_written & 1) != 0;
    }
    modification.set_vs_point_size_output(point_size);
    modification.set_vs_point_clip_mode((registers[regs::PA_CL_CLIP_CNTL] >> 14) & 3);
    return modification;
}

namespace {

// The interpolators read at the centroid: only on a multisampled surface, as the game's sample
// control asks.
std::uint32_t CentroidMask(const rex::graphics::GpuRegisterFile& registers) {
    if (((registers[regs::RB_SURFACE_INFO] >> 16) & 3) == 0) return 0;
    switch ((registers[regs::SQ_CONTEXT_MISC] >> 2) & 3) {
        case 0: return 0xFFFF;
        case 2:
        case 3: return ~(registers[regs::SQ_INTERPOLATOR_CNTL] >> 16) & 0xFFFF;
        default: return 0;
    }
}

// Early depth and stencil tests are right only when the shader cannot change which pixels survive or
// what depth they write.
bool EarlyTestsAllowed(const rex::graphics::GpuRegisterFile& registers,
                       const rex::graphics::UcodeAnalysis& pixel_shader) {
    if (pixel_shader.writes_depth || pixel_shader.kills_pixels || pixel_shader.export_data_written != 0) return false;
    if ((pixel_shader.color_targets_written & 1) == 0) return true;
    const std::uint32_t color_control = registers[regs::RB_COLORCONTROL];
    const bool alpha_to_mask = (color_control >> 4) & 1;
    const bool alpha_test = ((color_control >> 3) & 1) && (color_control & 7) != 7;
    return !alpha_to_mask && !alpha_test;
}

}  // namespace

ShaderModification PixelModification(std::uint64_t default_modification,
                                     const rex::graphics::GpuRegisterFile& registers,
                                     const rex::graphics::UcodeAnalysis& pixel_shader,
                                     std::uint32_t guest_primitive_type, std::uint32_t interpolator_mask,
                                     std::int32_t param_gen) {
    ShaderModification modification(default_modification);
    modification.set_ps_interpolators(interpolator_mask);
    modification.set_ps_centroid(interpolator_mask & CentroidMask(registers));
    const bool has_param_gen = param_gen >= 0 && param_gen <= 15;
    modification.set_ps_param_gen(has_param_gen);
    modification.set_ps_param_gen_register(has_param_gen ? static_cast<std::uint32_t>(param_gen) : 0);
    modification.set_ps_param_gen_points(has_param_gen && guest_primitive_type == PrimitiveProcessor::kPointList);
    modification.set_ps_depth_mode(EarlyTestsAllowed(registers, pixel_shader) ? 1 : 0);
    return modification;
}

}  // namespace devuvo_z_avezirod
