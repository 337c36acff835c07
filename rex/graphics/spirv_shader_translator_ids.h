#pragma once
// The ids of the module that SpirvShaderTranslator builds, shared by its source files (one per
// concern: interface, control flow, operands and guest memory, stage entry, ALU).

#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <glslang/SPIRV/spvIR.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"

namespace rex::graphics {

// Every id of the module under way; a fresh record per shader forgets the last one's.
struct SpirvShaderTranslator::Ids {
    spv::Id glsl_std_450 = 0;

    spv::Id type_void = 0, type_bool = 0, type_bool2 = 0, type_bool3 = 0, type_bool4 = 0;
    spv::Id type_int = 0, type_int2 = 0, type_int3 = 0, type_int4 = 0;
    spv::Id type_uint = 0, type_uint2 = 0, type_uint3 = 0, type_uint4 = 0;
    spv::Id type_float = 0, type_float2 = 0, type_float3 = 0, type_float4 = 0;
    spv::Id type_float4_array_4 = 0, type_float4_array_6 = 0, type_uint4_array_2 = 0, type_uint4_array_4 = 0;

    spv::Id const_int_0 = 0, const_int4_0 = 0, const_uint_0 = 0, const_uint4_0 = 0;
    spv::Id const_float_0 = 0, const_float2_0 = 0, const_float3_0 = 0, const_float4_0 = 0;
    spv::Id const_float_1 = 0, const_float2_1 = 0, const_float3_1 = 0, const_float4_1 = 0;
    spv::Id const_float2_0_1 = 0;

    std::map<std::tuple<spv::Id, std::uint32_t, std::uint32_t>, spv::Id> decorated_arrays;

    spv::Id uniform_system_constants = 0;
    spv::Id uniform_float_constants = 0;
    spv::Id uniform_bool_loop_constants = 0;
    spv::Id uniform_fetch_constants = 0;
    spv::Id buffers_shared_memory = 0;
    spv::Id buffer_edram = 0;

    // Vertex stage.
    spv::Id input_vertex_index = 0, input_primitive_id = 0, input_tess_coord = 0;
    spv::Id input_patch_control_point_indices = 0, input_global_invocation_id = 0;
    std::array<spv::Id, 16> output_interpolators{};
    spv::Id output_point_size = 0, output_point_coordinates = 0, output_per_vertex = 0;
    int output_per_vertex_clip_distance = -1, output_per_vertex_cull_distance = -1;
    std::uint32_t clip_distance_count = 0, cull_distance_count = 0;

    // Pixel stage.
    std::array<spv::Id, 16> input_interpolators{};
    spv::Id input_point_coordinates = 0, input_frag_coord = 0, input_front_facing = 0;
    spv::Id input_sample_id = 0, input_sample_mask = 0;
    std::array<spv::Id, 4> output_fragment_data{};
    spv::Id output_frag_depth = 0, output_sample_mask = 0;

    spv::Function* function_main = nullptr;
    spv::Id main_system_constant_flags = 0;

    // Function variables.
    spv::Id var_predicate = 0, var_loop_count = 0, var_address_register = 0, var_loop_address = 0;
    spv::Id var_previous_scalar = 0, var_vfetch_address = 0, var_tfetch_lod = 0;
    spv::Id var_tfetch_gradients_h = 0, var_tfetch_gradients_v = 0, var_registers = 0;
    spv::Id var_rectangle_guest_vertex_index = 0, var_rectangle_per_vertex = 0;
    std::vector<spv::Id> var_rectangle_clip_distances, var_rectangle_cull_distances;
    std::array<spv::Id, 16> var_rectangle_interpolators{};
    spv::Id var_memexport_address = 0, var_memexport_data_written = 0;
    std::array<spv::Id, 5> var_memexport_data{};

    // The control-flow skeleton.
    spv::Block* main_loop_header = nullptr;
    spv::Block* main_dispatch = nullptr;
    spv::Block* main_dispatch_merge = nullptr;
    spv::Block* main_loop_continue = nullptr;
    spv::Block* main_body_exit = nullptr;
    spv::Block* main_loop_merge = nullptr;
    spv::Id main_loop_label_current = 0;
    spv::Id main_loop_label_next = 0;
    std::unique_ptr<spv::Instruction> main_switch_pending;

    // Conditions of the control-flow emission; a null merge block means none is open.
    spv::Block* exec_condition_merge = nullptr;
    int exec_condition_bool_constant = -1;  // -1: the predicate
    bool exec_condition = false;
    spv::Block* instruction_predicate_merge = nullptr;
    bool instruction_predicate_condition = false;
    bool predicate_written = false;
    // (int constant of the target control-flow index, the block that records it).
    std::vector<std::pair<spv::Id, spv::Block*>> next_label_pairs;

    // Stage entry.
    spv::Id memexport_condition = 0;  // absent: export is unrestricted
    spv::Id var_point_size_edge_flag_kill_vertex = 0, var_kill_pixel = 0;
    spv::Id var_fragment_depth = 0, var_fsi_color_written = 0;
    std::array<spv::Id, 4> var_fragment_data{};

    // The EDRAM pixel shader: the coverage word as emission replaces it, the per-pixel values, and
    // the selection the shader body runs in after an early test.
    spv::Id edram_sample_count_code = 0, edram_coverage = 0;
    spv::Id edram_depth_address = 0, edram_color_offset_32 = 0, edram_color_offset_64 = 0;
    std::array<spv::Id, 4> edram_deferred{};
    std::unique_ptr<SpirvBuilder::IfElseBlock> edram_quad_selection;
};

}  // namespace rex::graphics
