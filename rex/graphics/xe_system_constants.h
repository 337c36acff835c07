/*
 * Fixes the byte layout of the shaders' per-draw constants on the host side and maps each member
 * name to its place in the shader's block. The record follows byte offsets, and compile-time
 * checks hold it to them. The table beside it lists the same members in the shader's declaration
 * order, taking its offsets from the record, so a byte position is written down in one place.
 * XeSystemConstantIndex searches that table by name and answers a position in declaration order,
 * which is not the position of the field in the record.
 */
#pragma once
// The per-draw uniform block of every translated shader, as the host fills it: 536 bytes at the
// offsets the shaders read. The declaration order of the shader's block differs from the offset
// order (user_clip_planes at 28, vertex_index_min/max at 496); this record follows the offsets.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace rex::graphics {

// Every field is built from 4-byte integers or floats, so the compiler has no reason to insert
// gaps and each offset is the sum of the sizes before it. A field of 8-byte alignment could break
// this. In two-dimensional arrays each outer step is 16 bytes: texture_swizzles[2][1] lies at 208
// + 2 x 16 + 4 = 244.
struct XeSystemConstants {
    std::uint32_t flags;                           // 0
    std::uint32_t vertex_index_load_address;       // 4
    std::uint32_t vertex_index_endian;             // 8
    std::uint32_t line_loop_closing_index;         // 12
    std::int32_t vertex_base_index;                // 16
    std::uint32_t vertex_index_reset;              // 20
    std::uint32_t compute_memexport_vertex_count;  // 24
    // Six planes of four floats take 96 bytes, which puts ndc_scale at 28 + 96 = 124.
    float user_clip_planes[6][4];                  // 28, stride 16
    // Three floats take 12 bytes with no fourth one for padding, so the scalar after them starts
    // at 124 + 12 = 136. ndc_offset and its neighbour are packed the same way.
    float ndc_scale[3];                            // 124
    float point_vertex_diameter_min;               // 136
    float ndc_offset[3];                           // 140
    float point_vertex_diameter_max;               // 152
    float point_constant_diameter[2];              // 156
    float point_screen_diameter_to_ndc_radius[2];  // 164
    std::uint32_t textures_resolution_scaled;      // 172
    // Eight words in two rows of four, 32 bytes, ending where texture_swizzles begins at 208.
    std::uint32_t texture_swizzled_signs[2][4];    // 176
    std::uint32_t texture_swizzles[4][4];          // 208
    float alpha_test_reference;                    // 272
    std::uint32_t alpha_to_mask;                   // 276
    std::uint32_t edram_32bpp_tile_pitch_dwords_scaled;  // 280
    std::uint32_t edram_depth_base_dwords_scaled;  // 284
    float color_exp_bias[4];                       // 288
    float edram_poly_offset_front_scale;           // 304
    float edram_poly_offset_back_scale;            // 308
    float edram_poly_offset_front_offset;          // 312
    float edram_poly_offset_back_offset;           // 316
    std::uint32_t edram_stencil_front[2];          // 320
    std::uint32_t edram_stencil_back[2];           // 328
    std::uint32_t edram_rt_base_dwords_scaled[4];  // 336
    std::uint32_t edram_rt_format_flags[4];        // 352
    std::uint32_t edram_rt_blend_factors_ops[4];   // 368
    // Two rows of four words; element [1][2] lies at 384 + 16 + 8 = 408.
    std::uint32_t edram_rt_keep_mask[2][4];        // 384
    float edram_rt_clamp[4][4];                    // 416
    float edram_blend_constant[4];                 // 480
    // Last in the record before the padding, yet declared right after user_clip_planes in the
    // shader's block, so these two have table indices 8 and 9.
    std::uint32_t vertex_index_min;                // 496
    std::uint32_t vertex_index_max;                // 500
    // Explicit filler: 504 + 8 brings texture_resolution_scale to 512. It is no member of the
    // shader's block and so has no entry in the table.
    std::uint32_t padding_504[2];                  // 504
    float texture_resolution_scale[4];             // 512, only with scale in constants
    float pixel_position_scale_reciprocal[2];      // 528, only with scale in constants
};

