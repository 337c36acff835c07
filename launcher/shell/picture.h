#pragma once
// Raster pictures the launcher shows but does not ship (the game's title picture, the icons of the
// games sharing the profile store, profile photos), decoded into one RGBA form.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace launcher {

struct Picture {
    std::vector<std::uint8_t> pixels;  // R, G, B, A per pixel, rows top to bottom, stride width x 4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// PNG, JPEG, BMP, GIF (its first frame), TGA, WebP, HEIC or TIFF held in memory. Empty for anything else and for a
// picture with a side outside 1 to 1024, which is refused from its header before it is decoded.
std::optional<Picture> DecodePicture(std::span<const std::uint8_t> bytes);
std::optional<Picture> LoadPicture(const std::filesystem::path& path);
// The file's first frame cropped to its largest centred square and scaled to size x size with a
// cubic filter (straight alpha). A source side above 16384 is refused before decoding.
std::optional<Picture> LoadPictureScaled(const std::filesystem::path& path, int size);
// The picture as PNG at `path`, replacing it whole; the old file stays when anything fails.
bool SaveAvatarPng(const std::filesystem::path& path, const Picture& picture);
// The shared second half of DecodePicture and LoadPicture.
std::optional<Picture> ReadFirstFrame(std::span<const std::uint8_t> encoded);

}  // namespace launcher
