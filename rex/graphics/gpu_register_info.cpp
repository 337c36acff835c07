/*
 * Builds a table with one entry per register number and answers lookups from it. Individually
 * named registers come from a constant list, while the names of the shader constants are generated
 * because they follow a regular layout. The table is built on the first lookup and not changed
 * afterwards, so the references handed out stay valid while the program runs.
 */
#include "rex/graphics/gpu_register_info.h"

#include <fmt/format.h>

#include <vector>

#include "rex/graphics/gpu_register_file.h"

namespace rex::graphics {
namespace {

using Type = GpuRegisterInfo::Type;

// Holds the name as a plain pointer so that the list can be constexpr; BuildTable copies it into
// the std::string of the table entry.
struct Named {
    std::uint32_t number;
    const char* name;
    Type type;
};

constexpr Type kInt = Type::kInteger;
constexpr Type kFloat = Type::kFloat;

// Registers outside the generated ranges. Each number must be below kRegisterCount, because
// BuildTable uses it as an index unchecked.
constexpr Named kNamed[] = {
    {0x2000, "RB_SURFACE_INFO", kInt},
    {0x2001, "RB_COLOR_INFO", kInt},
    {0x2002, "RB_DEPTH_INFO", kInt},
    {0x2003, "RB_COLOR1_INFO", kInt},
    {0x2004, "RB_COLOR2_INFO", kInt},
    {0x2005, "RB_COLOR3_INFO", kInt},
    {0x200E, "PA_SC_SCREEN_SCISSOR_TL", kInt},
    {0x200F, "PA_SC_SCREEN_SCISSOR_BR", kInt},
    {0x2080, "PA_SC_WINDOW_OFFSET", kInt},
    {0x2081, "PA_SC_WINDOW_SCISSOR_TL", kInt},
    {0x2082, "PA_SC_WINDOW_SCISSOR_BR", kInt},
    {0x2100, "VGT_MAX_VTX_INDX", kInt},
    {0x2102, "VGT_INDX_OFFSET", kInt},
    {0x2103, "VGT_MULTI_PRIM_IB_RESET_INDX", kInt},
    {0x2104, "RB_COLOR_MASK", kInt},
    {0x2105, "RB_BLEND_RED", kFloat},
    {0x2108, "RB_BLEND_ALPHA", kFloat},
    {0x210C, "RB_STENCILREFMASK_BF", kInt},
    {0x210D, "RB_STENCILREFMASK", kInt},
    {0x210F, "PA_CL_VPORT_XSCALE", kFloat},
    {0x2110, "PA_CL_VPORT_XOFFSET", kFloat},
    {0x2111, "PA_CL_VPORT_YSCALE", kFloat},
    {0x2112, "PA_CL_VPORT_YOFFSET", kFloat},
    {0x2113, "PA_CL_VPORT_ZSCALE", kFloat},
    {0x2114, "PA_CL_VPORT_ZOFFSET", kFloat},
    {0x2180, "SQ_PROGRAM_CNTL", kInt},
    {0x2181, "SQ_CONTEXT_MISC", kInt},
    {0x2182, "SQ_INTERPOLATOR_CNTL", kInt},
    {0x2184, "SQ_WRAPPING_1", kInt},
    {0x21FA, "VGT_DMA_BASE", kInt},
    {0x21FB, "VGT_DMA_SIZE", kInt},
    {0x21FC, "VGT_DRAW_INITIATOR", kInt},
    {0x2200, "RB_DEPTHCONTROL", kInt},
    {0x2201, "RB_BLENDCONTROL0", kInt},
    {0x2202, "RB_COLORCONTROL", kInt},
    {0x2204, "PA_CL_CLIP_CNTL", kInt},
    {0x2205, "PA_SU_SC_MODE_CNTL", kInt},
    {0x2206, "PA_CL_VTE_CNTL", kInt},
    {0x2208, "RB_MODECONTROL", kInt},
    {0x2209, "RB_BLENDCONTROL1", kInt},
    {0x220A, "RB_BLENDCONTROL2", kInt},
    {0x220B, "RB_BLENDCONTROL3", kInt},
    {0x2280, "PA_SU_POINT_SIZE", kInt},
    {0x2284, "VGT_OUTPUT_PATH_CNTL", kInt},
    {0x2285, "VGT_HOS_CNTL", kInt},
    {0x2294, "VGT_ENHANCE", kInt},
    {0x2300, "PA_SC_LINE_CNTL", kInt},
    {0x2302, "PA_SU_VTX_CNTL", kInt},
    {0x2307, "SQ_VS_CONST", kInt},
    {0x2308, "SQ_PS_CONST", kInt},
    {0x2318, "RB_COPY_CONTROL", kInt},
    {0x2323, "RB_COPY_SURFACE_SLICE", kInt},
    {0x2324, "RB_SAMPLE_COUNT_CTL", kInt},
    {0x2325, "RB_SAMPLE_COUNT_ADDR", kInt},
    {0x2380, "PA_SU_POLY_OFFSET_FRONT_SCALE", kFloat},
    {0x2381, "PA_SU_POLY_OFFSET_FRONT_OFFSET", kFloat},
    {0x2382, "PA_SU_POLY_OFFSET_BACK_SCALE", kFloat},
    {0x2383, "PA_SU_POLY_OFFSET_BACK_OFFSET", kFloat},
    {0x2387, "PA_CL_POINT_CULL_RAD", kInt},
    {0x5000, "SHADER_CONSTANT_FLUSH_FETCH_0", kInt},
};

// Starts from default entries, so every number that nothing below fills keeps an empty name.
std::vector<GpuRegisterInfo> BuildTable() {
    std::vector<GpuRegisterInfo> table(GpuRegisterFile::kRegisterCount);
    for (const Named& named : kNamed) table[named.number] = {named.type, named.name};
    // The shader constants: float constants by component, fetch constants by slot and dword, the boolean
    // constants 32 bits per register, and the loop constants.
    constexpr char kComponents[] = {'X', 'Y', 'Z', 'W'};
    // Four registers per constant, 0x4000 to 0x47FF. Constant 256 starts at 0x4000 + 4 * 256 =
    // 0x4400, and its first name is SHADER_CONSTANT_256_X.
    for (std::uint32_t c = 0; c < 512; ++c) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            table[0x4000 + 4 * c + i] = {kFloat, fmt::format("SHADER_CONSTANT_{:03}_{}", c, kComponents[i])};
        }
    }
    // Six dwords per slot, 0x4800 to 0x48BF: dword 4 of slot 31 is 0x4800 + 190 = 0x48BE.
    for (std::uint32_t slot = 0; slot < 32; ++slot) {
        for (std::uint32_t i = 0; i < 6; ++i) {
            table[0x4800 + 6 * slot + i] = {kInt, fmt::format("SHADER_CONSTANT_FETCH_{:02}_{}", slot, i)};
        }
    }
    for (std::uint32_t b = 0; b < 8; ++b) {
        // The name carries the range of bits in the register: 0x4901 is
        // SHADER_CONSTANT_BOOL_032_063.
        table[0x4900 + b] = {kInt, fmt::format("SHADER_CONSTANT_BOOL_{:03}_{:03}", 32 * b, 32 * b + 31)};
    }
    // Follows directly on the eight boolean registers and ends at 0x4927.
    for (std::uint32_t loop = 0; loop < 32; ++loop) {
        table[0x4908 + loop] = {kInt, fmt::format("SHADER_CONSTANT_LOOP_{:02}", loop)};
    }
    return table;
}

}  // namespace

// Both statics are initialised once, even when threads make the first call together. Numbers past
// the table get the shared empty entry, so callers can pass any value and need only check empty().
const GpuRegisterInfo& GpuRegisterInfoOf(std::uint32_t number) {
    static const std::vector<GpuRegisterInfo> table = BuildTable();
    static const GpuRegisterInfo none;
    return number < table.size() ? table[number] : none;
}

}  // namespace rex::graphics
