/*
 * Reads launch fields from a big-endian executable header. The parser checks the fixed part, then
 * the size of the key table, then walks its 8-byte entries. A key that is absent leaves its field
 * 0, and a repeated key overwrites the earlier value.
 */
#include "runtime/kernel/xex_header.h"

#include <cstring>

namespace rex::system {
namespace {

constexpr std::uint32_t kKeyEntryPoint = 0x00010100;
constexpr std::uint32_t kKeyImageBase = 0x00010201;
constexpr std::uint32_t kKeyDefaultStackSize = 0x00020200;
constexpr std::uint32_t kKeyExecutionInfo = 0x00040006;
constexpr std::size_t kTableOffset = 0x18;
constexpr std::size_t kExecutionInfoSize = 0x18;
constexpr std::size_t kTitleIdInExecutionInfo = 12;

// Does no bounds check: the caller must have shown that offset + 3 lies inside bytes.
std::uint32_t Big32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t(bytes[offset]) << 24 | std::uint32_t(bytes[offset + 1]) << 16 |
           std::uint32_t(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

}  // namespace

std::optional<XexHeaderInfo> ParseXexHeader(std::span<const std::uint8_t> file) {
    if (file.size() < kTableOffset || std::memcmp(file.data(), "XEX2", 4) != 0) return std::nullopt;
    const std::uint64_t count = Big32(file, 0x14);
    // The 64-bit count keeps the product from wrapping: 0x20000000 entries would come to 0 bytes
    // in 32 bits and pass.
    if (kTableOffset + count * 8 > file.size()) return std::nullopt;

    XexHeaderInfo info;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t entry = kTableOffset + std::size_t(i) * 8;
        const std::uint32_t key = Big32(file, entry);
        const std::uint32_t value = Big32(file, entry + 4);
        // Keys whose low byte is 0 or 1 hold their value inline; the others point at their data.
        switch (key) {
            case kKeyEntryPoint: info.entry_point = value; break;
            case kKeyImageBase: info.image_base = value; break;
            case kKeyDefaultStackSize: info.default_stack_size = value; break;
            case kKeyExecutionInfo:
                // The whole block must fit. With value 0x100 it covers 0x100 to 0x117, and the
                // title id is read at 0x10C.
                if (std::uint64_t(value) + kExecutionInfoSize > file.size()) return std::nullopt;
                info.title_id = Big32(file, value + kTitleIdInExecutionInfo);
                break;
            default:
                if ((key & 0xFF) > 1 && value > file.size()) return std::nullopt;
                break;
        }
    }
    return info;
}

}  // namespace rex::system
