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

#include "platform/replace_file.h"

namespace launcher {
namespace {

constexpr int kLargestShownSide = 1024;
constexpr int kLargestScaledSide = 16384;
// An encoded picture larger than this is no icon or photo the launcher shows.
constexpr std::uintmax_t kLargestFile = 256u << 20;

struct StbFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

std::optional<std::vector<std::uint8_t>> ReadFile(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size == 0 || size > kLargestFile) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return std::nullopt;
    return bytes;
}

// The header's size, before anything is decoded; stb would otherwise allocate whatever a crafted
// header asks for.
bool HeaderSize(std::span<const std::uint8_t> encoded, int& width, int& height) {
    if (encoded.empty() || encoded.size() > static_cast<std::size_t>(INT_MAX)) return false;
    int channels = 0;
    return stbi_info_from_memory(encoded.data(), static_cast<int>(encoded.size()), &width, &height, &channels) != 0;
}

StbPixels DecodeRgba(std::span<const std::uint8_t> encoded, int& width, int& height) {
    int channels = 0;
    return StbPixels(
        stbi_load_from_memory(encoded.data(), static_cast<int>(encoded.size()), &width, &height, &channels, 4));
}

}  // namespace

std::optional<Picture> ReadFirstFrame(std::span<const std::uint8_t> encoded) {
    int width = 0;
    int height = 0;
    if (!HeaderSize(encoded, width, height)) return std::nullopt;
    if (width < 1 || height < 1 || width > kLargestShownSide || height > kLargestShownSide) return std::nullopt;
    const StbPixels pixels = DecodeRgba(encoded, width, height);
    if (!pixels || width < 1 || height < 1 || width > kLargestShownSide || height > kLargestShownSide) {
        return std::nullopt;
    }
    Picture picture;
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height);
    picture.pixels.assign(pixels.get(), pixels.get() + std::size_t{picture.width} * picture.height * 4);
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
    int width = 0;
    int height = 0;
    if (!HeaderSize(*bytes, width, height)) return std::nullopt;
    if (width < 1 || height < 1 || width > kLargestScaledSide || height > kLargestScaledSide) return std::nullopt;
    const StbPixels pixels = DecodeRgba(*bytes, width, height);
    if (!pixels || width < 1 || height < 1) return std::nullopt;

    const int side = std::min(width, height);
    const int x = (width - side) / 2;
    const int y = (height - side) / 2;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const stbi_uc* square = pixels.get() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;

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
    if (picture.width < 1 || picture.height < 1 || picture.width > kLargestScaledSide ||
        picture.height > kLargestScaledSide ||
        picture.pixels.size() != std::size_t{picture.width} * picture.height * 4) {
        return false;
    }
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
