#pragma once
// The values of the console GPU's registers, in host byte order, register n at index n.
#include <cstdint>

namespace rex::graphics {

class GpuRegisterFile {
public:
    static constexpr std::uint32_t kRegisterCount = 20483;  // registers 0 to 0x5002

    std::uint32_t values[kRegisterCount] = {};

    std::uint32_t& operator[](std::uint32_t number) { return values[number]; }
    std::uint32_t operator[](std::uint32_t number) const { return values[number]; }
};

}  // namespace rex::graphics
