#pragma once
// The fields of an XEX2 executable's header that the runtime needs to launch the title. The header is
// outside input: every offset and count is checked against the file; the image body is not unpacked.
#include <cstdint>
#include <optional>
#include <span>

namespace rex::system {

struct XexHeaderInfo {
    std::uint32_t title_id = 0;
    std::uint32_t entry_point = 0;
    std::uint32_t image_base = 0;
    std::uint32_t default_stack_size = 0;
};

// None when the bytes are not an XEX2 header: wrong magic, a table or execution block past the end.
std::optional<XexHeaderInfo> ParseXexHeader(std::span<const std::uint8_t> file);

}  // namespace rex::system
