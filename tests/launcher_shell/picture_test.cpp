/*
 * Pictures are painted in memory, encoded and handed to the launcher's readers as bytes or files;
 * the tests then compare pixels or expect a refusal. A Picture holds rows from top to bottom with
 * four bytes a pixel, red, green, blue and alpha, and the helpers build and index that layout by
 * hand. The stb writers make the common formats, and ImageMagick's convert makes the photo
 * formats. Avatars are also written by the launcher itself and read back, including saves that
 * must fail.
 */
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/shell/picture.h"
#include "tests/launcher_shell/test_folder.h"
#include "tests/support/run_command.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using test::FreshFolder;
using test::ReadBytes;

struct Rgba {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// paint is called row by row and left to right, because the bytes are appended in the order in
// which a Picture stores them.
Picture Painted(int width, int height, const std::function<Rgba(int x, int y)>& paint) {
    Picture picture;
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba c = paint(x, y);
            picture.pixels.insert(picture.pixels.end(), {c.r, c.g, c.b, c.a});
        }
    }
    return picture;
}

Rgba At(const Picture& picture, std::uint32_t x, std::uint32_t y) {
    // In a picture 20 wide, pixel (15, 6) starts at (6 x 20 + 15) x 4 = 540. The row is widened to
    // size_t before the multiplication. Nothing is checked, so the caller must stay inside the
    // picture.
    const std::uint8_t* p = &picture.pixels[(std::size_t{y} * picture.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The stb writers may deliver one file in many pieces, so each call appends to the vector that
// context points to.
void AppendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

enum class Format { kPng, kBmp, kTga, kJpeg };

std::vector<std::uint8_t> Encode(const Picture& picture, Format format) {
    std::vector<std::uint8_t> bytes;
    const int w = static_cast<int>(picture.width);
    const int h = static_cast<int>(picture.height);
    // The 4 is the number of channels. PNG also takes the length of a row in bytes, w * 4, while
    // JPEG takes a quality instead, here 95.
    switch (format) {
        case Format::kPng: stbi_write_png_to_func(AppendBytes, &bytes, w, h, 4, picture.pixels.data(), w * 4); break;
        case Format::kBmp: stbi_write_bmp_to_func(AppendBytes, &bytes, w, h, 4, picture.pixels.data()); break;
        case Format::kTga: stbi_write_tga_to_func(AppendBytes, &bytes, w, h, 4, picture.pixels.data()); break;
        case Format::kJpeg: stbi_write_jpg_to_func(AppendBytes, &bytes, w, h, 4, picture.pixels.data(), 95); break;
    }
    return bytes;
}

fs::path WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is returned. An existing file is overwritten.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A PNG signature and header declaring a size, with no picture data after it.
std::vector<std::uint8_t> TruncatedPng(std::uint32_t width, std::uint32_t height) {
    // The eight signature bytes are followed by the header chunk's length, 13, as four bytes with
    // the highest first, and by its type.
    std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t value : {width, height}) {
        // PNG stores numbers with the highest byte first: 20000 is 0x4E20 and becomes 0, 0, 0x4E,
        // 0x20.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // 8-bit RGBA, then a CRC nobody checks
    return bytes;
}

const auto kGradient = [](int x, int y) {
    // The casts wrap, so a picture of any size can be painted: x = 37 gives 259, stored as 3.
    return Rgba{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 13), 200, 255};
};

TEST(Pictures, SizesTheThreeReadersAcceptAndRefuse) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool decoded;  // by DecodePicture and LoadPicture
        bool scaled;   // by LoadPictureScaled
    };
    // DecodePicture and LoadPicture take 1024 on a side and refuse 1025, while LoadPictureScaled
    // still takes the larger one because its result is small anyway. The huge sizes stand in a
    // header alone, so these cases need no large picture in memory.
    const Case cases[] = {
        {"1024 x 1024 PNG", Encode(Painted(1024, 1024, kGradient), Format::kPng), true, true},
        {"1025 x 10 PNG", Encode(Painted(1025, 10, kGradient), Format::kPng), false, true},
        {"1 x 1 PNG", Encode(Painted(1, 1, kGradient), Format::kPng), true, true},
        {"header of 20000 x 20000, data cut short", TruncatedPng(20000, 20000), false, false},
        {"header of 16385 x 4, data cut short", TruncatedPng(16385, 4), false, false},
        {"header of 0 x 10", TruncatedPng(0, 10), false, false},
        {"not a picture", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, false, false},
        {"empty", {}, false, false},
    };
    const fs::path folder = FreshFolder("picture_sizes");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodePicture(c.bytes).has_value(), c.decoded);
        // Every case reuses this one name without an extension, so the readers must go by the
        // contents. The empty case leaves a file of no bytes, which is not the same as the missing
        // file below.
        const fs::path file = WriteFile(folder / "picture", c.bytes);
        EXPECT_EQ(LoadPicture(file).has_value(), c.decoded);
        EXPECT_EQ(LoadPictureScaled(file, 256).has_value(), c.scaled);
    }
    EXPECT_FALSE(LoadPicture(folder / "missing.png").has_value());
}