// The last field ends at 528 + 8 = 536. With 4-byte alignment no tail padding is added, so the
// size is exactly the end of that field.
static_assert(sizeof(XeSystemConstants) == 536);
// These checks pin selected fields, and those between two of them are held by their sizes.
// Exchanging two fields of equal size between two pinned ones, such as alpha_to_mask and
// edram_depth_base_dwords_scaled, would still compile, so keep the order as well as the sums.
static_assert(offsetof(XeSystemConstants, user_clip_planes) == 28);
static_assert(offsetof(XeSystemConstants, ndc_scale) == 124);
static_assert(offsetof(XeSystemConstants, point_vertex_diameter_min) == 136);
static_assert(offsetof(XeSystemConstants, ndc_offset) == 140);
static_assert(offsetof(XeSystemConstants, point_constant_diameter) == 156);
static_assert(offsetof(XeSystemConstants, point_screen_diameter_to_ndc_radius) == 164);
static_assert(offsetof(XeSystemConstants, textures_resolution_scaled) == 172);
static_assert(offsetof(XeSystemConstants, texture_swizzled_signs) == 176);
static_assert(offsetof(XeSystemConstants, texture_swizzles) == 208);
static_assert(offsetof(XeSystemConstants, alpha_test_reference) == 272);
static_assert(offsetof(XeSystemConstants, color_exp_bias) == 288);
static_assert(offsetof(XeSystemConstants, edram_stencil_front) == 320);
static_assert(offsetof(XeSystemConstants, edram_rt_base_dwords_scaled) == 336);
static_assert(offsetof(XeSystemConstants, edram_rt_keep_mask) == 384);
static_assert(offsetof(XeSystemConstants, edram_rt_clamp) == 416);
static_assert(offsetof(XeSystemConstants, edram_blend_constant) == 480);
static_assert(offsetof(XeSystemConstants, vertex_index_min) == 496);
static_assert(offsetof(XeSystemConstants, vertex_index_max) == 500);
static_assert(offsetof(XeSystemConstants, texture_resolution_scale) == 512);
static_assert(offsetof(XeSystemConstants, pixel_position_scale_reciprocal) == 528);

