#pragma once
// Reads of big-endian guest memory for the capture, through the one address rule of GuestToHost.
#include <cstdint>
#include <cstring>

#include "runtime/memory.h"

namespace devuvo_z_avezirod {

inline std::uint32_t LoadGuestU32(std::uint8_t* base, std::uint32_t guest) {
    std::uint32_t raw;
    std::memcpy(&raw, rex::memory::GuestToHost(base, guest), sizeof raw);
    return __builtin_bswap32(raw);
}

// `count` consecutive words from `guest`, in host order.
inline void LoadGuestWords(std::uint8_t* base, std::uint32_t guest, std::uint32_t* words, int count) {
    for (int i = 0; i < count; ++i) words[i] = LoadGuestU32(base, guest + 4 * static_cast<std::uint32_t>(i));
}

}  // namespace devuvo_z_avezirod
