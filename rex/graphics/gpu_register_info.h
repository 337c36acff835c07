#pragma once
// Names and value types of the console GPU's registers, for diagnostics. Only some registers carry a
// name here; the others read as empty and are shown by number.
#include <cstdint>
#include <optional>
#include <string>

namespace rex::graphics {

struct GpuRegisterInfo {
    enum class Type : std::uint8_t { kInteger = 0, kFloat = 1 };

    Type type = Type::kInteger;
    std::string name;  // empty: the register has no name here

    bool empty() const { return name.empty(); }
};

// The entry of register `number`; empty for numbers without a name and past the register file.
const GpuRegisterInfo& GpuRegisterInfoOf(std::uint32_t number);

// Register numbers that code reads by name. A register whose number is not known here is an empty
// optional: its readers skip it and take the value a call that never wrote it would leave.
namespace registers {
inline constexpr std::uint32_t VGT_DMA_BASE = 0x21FA;
inline constexpr std::uint32_t VGT_DRAW_INITIATOR = 0x21FC;
inline constexpr std::uint32_t RB_SAMPLE_COUNT_ADDR = 0x2325;
inline constexpr std::uint32_t SHADER_CONSTANT_FETCH_31_4 = 0x48BE;
inline constexpr std::uint32_t SHADER_CONSTANT_FETCH_31_5 = 0x48BF;
inline constexpr std::optional<std::uint32_t> RB_COPY_DEST_INFO;
inline constexpr std::optional<std::uint32_t> RB_DEPTH_CLEAR;
// Read by a draw to find its shaders, primitives and pipeline.
inline constexpr std::uint32_t RB_SURFACE_INFO = 0x2000;
inline constexpr std::uint32_t PA_SC_WINDOW_OFFSET = 0x2080;
inline constexpr std::uint32_t PA_SC_WINDOW_SCISSOR_TL = 0x2081;
inline constexpr std::uint32_t PA_SC_WINDOW_SCISSOR_BR = 0x2082;
inline constexpr std::uint32_t SQ_PROGRAM_CNTL = 0x2180;
inline constexpr std::uint32_t SQ_CONTEXT_MISC = 0x2181;
inline constexpr std::uint32_t SQ_INTERPOLATOR_CNTL = 0x2182;
inline constexpr std::uint32_t VGT_DMA_SIZE = 0x21FB;
inline constexpr std::uint32_t RB_COLORCONTROL = 0x2202;
inline constexpr std::uint32_t PA_CL_CLIP_CNTL = 0x2204;
inline constexpr std::uint32_t RB_MODECONTROL = 0x2208;
inline constexpr std::uint32_t VGT_OUTPUT_PATH_CNTL = 0x2284;
// Read by the draw's submission.
inline constexpr std::uint32_t RB_DEPTH_INFO = 0x2002;
inline constexpr std::uint32_t VGT_MAX_VTX_INDX = 0x2100;
inline constexpr std::uint32_t VGT_INDX_OFFSET = 0x2102;
inline constexpr std::uint32_t VGT_MULTI_PRIM_IB_RESET_INDX = 0x2103;
inline constexpr std::uint32_t RB_BLEND_RED = 0x2105;  // to RB_BLEND_ALPHA at 0x2108
inline constexpr std::uint32_t PA_CL_VTE_CNTL = 0x2206;
inline constexpr std::uint32_t PA_SU_POINT_SIZE = 0x2280;
inline constexpr std::uint32_t SHADER_CONSTANT_000_X = 0x4000;        // the 256 vertex constants
inline constexpr std::uint32_t SHADER_CONSTANT_256_X = 0x4400;        // the 256 pixel constants
inline constexpr std::uint32_t SHADER_CONSTANT_FETCH_00_0 = 0x4800;   // 32 fetch constants of 6 dwords
inline constexpr std::uint32_t SHADER_CONSTANT_BOOL_000_031 = 0x4900; // bool and loop constants, 160 bytes
inline constexpr std::optional<std::uint32_t> RB_ALPHA_REF;
inline constexpr std::optional<std::uint32_t> VGT_MIN_VTX_INDX;
inline constexpr std::optional<std::uint32_t> PA_SU_POINT_MINMAX;
}  // namespace registers

}  // namespace rex::graphics
