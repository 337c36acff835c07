#pragma once
// Reads a release archive: the plain single-volume zip form with stored or deflated entries. Every
// failure is false with a short English text; nothing throws.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

struct ZipEntry {
    std::string name;  // stored bytes; folders end in '/'
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
};

class ZipArchive {
public:
    // Reads the whole file and its central directory. Only a regular file below the entry size limit
    // is read, without a wait on a FIFO; on false `entries` holds those read before the failure.
    bool Open(const std::filesystem::path& path, std::string& error);
    // Inflates one entry into `out` (exactly its uncompressed size) and checks its CRC-32.
    bool ReadEntry(const ZipEntry& entry, std::vector<std::uint8_t>& out, std::string& error) const;

    const std::vector<ZipEntry>& entries() const { return entries_; }

private:
    std::string data_;
    std::vector<ZipEntry> entries_;
};

}  // namespace launcher
