#pragma once
#include <cstddef>
#include <cstdint>

namespace launcher {

// The standard reflected CRC-32 (polynomial 0xEDB88320, as zip archives use it) of `length` bytes,
// continued from `previous`: 0 starts a new one, and a length of 0 returns `previous` unchanged.
std::uint32_t Crc32(const void* data, std::size_t length, std::uint32_t previous);

}  // namespace launcher
