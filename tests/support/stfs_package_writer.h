#pragma once
// Builds the header of an STFS content package ("CON ", "LIVE", "PIRS") with the fields the launcher
// reads: magic, content type and size, title id, display names, title name and the two pictures.
#include <cstdint>
#include <string>
#include <vector>

namespace stagefire::test {

struct StfsPackage {
    char magic[4] = {'L', 'I', 'V', 'E'};
    std::uint32_t content_type = 2;
    std::uint64_t content_size = 0;
    std::uint32_t title_id = 0x51A70C3E;
    std::vector<std::u16string> display_names{};  // up to 18 slots of 64 characters
    std::u16string title_name{};
    // Pictures: the bytes are stored as given; the sizes default to the bytes' length and can be
    // forged to any value.
    std::vector<std::uint8_t> content_picture{};  // the package's own picture, at 0x171A
    std::vector<std::uint8_t> title_picture{};   // the title's picture, at 0x571A
    std::int64_t content_picture_size = -1;     // -1: the picture's length
    std::int64_t title_picture_size = -1;
};

// The header block: 0x971A bytes, everything from the magic to the end of the title picture's slot.
std::vector<std::uint8_t> WriteStfsHeader(const StfsPackage& package);

// A PNG signature followed by `size - 8` filler bytes (at least the signature).
std::vector<std::uint8_t> FakePng(std::size_t size, std::uint8_t filler = 0x5A);

}  // namespace stagefire::test
