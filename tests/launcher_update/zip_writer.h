#pragma once
// Writes zip archives for tests, correct or broken on purpose: stored and raw-deflated entries, data
// descriptors, comments, a prepended stub, and forged flags, methods, sizes, CRCs and end records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/raw_deflate.h"

namespace stagefire::test {

struct ZipWriterEntry {
    std::string name;
    std::vector<std::uint8_t> data{};
    std::uint16_t method = 8;  // 0 stored, 8 deflated; any other value stores the bytes under that method
    std::uint16_t flags = 0;
    bool data_descriptor = false;  // flag bit 3: sizes and CRC after the data, zero in the local header
    std::optional<std::uint32_t> crc32{};
    std::optional<std::uint32_t> compressed_size{};
    std::optional<std::uint32_t> uncompressed_size{};
    std::optional<std::uint32_t> local_header_offset{};
};

struct ZipWriterOptions {
    std::string comment{};
    std::vector<std::uint8_t> stub{};  // bytes before the archive; offsets are not corrected for it
    std::optional<std::uint16_t> entry_count{};
    std::optional<std::uint32_t> directory_offset{};
    std::optional<std::uint32_t> directory_size{};
};

std::vector<std::uint8_t> WriteZip(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options = {});

}  // namespace stagefire::test
