/*
 * Finds the title id by scanning the executable's big-endian header table, bounds-checking each
 * read against the buffer.
 */
#include "launcher/setup/xex_title.h"

#include <cstring>

namespace launcher {
namespace {

constexpr std::uint32_t kExecutionInfoKey = 0x00040006;

std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

std::uint32_t XexTitleId(const std::uint8_t* data, std::size_t size) {
    if (size < 24 || std::memcmp(data, "XEX2", 4) != 0) return 0;
    const std::uint32_t count = Big32(data + 0x14);
    // The 64-bit index keeps 8 * i from wrapping for a huge count; the size test ends the scan at
    // the buffer's end.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = 0x18 + 8 * i;
        if (at + 8 > size) break;
        if (Big32(data + at) != kExecutionInfoKey) continue;
        const std::uint64_t block = Big32(data + at + 4);
        if (block + 16 > size) return 0;
        return Big32(data + block + 12);
    }
    return 0;
}

}  // namespace launcher
