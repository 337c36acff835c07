/*
 * Finds a PNG at one of two fixed places in a package's header. The head is read whole into a
 * buffer of fixed size, its first four bytes must name a package kind, and each slot is then
 * tested by its size field and the PNG signature. Every failure ends in an empty result.
 */
#include "launcher/setup/package_thumbnail.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/bounded_read.h"

namespace launcher {
namespace {

// Reaches exactly to the end of the later slot: 0x571A plus the 0x4000 bytes of kPictureLimit is
// 0x971A. A larger limit or a later slot needs a larger header.
constexpr std::size_t kHeaderBytes = 0x971A;
constexpr std::uint32_t kPictureLimit = 16384;
constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Big-endian: 00 00 12 34 gives 0x1234. The caller keeps offset + 3 inside the buffer.
std::uint32_t Big32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return std::uint32_t(bytes[offset]) << 24 | std::uint32_t(bytes[offset + 1]) << 16 |
           std::uint32_t(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

// Both slots hold at most kPictureLimit bytes, so a qualifying size never reads past the header.
bool Qualifies(const std::vector<std::uint8_t>& header, std::size_t size_at, std::size_t data_at) {
    const std::uint32_t size = Big32(header, size_at);
    return size >= 9 && size <= kPictureLimit &&
           std::memcmp(header.data() + data_at, kPngSignature, sizeof kPngSignature) == 0;
}

}  // namespace

std::vector<std::uint8_t> ReadPackageThumbnail(const std::filesystem::path& file) {
    // Only the head of a regular file (a package may be gigabytes), never a FIFO waited on.
    std::uint64_t size = 0;
    platform::ReadFailure failure;
    const int fd = platform::OpenBoundedFile(file, std::numeric_limits<std::uint64_t>::max(), size, failure);
    if (fd < 0) return {};
    std::vector<std::uint8_t> header(kHeaderBytes);
    std::size_t got = 0;
    while (got < header.size()) {
        const ssize_t read = ::pread(fd, header.data() + got, header.size() - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) continue;
        // End of file or a read error; the length check below turns both into an empty result.
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    ::close(fd);
    if (got < header.size()) return {};
    const bool package = std::memcmp(header.data(), "CON ", 4) == 0 || std::memcmp(header.data(), "LIVE", 4) == 0 ||
                         std::memcmp(header.data(), "PIRS", 4) == 0;
    if (!package) return {};
    for (const auto& [size_at, data_at] : {std::pair<std::size_t, std::size_t>{0x1716, 0x571A}, {0x1712, 0x171A}}) {
        if (Qualifies(header, size_at, data_at)) {
            const auto begin = header.begin() + std::ptrdiff_t(data_at);
            return std::vector<std::uint8_t>(begin, begin + std::ptrdiff_t(Big32(header, size_at)));
        }
    }
    return {};
}

}  // namespace launcher
