#pragma once
// Builds the header of an XEX2 executable as the loaders read it: the magic, the optional-header
// table and the execution-information block. Fields can be broken on purpose for tests of the readers.
#include <cstdint>
#include <optional>
#include <vector>

namespace stagefire::test {

struct Xex2Header {
    std::uint32_t title_id = 0x51A70C3E;
    std::optional<std::uint32_t> entry_point{};         // optional header 0x00010100
    std::optional<std::uint32_t> image_base{};          // optional header 0x00010201
    std::optional<std::uint32_t> default_stack_size{};  // optional header 0x00020200
    bool execution_info = true;                       // optional header 0x00040006 with the title id
    char magic[4] = {'X', 'E', 'X', '2'};
    // Faults: a header count larger than the table, an execution block placed past the end.
    std::uint32_t extra_header_count = 0;
    bool execution_info_past_end = false;
    std::size_t body_size = 0;  // zero bytes appended after the header, standing for the image
    // Four bytes appended last make the file's CRC-32 this value (the check of the supported build).
    std::optional<std::uint32_t> forced_crc32{};
};

std::vector<std::uint8_t> WriteXex2Header(const Xex2Header& header);

// Appends the four bytes that make the CRC-32 (zlib's) of `bytes` equal `crc`. CRC-32 is linear, so the
// bytes follow from running the register back 32 steps from the wanted value.
void ForceCrc32(std::vector<std::uint8_t>& bytes, std::uint32_t crc);

}  // namespace stagefire::test
