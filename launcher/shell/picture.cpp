/*
 * Turns encoded pictures into the launcher's RGBA form and writes one back as PNG. Bytes come from
 * memory or a bounded file read, and the header's size is checked against a limit before stb_image
 * decodes; input stb_image does not recognise goes to DecodeOtherFormat with the same limit.
 * Pictures shown as they are keep their size and are held to the small limit, while
 * LoadPictureScaled takes much larger sources because it crops and shrinks them. Failures come
 * back as an empty optional or false.
 */
#include "launcher/shell/picture.h"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "launcher/shell/picture_formats.h"
#include "platform/bounded_read.h"
#include "platform/replace_file.h"

namespace launcher {
namespace {

// Caps both a picture kept at its own size and the size that LoadPictureScaled may be asked for.
constexpr int kLargestShownSide = 1024;
// The limit for a source that is scaled down and for a picture being saved. At the limit a square
// takes 16384 x 16384 x 4 = 2^30 bytes, so its stride and its byte count still fit an int.
constexpr int kLargestScaledSide = 16384;
// An encoded picture larger than this is no icon or photo the launcher shows.
constexpr std::uintmax_t kLargestFile = 256u << 20;

// Memory from stb_image has to go back through its own free function, hence a deleter instead of
// plain delete.
struct StbFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

// Only a regular file, never waited on, read up to the largest picture taken.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::filesystem::path& path) {
    const std::optional<std::string> read = platform::ReadBoundedFile(path, kLargestFile);
    // An empty file counts as unreadable, so the callers never pass on zero bytes.
    if (!read || read->empty()) return std::nullopt;
    return std::vector<std::uint8_t>(read->begin(), read->end());
}

// The header's size, before anything is decoded; stb would otherwise allocate whatever a crafted
// header asks for.
bool HeaderSize(std::span<const std::uint8_t> encoded, int& width, int& height) {
    // stb_image takes the length as an int, so a larger span is refused before the cast.
    if (encoded.empty() || encoded.size() > static_cast<std::size_t>(INT_MAX)) return false;
    int channels = 0;
    return stbi_info_from_memory(encoded.data(), static_cast<int>(encoded.size()), &width, &height, &channels) != 0;
}

// Call this only after HeaderSize succeeded for the same bytes, since the length is cast here
// unchecked. Asking for 4 channels gives RGBA whatever the source holds; `channels` receives the
// source's own count and is ignored.
StbPixels DecodeRgba(std::span<const std::uint8_t> encoded, int& width, int& height) {
    int channels = 0;
    return StbPixels(
        stbi_load_from_memory(encoded.data(), static_cast<int>(encoded.size()), &width, &height, &channels, 4));
}

// The first frame as RGBA from stb_image's formats or, failing those, WebP, HEIC and TIFF; none
// with a side outside 1 to `largest_side`, which is refused before the pixels are decoded.
struct Decoded {
    StbPixels stb;
    std::vector<std::uint8_t> other;
    int width = 0;
    int height = 0;
    // Worked out at each call rather than stored, so it stays right after a Decoded is moved.
    const std::uint8_t* data() const { return stb ? stb.get() : other.data(); }
};

std::optional<Decoded> DecodeFirstFrame(std::span<const std::uint8_t> encoded, int largest_side) {
    Decoded decoded;
    if (!HeaderSize(encoded, decoded.width, decoded.height)) {
        std::optional<DecodedPixels> other = DecodeOtherFormat(encoded, largest_side);
        if (!other) return std::nullopt;
        decoded.other = std::move(other->rgba);
        decoded.width = other->width;
        decoded.height = other->height;
        return decoded;
    }
    // Reads `decoded` by reference, so the same test serves for the header's size and for the size
    // the decoder reports.
    const auto allowed = [&] {
        return decoded.width >= 1 && decoded.height >= 1 && decoded.width <= largest_side &&
               decoded.height <= largest_side;
    };
    if (!allowed()) return std::nullopt;
    // Decoding writes width and height again, which is why they are tested once more before anyone
    // computes offsets from them.
    decoded.stb = DecodeRgba(encoded, decoded.width, decoded.height);
    if (!decoded.stb || !allowed()) return std::nullopt;
    return decoded;
}

}  // namespace

std::optional<Picture> ReadFirstFrame(std::span<const std::uint8_t> encoded) {
    const std::optional<Decoded> decoded = DecodeFirstFrame(encoded, kLargestShownSide);
    if (!decoded) return std::nullopt;
    Picture picture;
    picture.width = static_cast<std::uint32_t>(decoded->width);
    picture.height = static_cast<std::uint32_t>(decoded->height);
    // The decoded rows are tightly packed, so a single copy of width x height x 4 bytes takes the
    // whole picture.
    picture.pixels.assign(decoded->data(), decoded->data() + std::size_t{picture.width} * picture.height * 4);
    return picture;
}

std::optional<Picture> DecodePicture(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    return ReadFirstFrame(bytes);
}

std::optional<Picture> LoadPicture(const std::filesystem::path& path) {
    const std::optional<std::vector<std::uint8_t>> bytes = ReadFile(path);
    if (!bytes) return std::nullopt;
    return ReadFirstFrame(*bytes);
}

std::optional<Picture> LoadPictureScaled(const std::filesystem::path& path, int size) {
    if (size < 1 || size > kLargestShownSide) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> bytes = ReadFile(path);
    if (!bytes) return std::nullopt;
    const std::optional<Decoded> decoded = DecodeFirstFrame(*bytes, kLargestScaledSide);
    if (!decoded) return std::nullopt;
    const int width = decoded->width;
    const int height = decoded->height;

    // The largest centred square: a 1600 x 1200 source gives side 1200, x = 200 and y = 0, so the
    // first pixel lies 800 bytes in. An odd remainder rounds down and leaves the extra column or
    // row at the right or bottom.
    const int side = std::min(width, height);
    const int x = (width - side) / 2;
    const int y = (height - side) / 2;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    // Points into the full picture. The crop needs no copy because the resizer is given the full
    // row's stride and steps over the pixels outside the square.
    const stbi_uc* square = decoded->data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;

    Picture picture;
    picture.width = static_cast<std::uint32_t>(size);
    picture.height = static_cast<std::uint32_t>(size);
    picture.pixels.resize(static_cast<std::size_t>(size) * size * 4);
    // Alpha channel 3 without STBIR_FLAG_ALPHA_PREMULTIPLIED: the pixels are straight alpha, weighted
    // by their alpha while filtering so that transparent pixels lend no colour.
    const int resized = stbir_resize_uint8_generic(square, side, side, static_cast<int>(stride), picture.pixels.data(),
                                                   size, size, size * 4, 4, 3, 0, STBIR_EDGE_CLAMP,
                                                   STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
    if (!resized) return std::nullopt;
    return picture;
}

bool SaveAvatarPng(const std::filesystem::path& path, const Picture& picture) {
    // The pixel count must match the sides exactly, since the encoder reads width x height x 4
    // bytes without knowing the vector's size.
    if (picture.width < 1 || picture.height < 1 || picture.width > kLargestScaledSide ||
        picture.height > kLargestScaledSide ||
        picture.pixels.size() != std::size_t{picture.width} * picture.height * 4) {
        return false;
    }
    // The PNG is built in memory first, so the file on disk is only touched once encoding has
    // succeeded.
    std::string encoded;
    const auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &encoded, static_cast<int>(picture.width), static_cast<int>(picture.height),
                                4, picture.pixels.data(), static_cast<int>(picture.width * 4))) {
        return false;
    }
    return platform::ReplaceFile(path, encoded);
}

}  // namespace launcher
