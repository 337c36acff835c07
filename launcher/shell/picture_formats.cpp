/*
 * Recognises a picture by its leading bytes and decodes it to packed RGBA with libwebp, libheif or
 * libtiff. DecodeOtherFormat picks one decoder, and each of them reads the size, tests it with
 * SizeAllowed and only then allocates or decodes pixels. The libraries read straight from the
 * caller's span, which must stay valid for the whole call; the result owns its own pixels. An
 * unknown format or a failed step gives an empty optional.
 */
#include "launcher/shell/picture_formats.h"

#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <climits>
#include <cstring>
#include <memory>

namespace launcher {
namespace {

enum class Format { kNone, kWebp, kHeif, kTiff };

Format FormatOf(std::span<const std::uint8_t> bytes) {
    const auto starts = [&](std::size_t at, const char* text) {
        const std::size_t size = std::strlen(text);
        return bytes.size() >= at + size && std::memcmp(bytes.data() + at, text, size) == 0;
    };
    // A RIFF container holds its length in bytes 4 to 7, so the WEBP tag is looked for at offset
    // 8.
    if (starts(0, "RIFF") && starts(8, "WEBP")) return Format::kWebp;
    if (starts(0, "II*\0") || starts(0, "MM\0*")) return Format::kTiff;
    // An ISO media file has its box size in bytes 0 to 3, "ftyp" at 4 and the major brand at 8, so
    // 12 bytes are the least that can name a brand. Other media share this layout, which is why
    // libheif decides whether the brand is one it supports. At most 64 bytes are offered to it.
    if (bytes.size() >= 12 && starts(4, "ftyp") &&
        heif_check_filetype(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 64))) ==
            heif_filetype_yes_supported) {
        return Format::kHeif;
    }
    return Format::kNone;
}

// libtiff reads through these from the bytes in memory (it never writes here).
struct TiffSource {
    std::span<const std::uint8_t> bytes;
    // The read position, shared by TiffRead and TiffSeek and counted from the start of `bytes`.
    toff_t at = 0;
};

tsize_t TiffRead(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto* source = static_cast<TiffSource*>(handle);
    // A position at or past the end reads nothing, which also keeps the subtraction below from
    // wrapping round.
    if (size <= 0 || source->at >= source->bytes.size()) return 0;
    // A read across the end is cut short: with 100 bytes in all and the position at 90, a request
    // for 32 copies 10.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), source->bytes.size() - source->at);
    std::memcpy(buffer, source->bytes.data() + source->at, count);
    source->at += count;
    return static_cast<tsize_t>(count);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    // SEEK_SET falls through to base 0. The new position is not held to the size of the data;
    // TiffRead deals with one beyond the end.
    const toff_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->bytes.size() : 0;
    source->at = base + offset;
    return source->at;
}
// Nothing to close, since the bytes belong to the caller.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }
// Returning 0 says that no mapping is available, so libtiff goes through TiffRead instead.
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}
// A damaged photo is an answer ("That image could not be read."), not something for stderr.
void TiffQuiet(const char*, const char*, va_list) {}

struct TiffFree {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The handle keeps a pointer to `source`, so `source` must outlive it. The error and warning
// handlers set here are libtiff's process-wide ones, not this handle's alone.
std::unique_ptr<TIFF, TiffFree> OpenTiff(TiffSource& source) {
    TIFFSetErrorHandler(TiffQuiet);
    TIFFSetWarningHandler(TiffQuiet);
    // In the mode, "r" opens for reading and "m" turns memory mapping off. The name is only a
    // label for messages.
    return std::unique_ptr<TIFF, TiffFree>(TIFFClientOpen("photo", "rm", &source, TiffRead, TiffWrite, TiffSeek,
                                                          TiffClose, TiffSize, TiffMap, TiffUnmap));
}

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageFree {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

// Opens the container and returns its primary image, or null on failure. The context is handed to
// the caller through `context` because it reads from `bytes` without copying them, so both must
// stay alive while the handle is used.
std::unique_ptr<heif_image_handle, HeifHandleFree> HeifPrimary(std::span<const std::uint8_t> bytes,
                                                                std::unique_ptr<heif_context, HeifContextFree>& context) {
    context.reset(heif_context_alloc());
    if (!context) return nullptr;
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok) {
        return nullptr;
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) return nullptr;
    return std::unique_ptr<heif_image_handle, HeifHandleFree>(handle);
}

bool SizeAllowed(int width, int height, int largest_side) {
    return width >= 1 && height >= 1 && width <= largest_side && height <= largest_side;
}

std::optional<DecodedPixels> DecodeWebp(std::span<const std::uint8_t> bytes, int largest_side) {
    DecodedPixels out;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &out.width, &out.height)) return std::nullopt;
    if (!SizeAllowed(out.width, out.height, largest_side)) return std::nullopt;
    // The size_t cast comes first so that the product is not computed in int.
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.rgba.data(), out.rgba.size(), out.width * 4)) {
        return std::nullopt;
    }
    return out;
}

