#pragma once
#include <cstddef>
#include <cstdint>

namespace launcher {

// The title id from an XEX2 executable's execution-information header; 0 when the bytes are not
// XEX2, hold no such header, or the header lies past the end.
std::uint32_t XexTitleId(const std::uint8_t* data, std::size_t size);

}  // namespace launcher
