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
}  // namespace registers

}  // namespace rex::graphics
