#include <cstring>

#include "rex/graphics/gpu_register_file.h"
#include "state.h"

namespace devuvo_z_avezirod {

void ApplyRegisterWrites(const std::uint32_t* runs, std::size_t words, std::uint32_t* registers) {
    constexpr std::uint32_t kRegisters = rex::graphics::GpuRegisterFile::kRegisterCount;
    std::size_t at = 0;
    while (words - at >= 2) {
        const std::uint32_t header = runs[at];
        const std::uint32_t first = runs[at + 1];
        const std::uint32_t n = header & 0xFFFFFF;
        // A cut run would read past the list, a run past the file would write past it.
        if (n > words - at - 2 || first >= kRegisters || n > kRegisters - first) return;
        const std::uint32_t* values = runs + at + 2;
        if ((header >> 24) == kRunGuestOrder) {
            for (std::uint32_t i = 0; i < n; ++i) registers[first + i] = __builtin_bswap32(values[i]);
        } else {
            std::memcpy(registers + first, values, std::size_t{n} * 4);
        }
        at += 2 + std::size_t{n};
    }
}

}  // namespace devuvo_z_avezirod
