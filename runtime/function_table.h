#pragma once
// The table of host function pointers that computed guest calls read: directly after the game image, one
// 8-byte slot per 4 bytes of code, for the code and 64 KiB past it (the reach of the indirect path's
// range test). Filled once at set-up, before any guest thread runs.
#include <cstdint>
#include <string>

#include "runtime/memory.h"
#include "runtime/ppc_context.h"

namespace rex::runtime {

// The code the range test admits: code size plus this span.
constexpr std::uint32_t kIndirectSpan = 0x10000;

constexpr std::uint32_t kStatusSuccess = 0x00000000;
constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;

// Guest address of the slot of code address `guest`.
constexpr std::uint32_t FunctionSlotAddress(const PPCImageInfo& image, std::uint32_t guest) {
    return image.image_base + image.image_size + (guest - image.code_base) * 2;
}

// Commits the image and the table, checks the mapping table (ascending, multiples of 4, inside the code)
// and fills one slot per entry. On a bad entry nothing is filled and the answer is kStatusUnsuccessful,
// with the reason logged and in `why`.
std::uint32_t FillFunctionTable(memory::Memory& memory, const PPCImageInfo& image, std::string* why = nullptr);

}  // namespace rex::runtime
