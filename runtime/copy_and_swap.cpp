/*
 * Reverses the bytes of each word while copying, so 0x11223344 becomes 0x44332211; a count of zero
 * writes nothing.
 */
#include "runtime/copy_and_swap.h"

#include <cstdint>
#include <cstring>

namespace rex::memory {

void copy_and_swap_32_aligned(void* dest, const void* src, std::size_t count) {
    auto* out = static_cast<std::uint32_t*>(dest);
    const auto* in = static_cast<const std::uint32_t*>(src);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = __builtin_bswap32(in[i]);
    }
}

void copy_and_swap_32_unaligned(void* dest, const void* src, std::size_t count) {
    auto* out = static_cast<unsigned char*>(dest);
    const auto* in = static_cast<const unsigned char*>(src);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word;
        // memcpy works at any address, whereas dereferencing a misaligned word pointer is
        // undefined behaviour; the store below uses it for the same reason.
        std::memcpy(&word, in + 4 * i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(out + 4 * i, &word, 4);
    }
}

}  // namespace rex::memory
