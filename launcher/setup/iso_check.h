#pragma once
// The check of a disc image before extraction: its volume, its default.xex, title id and CRC-32.
#include <cstdint>
#include <filesystem>

#include "launcher/setup/xdvdfs.h"

namespace launcher {

struct IsoCheck {
    // 0 the supported build; 1 unreadable image, tree or executable; 2 not a game image;
    // 3 no default.xex in the root; 4 another title; 5 the title with another build's CRC-32.
    int status = 1;
    std::filesystem::path image;
    std::int64_t size = 0;  // -1 when the image's size cannot be read
    XdvdfsVolume volume;
    std::uint32_t title_id = 0;  // 0 when not read
    std::uint32_t crc = 0;       // 0 when not read
};

// Runs on a background task; touches no launcher state.
IsoCheck RunIsoCheck(const std::filesystem::path& image);
// The same against another expected CRC-32 than the supported build's.
IsoCheck RunIsoCheck(const std::filesystem::path& image, std::uint32_t expected_crc);

}  // namespace launcher
