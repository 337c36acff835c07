#pragma once
// What a call's captured register writes say about one register. A register whose number is not
// known reads as never written.
#include <cstdint>
#include <optional>
#include <vector>

#include "state.h"

namespace devuvo_z_avezirod {

// The last value the writes gave the register; none when they gave it none.
inline std::optional<std::uint32_t> LastWrite(const std::vector<RegisterWrite>& writes,
                                              std::optional<std::uint32_t> register_number) {
    if (!register_number) return std::nullopt;
    for (auto write = writes.rbegin(); write != writes.rend(); ++write) {
        if (write->register_number == *register_number) return write->value;
    }
    return std::nullopt;
}

// The last nonzero value the writes gave the register, 0 when none: a later write of 0 (the call
// putting the register back after its copy) does not hide the value the copy used.
inline std::uint32_t LastNonzeroWrite(const std::vector<RegisterWrite>& writes,
                                      std::optional<std::uint32_t> register_number) {
    if (!register_number) return 0;
    for (auto write = writes.rbegin(); write != writes.rend(); ++write) {
        if (write->register_number == *register_number && write->value != 0) return write->value;
    }
    return 0;
}

}  // namespace devuvo_z_avezirod
