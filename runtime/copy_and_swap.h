#pragma once
// Copies of 32-bit words with their bytes swapped: guest data is big-endian, the host little-endian.

#include <cstddef>

namespace rex::memory {

// `dest` and `src` both 32-byte aligned; `count` words. The ranges must not overlap.
void copy_and_swap_32_aligned(void* dest, const void* src, std::size_t count);
// Any alignment; `count` words. The ranges must not overlap.
void copy_and_swap_32_unaligned(void* dest, const void* src, std::size_t count);

}  // namespace rex::memory
