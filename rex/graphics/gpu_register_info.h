#pragma once
// Names and value types of the console GPU's registers, for diagnostics. Only some registers carry a
// name here; the others read as empty and are shown by number.
#include <cstdint>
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

}  // namespace rex::graphics
