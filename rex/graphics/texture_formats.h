#pragma once
// The console GPU's 64 texture formats as constant rows, the names of its render-target formats, and
// its 24-bit float depth encoding (4-bit exponent, 20-bit mantissa, no sign).
#include <cstdint>
#include <string_view>

namespace rex::graphics {

enum class GuestFormatKind : std::uint32_t {
    kColorWritable = 0,  // a colour format that resolves and memory exports may write
    kPlain = 1,          // another uncompressed format
    kBlock = 2,          // block-compressed or subsampled
};

struct GuestFormatInfo {
    std::uint32_t format;  // equal to the row's index
    std::string_view name;
    GuestFormatKind kind;
    std::uint32_t block_width;   // texels
    std::uint32_t block_height;  // texels
    std::uint32_t bits_per_texel;

    // 0 for the two 1-bit formats, whose blocks are smaller than a byte.
    constexpr std::uint32_t bytes_per_block() const { return block_width * block_height * bits_per_texel / 8; }

    static constexpr std::uint32_t kFormatCount = 64;

    // The row of `format`; only its low 6 bits count, as in the fetch constant's field.
    static const GuestFormatInfo& Get(std::uint32_t format);
};

// "k_8_8_8_8" and its siblings for 0-15; "kUnknown" otherwise.
std::string_view ColorTargetFormatName(std::uint32_t format);
// "kD24S8", "kD24FS8"; "kUnknown" otherwise.
std::string_view DepthTargetFormatName(std::uint32_t format);

// 0 for values not above 0 (negative, -0, NaN); 0xFFFFFF for 2 and above. Without `round` the mantissa
// is truncated; with it, rounded to the nearest even.
std::uint32_t Float32To20e4(float value, bool round);
// Reads the low 24 bits; exact for every code.
float Float20e4To32(std::uint32_t value);

}  // namespace rex::graphics