// The shader block's members in declaration order: name and byte offset in the record above.
struct XeSystemConstantMember {
    // Points to a string literal in the table below, which lives as long as the program. It is the
    // key for the search and must be spelled as the shader side asks for it.
    const char* name;
    // In bytes from the start of the record, not in words or registers.
    std::uint32_t offset;
};
// The position of an entry is its meaning: it is the member index that XeSystemConstantIndex
// returns. A new entry must therefore go where the shader's block declares the member, not where
// its offset would put it. The difference shows at ndc_scale, which has index 10 here but is the
// ninth field of the record.
inline constexpr XeSystemConstantMember kXeSystemConstantMembers[] = {
    {"flags", offsetof(XeSystemConstants, flags)},
    {"vertex_index_load_address", offsetof(XeSystemConstants, vertex_index_load_address)},
    {"vertex_index_endian", offsetof(XeSystemConstants, vertex_index_endian)},
    {"line_loop_closing_index", offsetof(XeSystemConstants, line_loop_closing_index)},
    {"vertex_base_index", offsetof(XeSystemConstants, vertex_base_index)},
    {"vertex_index_reset", offsetof(XeSystemConstants, vertex_index_reset)},
    {"compute_memexport_vertex_count", offsetof(XeSystemConstants, compute_memexport_vertex_count)},
    {"user_clip_planes", offsetof(XeSystemConstants, user_clip_planes)},
    {"vertex_index_min", offsetof(XeSystemConstants, vertex_index_min)},
    {"vertex_index_max", offsetof(XeSystemConstants, vertex_index_max)},
    {"ndc_scale", offsetof(XeSystemConstants, ndc_scale)},
    {"point_vertex_diameter_min", offsetof(XeSystemConstants, point_vertex_diameter_min)},
    {"ndc_offset", offsetof(XeSystemConstants, ndc_offset)},
    {"point_vertex_diameter_max", offsetof(XeSystemConstants, point_vertex_diameter_max)},
    {"point_constant_diameter", offsetof(XeSystemConstants, point_constant_diameter)},
    {"point_screen_diameter_to_ndc_radius", offsetof(XeSystemConstants, point_screen_diameter_to_ndc_radius)},
    {"textures_resolution_scaled", offsetof(XeSystemConstants, textures_resolution_scaled)},
    {"texture_swizzled_signs", offsetof(XeSystemConstants, texture_swizzled_signs)},
    {"texture_swizzles", offsetof(XeSystemConstants, texture_swizzles)},
    {"alpha_test_reference", offsetof(XeSystemConstants, alpha_test_reference)},
    {"alpha_to_mask", offsetof(XeSystemConstants, alpha_to_mask)},
    {"edram_32bpp_tile_pitch_dwords_scaled", offsetof(XeSystemConstants, edram_32bpp_tile_pitch_dwords_scaled)},
    {"edram_depth_base_dwords_scaled", offsetof(XeSystemConstants, edram_depth_base_dwords_scaled)},
    {"color_exp_bias", offsetof(XeSystemConstants, color_exp_bias)},
    {"edram_poly_offset_front_scale", offsetof(XeSystemConstants, edram_poly_offset_front_scale)},
    {"edram_poly_offset_back_scale", offsetof(XeSystemConstants, edram_poly_offset_back_scale)},
    {"edram_poly_offset_front_offset", offsetof(XeSystemConstants, edram_poly_offset_front_offset)},
    {"edram_poly_offset_back_offset", offsetof(XeSystemConstants, edram_poly_offset_back_offset)},
    {"edram_stencil_front", offsetof(XeSystemConstants, edram_stencil_front)},
    {"edram_stencil_back", offsetof(XeSystemConstants, edram_stencil_back)},
    {"edram_rt_base_dwords_scaled", offsetof(XeSystemConstants, edram_rt_base_dwords_scaled)},
    {"edram_rt_format_flags", offsetof(XeSystemConstants, edram_rt_format_flags)},
    {"edram_rt_blend_factors_ops", offsetof(XeSystemConstants, edram_rt_blend_factors_ops)},
    {"edram_rt_keep_mask", offsetof(XeSystemConstants, edram_rt_keep_mask)},
    {"edram_rt_clamp", offsetof(XeSystemConstants, edram_rt_clamp)},
    {"edram_blend_constant", offsetof(XeSystemConstants, edram_blend_constant)},
    {"texture_resolution_scale", offsetof(XeSystemConstants, texture_resolution_scale)},
    {"pixel_position_scale_reciprocal", offsetof(XeSystemConstants, pixel_position_scale_reciprocal)},
};
// The record has 39 fields, and all but the padding are listed. Adding a member means changing the
// record, the table and this count together; the count alone does not notice a wrong order.
static_assert(std::size(kXeSystemConstantMembers) == 38);

// The declaration index of member `name` in the shader's block; -1 when there is none.
constexpr int XeSystemConstantIndex(std::string_view name) {
    // Compares the text, not the pointers, and the match is exact and case-sensitive. "flags"
    // gives 0 and "vertex_index_min" gives 8. Being constexpr, the search can run at compile time,
    // so a linear scan is enough.
    for (std::size_t i = 0; i < std::size(kXeSystemConstantMembers); ++i) {
        if (name == kXeSystemConstantMembers[i].name) {
            return static_cast<int>(i);
        }
    }
    // Reached for an empty name, a misspelt one or "padding_504". Test for it before using the
    // result as an unsigned index, where -1 would wrap to a huge value.
    return -1;
}

}  // namespace rex::graphics