std::optional<DecodedPixels> DecodeHeif(std::span<const std::uint8_t> bytes, int largest_side) {
    // Declared before the handle so that it is destroyed after it.
    std::unique_ptr<heif_context, HeifContextFree> context;
    const auto handle = HeifPrimary(bytes, context);
    if (!handle) return std::nullopt;
    DecodedPixels out;
    out.width = heif_image_handle_get_width(handle.get());
    out.height = heif_image_handle_get_height(handle.get());
    if (!SizeAllowed(out.width, out.height, largest_side)) return std::nullopt;
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    const std::unique_ptr<heif_image, HeifImageFree> image(decoded);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // The decoded plane is measured again, since the copy below relies on it having the size the
    // handle announced and rows of at least width x 4 bytes.
    if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != out.width ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != out.height || stride < out.width * 4) {
        return std::nullopt;
    }
    const std::size_t row = static_cast<std::size_t>(out.width) * 4;
    out.rgba.resize(row * out.height);
    // Rows are copied one by one because libheif may pad them: at width 100 with a stride of 416,
    // each row gives 400 bytes and the 16 after them are skipped.
    for (int y = 0; y < out.height; ++y) {
        std::memcpy(out.rgba.data() + row * y, plane + static_cast<std::size_t>(stride) * y, row);
    }
    return out;
}

std::optional<DecodedPixels> DecodeTiff(std::span<const std::uint8_t> bytes, int largest_side) {
    // Must be declared before `tiff`, which still uses it while closing.
    TiffSource source{bytes};
    const auto tiff = OpenTiff(source);
    if (!tiff) return std::nullopt;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The tags are unsigned 32-bit values, so they are compared with INT_MAX before the casts; a
    // huge one would otherwise turn negative.
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) ||
        width > INT_MAX || height > INT_MAX || !SizeAllowed(static_cast<int>(width), static_cast<int>(height), largest_side)) {
        return std::nullopt;
    }
    DecodedPixels out;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    // Asks for the top row first, as libtiff's plain RGBA call starts at the bottom left. The
    // final 0 lets it carry on after a read error, so a partly damaged photo may still give a
    // picture.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, pixels.data(), ORIENTATION_TOPLEFT, 0)) {
        return std::nullopt;
    }
    out.rgba.resize(pixels.size() * 4);
    // libtiff packs each pixel into a 32-bit integer; taking the channels out with its macros
    // gives R, G, B, A in memory whatever the machine's byte order.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        out.rgba[i * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(pixels[i]));
        out.rgba[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(pixels[i]));
        out.rgba[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(pixels[i]));
        out.rgba[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(pixels[i]));
    }
    return out;
}

}  // namespace

std::optional<DecodedPixels> DecodeOtherFormat(std::span<const std::uint8_t> encoded, int largest_side) {
    switch (FormatOf(encoded)) {
        case Format::kWebp: return DecodeWebp(encoded, largest_side);
        case Format::kHeif: return DecodeHeif(encoded, largest_side);
        case Format::kTiff: return DecodeTiff(encoded, largest_side);
        case Format::kNone: break;
    }
    return std::nullopt;
}

}  // namespace launcher
