#include "launcher/setup/crc32.h"

#include <zlib.h>

namespace launcher {

std::uint32_t Crc32(const void* data, std::size_t length, std::uint32_t previous) {
    // zlib answers 0 for a null buffer whatever the previous value, so an empty run is settled here.
    if (length == 0) return previous;
    return std::uint32_t(crc32_z(previous, static_cast<const Bytef*>(data), length));
}

}  // namespace launcher