TEST(Pictures, FormatsDecodeToStraightRgba) {
    // The largest values are 19 x 12 = 228 and 11 x 20 = 220, so nothing wraps. The left half has
    // alpha 128: a reader that multiplied colour by alpha would return about half of each value
    // there and fail.
    const Picture source = Painted(20, 12, [](int x, int y) {
        return Rgba{static_cast<std::uint8_t>(x * 12), static_cast<std::uint8_t>(y * 20), 77,
                    static_cast<std::uint8_t>(x < 10 ? 128 : 255)};
    });
    struct Case {
        const char* what;
        Format format;
        bool exact;  // lossless with alpha
    };
    const Case cases[] = {{"PNG", Format::kPng, true}, {"BMP", Format::kBmp, true}, {"TGA", Format::kTga, true},
                          {"JPEG", Format::kJpeg, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reader is not told the format. TGA is the hard one, as it has no signature at its
        // start.
        const std::optional<Picture> picture = DecodePicture(Encode(source, c.format));
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->width, 20u);
        EXPECT_EQ(picture->height, 12u);
        ASSERT_EQ(picture->pixels.size(), 20u * 12u * 4u);
        if (c.exact) {
            EXPECT_EQ(picture->pixels, source.pixels);
        } else {
            // Red was painted as 15 x 12 = 180, and JPEG's loss may move it by up to 12.
            EXPECT_NEAR(At(*picture, 15, 6).r, 180, 12);
            // The source had alpha 128 at this pixel, so 255 shows that the reader fills alpha in.
            EXPECT_EQ(At(*picture, 0, 0).a, 255);  // JPEG has no alpha
        }
    }
}

TEST(Pictures, ScaledTakesTheCentredSquare) {
    const fs::path folder = FreshFolder("picture_scaled");
    struct Case {
        const char* what;
        Picture source;
        std::function<bool(const Picture&)> holds;
    };
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
    // Makes a check that the whole result has one colour. The colour is captured by value because
    // the inner function outlives this call.
    const auto every = [](Rgba colour) {
        return [colour](const Picture& p) {
            for (std::uint32_t y = 0; y < p.height; ++y) {
                for (std::uint32_t x = 0; x < p.width; ++x) {
                    if (!(At(p, x, y) == colour)) return false;
                }
            }
            return true;
        };
    };
    // The square has the shorter side's length and its offset is rounded down: (300 - 200) / 2 =
    // 50 takes columns 50 to 249, and (1025 - 10) / 2 = 507.5 takes 507 to 516. The colours change
    // right at those edges, so a crop wrong by one pixel brings in another colour.
    const Case cases[] = {
        {"300 x 200: red left, green middle, blue right", Painted(300, 200, [&](int x, int) {
             return x < 50 ? red : x >= 250 ? blue : green;
         }),
         every(green)},
        {"200 x 300: the middle rows", Painted(200, 300, [&](int, int y) { return y < 50 || y >= 250 ? red : green; }),
         every(green)},
        {"1025 x 10: crop 10 x 10 at x = 507",
         Painted(1025, 10, [&](int x, int) { return x >= 507 && x < 517 ? blue : red; }), every(blue)},
        {"half-transparent keeps alpha and colour", Painted(64, 64, [](int, int) { return Rgba{200, 100, 50, 128}; }),
         every(Rgba{200, 100, 50, 128})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = WriteFile(folder / "photo.png", Encode(c.source, Format::kPng));
        const std::optional<Picture> scaled = LoadPictureScaled(file, 256);
        ASSERT_TRUE(scaled.has_value());
        EXPECT_EQ(scaled->width, 256u);
        EXPECT_EQ(scaled->height, 256u);
        // Scaling a square of one colour cannot change it, so exact equality is fair even though
        // 10 x 10 and 64 x 64 are enlarged and 200 x 200 as well.
        EXPECT_TRUE(c.holds(*scaled));
    }
    // The file is a good picture, so the refusal can come from the size 0 alone.
    const fs::path file = WriteFile(folder / "photo.png", Encode(Painted(10, 10, kGradient), Format::kPng));
    EXPECT_FALSE(LoadPictureScaled(file, 0).has_value());
}

TEST(Pictures, AvatarRoundTripsAndReplacesWhole) {
    const fs::path folder = FreshFolder("picture_avatar");
    const fs::path avatar = folder / "avatar.png";
    // Alpha runs from 0 to 255. At (1, 0) it is 0 while red and blue are 1, so colour under full
    // transparency must survive the round trip too.
    const Picture first = Painted(256, 256, [](int x, int y) {
        return Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y),
                    static_cast<std::uint8_t>((x + y) / 2)};
    });
    ASSERT_TRUE(SaveAvatarPng(avatar, first));
    std::optional<Picture> read = LoadPicture(avatar);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->pixels, first.pixels);

    // With alpha 4, colours as small as 1, 2 and 3 would be lost if they were ever multiplied by
    // it. The file already exists, so this save has to replace it.
    const Picture second = Painted(256, 256, [](int, int) { return Rgba{1, 2, 3, 4}; });
    ASSERT_TRUE(SaveAvatarPng(avatar, second));
    read = LoadPicture(avatar);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->pixels, second.pixels);
    // The new file is first written under this temporary name; after a successful save nothing may
    // remain of it.
    EXPECT_FALSE(fs::exists(folder / "avatar.png.tmp"));

    // A folder where the temporary file belongs: false, and the old file stays byte for byte.
    const std::string before = ReadBytes(avatar);
    // The inner folder keeps the blocking one from being empty, so a plain remove cannot clear it
    // out of the way.
    fs::create_directories(folder / "avatar.png.tmp" / "inside");
    EXPECT_FALSE(SaveAvatarPng(avatar, first));
    EXPECT_EQ(ReadBytes(avatar), before);

    // One byte short, 262143 instead of 256 x 256 x 4 = 262144: the pixels no longer match the
    // stated size. The save must refuse and leave no file behind.
    Picture broken = first;
    broken.pixels.pop_back();
    EXPECT_FALSE(SaveAvatarPng(folder / "broken.png", broken));
    EXPECT_FALSE(SaveAvatarPng(folder / "empty.png", Picture{}));
    EXPECT_FALSE(fs::exists(folder / "broken.png"));
}

