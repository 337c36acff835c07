#pragma once
// The index scans and reset replacements of the primitive processor. Each handles the indices before
// the source's first 16-byte boundary one at a time, then whole 16-byte blocks (eight 16-bit or four
// 32-bit indices), then the tail one at a time. Destinations of the same width are best co-aligned
// with the source (equal address modulo 16), so that their blocks are aligned too.
#include <cstdint>

namespace rex::graphics::index_blocks {

// The value in host order of a guest index stored in guest byte order with endian mode 0-3
// (none, 8-in-16, 8-in-32, 16-in-32).
constexpr std::uint32_t Swap32(std::uint32_t value, std::uint32_t endian) {
    switch (endian & 3) {
        case 1: return ((value >> 8) & 0x00FF00FFu) | ((value << 8) & 0xFF00FF00u);
        case 2: return __builtin_bswap32(value);
        case 3: return (value >> 16) | (value << 16);
        default: return value;
    }
}

// True when some index equals `value`.
bool Contains16(const std::uint16_t* source, std::uint32_t count, std::uint16_t value);
// Whether `value` and whether 0xFFFF occur, in one pass.
struct Found16 {
    bool value = false;
    bool all_ones = false;
};
Found16 Find16WithAllOnes(const std::uint16_t* source, std::uint32_t count, std::uint16_t value);
// True when some index AND `mask` equals `value`. A 32-bit index buffer holds half as many indices per
// block as a 16-bit one, so where the processor has AVX2 the blocks are tested two to a register;
// elsewhere this is ContainsMasked32By16.
bool ContainsMasked32(const std::uint32_t* source, std::uint32_t count, std::uint32_t mask, std::uint32_t value);
bool ContainsMasked32By16(const std::uint32_t* source, std::uint32_t count, std::uint32_t mask, std::uint32_t value);

// `reset` becomes 0xFFFF, every other index is copied.
void ReplaceReset16(const std::uint16_t* source, std::uint16_t* destination, std::uint32_t count,
                    std::uint16_t reset);
// `reset` becomes 0xFFFFFFFF, every other index is zero-extended. The destination is 4-byte aligned,
// best congruent to twice the source's address modulo 16.
void ReplaceReset16To32(const std::uint16_t* source, std::uint32_t* destination, std::uint32_t count,
                        std::uint16_t reset);
// An index whose masked value equals `reset` becomes 0xFFFFFFFF, every other its masked value swapped by
// `endian` (0 to leave the swap to the vertex shader).
void ReplaceReset32(const std::uint32_t* source, std::uint32_t* destination, std::uint32_t count,
                    std::uint32_t mask, std::uint32_t reset, std::uint32_t endian);
// Every index swapped by `endian` and masked to 24 bits.
void SwapMask32(const std::uint32_t* source, std::uint32_t* destination, std::uint32_t count, std::uint32_t endian);

}  // namespace rex::graphics::index_blocks
