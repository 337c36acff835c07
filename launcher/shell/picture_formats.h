#pragma once
// The photo formats that stb_image does not read: WebP, HEIC (HEIF) and TIFF, through their Debian
// libraries. Each is recognised by its first bytes; the size is read from the header before anything
// is decoded, so a crafted header cannot ask for more than the caller allows.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace launcher {

struct DecodedPixels {
    std::vector<std::uint8_t> rgba;  // rows top to bottom, stride width x 4, straight alpha
    int width = 0;
    int height = 0;
};

// Its first frame (HEIC: the primary image) as RGBA; none when it is no such picture, cannot be
// decoded, or has a side above `largest_side`.
std::optional<DecodedPixels> DecodeOtherFormat(std::span<const std::uint8_t> encoded, int largest_side);

}  // namespace launcher