// Photos from phones and cameras: WebP, HEIC and TIFF, made here by ImageMagick from a picture of
// three bands, load as a profile's avatar (the centred square, scaled) and decode whole.
TEST(Pictures, PhotosInWebpHeicAndTiff) {
    const fs::path folder = FreshFolder("picture_photo_formats");
    const Rgba red{255, 0, 0, 255}, green{0, 200, 0, 255}, blue{0, 0, 255, 255};
    // The green band is exactly the centred square, columns 50 to 249, so the avatar must be green
    // throughout.
    const Picture bands = Painted(300, 200, [&](int x, int) { return x < 50 ? red : x >= 250 ? blue : green; });
    const fs::path png = WriteFile(folder / "bands.png", Encode(bands, Format::kPng));
    struct Case {
        const char* file;
        const char* options;
        bool exact;
    };
    // exact marks the files that store pixels without loss: lossless WebP, and TIFF with LZW or no
    // compression. HEIC at quality 90 alters colours, so it gets a tolerance.
    const Case cases[] = {{"photo.webp", "-define webp:lossless=true", true},
                          {"photo.heic", "-quality 90", false},
                          {"photo.tiff", "-compress lzw", true},
                          {"photo.tif", "-compress none -alpha on", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = folder / c.file;
        // The quotes keep blanks in the paths from splitting them, and 2>&1 brings convert's own
        // error text into the failure message. Where convert cannot write a format, the test fails
        // rather than skips.
        const stagefire::test::CommandResult made = stagefire::test::RunCommand(
            "convert '" + png.string() + "' " + c.options + " '" + file.string() + "' 2>&1");
        ASSERT_EQ(made.exit_code, 0) << made.output;

        const std::optional<Picture> avatar = LoadPictureScaled(file, 256);
        ASSERT_TRUE(avatar.has_value());
        ASSERT_EQ(avatar->width, 256u);
        ASSERT_EQ(avatar->height, 256u);
        // Two opposite corners, four pixels in, and the centre: red or blue at a corner would mean
        // a crop out of place.
        for (const auto& [x, y] : {std::pair{4u, 4u}, std::pair{128u, 128u}, std::pair{251u, 251u}}) {
            const Rgba at = At(*avatar, x, y);
            // A tolerance of 0 makes EXPECT_NEAR demand equality, so one line serves both kinds of
            // format.
            EXPECT_NEAR(at.r, green.r, c.exact ? 0 : 16) << x;
            EXPECT_NEAR(at.g, green.g, c.exact ? 0 : 16) << x;
            EXPECT_NEAR(at.b, green.b, c.exact ? 0 : 16) << x;
            EXPECT_EQ(at.a, 255);
        }

        const std::string bytes = ReadBytes(file);
        const std::vector<std::uint8_t> encoded(bytes.begin(), bytes.end());
        // Here the file's name is not passed on, so the format must be told from the bytes.
        const std::optional<Picture> whole = DecodePicture(encoded);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->width, 300u);
        EXPECT_EQ(whole->height, 200u);
        if (c.exact) {
            EXPECT_EQ(whole->pixels, bands.pixels);
        }
        // Column 10 lies in the red band and column 290 in the blue one, so this catches a
        // mirrored picture or swapped red and blue.
        EXPECT_NEAR(At(*whole, 10, 100).r, 255, c.exact ? 0 : 24);
        EXPECT_NEAR(At(*whole, 290, 100).b, 255, c.exact ? 0 : 24);

        // Cut to its first half, the file is refused rather than read past its end.
        const std::vector<std::uint8_t> cut(encoded.begin(), encoded.begin() + static_cast<long>(encoded.size() / 2));
        const std::optional<Picture> damaged = DecodePicture(cut);
        // If a picture does come back, it must hold all 300 x 200 x 4 = 240000 bytes, never a
        // buffer shorter than its size promises.
        if (damaged) {
            EXPECT_EQ(damaged->pixels.size(), 300u * 200u * 4u);
        }
    }
}

}  // namespace
}  // namespace launcher
