/*
 * Builds the synthetic pictures the post-processing tests feed in, and a CPU version of a
 * linear-filtered read to hold GPU results against. Each generator makes an Image of the asked
 * size and fills it row by row from the top with values computed from the pixel position or from a
 * seeded random engine. No state is kept between calls, so equal arguments give equal pictures.
 * SampleBilinear reads such a picture at a fractional position.
 */
#include "image.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace postprocess_test {
namespace {

// A one-pixel axis has a span of 0; it yields 0 here instead of the NaN of 0/0.
float Ratio(std::uint32_t value, std::uint32_t span) { return span == 0 ? 0.0f : static_cast<float>(value) / span; }

}  // namespace

Image Gradient(std::uint32_t width, std::uint32_t height) {
    Image image(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The last column, row and corner reach exactly 1. In a 3x2 picture, pixel (2, 1) gets
            // 2/2, 1/1 and 3/3.
            image.at(x, y) = {Ratio(x, width - 1), Ratio(y, height - 1), Ratio(x + y, width + height - 2), 1.0f};
        }
    }
    return image;
}

Image FourColorBlocks(std::uint32_t width, std::uint32_t height) {
    constexpr Rgba kBlocks[4] = {{1.0f, 0.0f, 0.0f, 1.0f},    // top-left
                                 {0.0f, 1.0f, 0.0f, 0.8f},    // top-right
                                 {0.0f, 0.0f, 1.0f, 0.6f},    // bottom-left
                                 {1.0f, 1.0f, 1.0f, 0.4f}};  // bottom-right
    Image image(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The index is 2 for the lower part plus 1 for the right part. In a 9x9 picture both
            // edges lie at 3, so (3, 2) takes block 1 and (2, 3) block 2.
            image.at(x, y) = kBlocks[(y >= height / 3 ? 2 : 0) + (x >= width / 3 ? 1 : 0)];
        }
    }
    return image;
}

Image Checkerboard(std::uint32_t width, std::uint32_t height, std::uint32_t cell) {
    Image image(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The cell size must not be 0, as it divides. The top-left cell is black.
            const float v = ((x / cell + y / cell) & 1) ? 1.0f : 0.0f;
            image.at(x, y) = {v, v, v, 1.0f};
        }
    }
    return image;
}

Image Staircase(std::uint32_t width, std::uint32_t height, float slope) {
    Image image(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Rows are counted from the bottom. With height 4 and slope 0.5, column 2 has its edge
            // at floor(1.0) = 1, so rows 0 and 1 are white and rows 2 and 3 black.
            const float v = static_cast<float>(height - 1 - y) > std::floor(x * slope) ? 1.0f : 0.0f;
            image.at(x, y) = {v, v, v, 1.0f};
        }
    }
    return image;
}

Image ThinLines(std::uint32_t width, std::uint32_t height, std::uint32_t spacing) {
    Image image(width, height, {0.0f, 0.0f, 0.0f, 1.0f});
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Row 0 and column 0 are lines for every spacing, which must not be 0.
            if (x % spacing == 0 || y % spacing == 0) image.at(x, y) = {1.0f, 1.0f, 1.0f, 1.0f};
        }
    }
    return image;
}

Image Glyphs(std::uint32_t width, std::uint32_t height) {
    // Three strokes of an "F" and a dot, in a 5 x 7 cell with a blank column and row between cells.
    constexpr const char* kGlyph[7] = {"####.", "#....", "###..", "#....", "#....", "#..#.", "....."};
    Image image(width, height, {0.0f, 0.0f, 0.0f, 1.0f});
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Cells repeat every 6 columns and 8 rows, one more than the glyph each way. The
            // bounds tests must come before the table lookup, because cy = 7 would read past its
            // last row.
            const std::uint32_t cx = x % 6, cy = y % 8;
            if (cx < 5 && cy < 7 && kGlyph[cy][cx] == '#') image.at(x, y) = {1.0f, 1.0f, 1.0f, 1.0f};
        }
    }
    return image;
}

Image Noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Image image(width, height);
    // A braced list is evaluated left to right, so the four draws go to r, g, b and a in a fixed
    // order.
    for (Rgba& p : image.pixels) p = {unit(random), unit(random), unit(random), unit(random)};
    return image;
}

Rgba SampleBilinear(const Image& image, float x, float y) {
    // Texel centres lie at +0.5, so the shift makes whole numbers fall on centres. For x = 1.0, fx
    // is 0.5, which mixes texels 0 and 1 equally.
    const float fx = x - 0.5f, fy = y - 0.5f;
    const float x0 = std::floor(fx), y0 = std::floor(fy);
    const float wx = fx - x0, wy = fy - y0;
    auto texel = [&](float tx, float ty) {
        // Clamping comes before the cast because a negative float has no defined unsigned value.
        // At x = 0.25 both neighbours, -1 and 0, become texel 0. The image must not be empty, or
        // width - 1 wraps around.
        const auto cx = static_cast<std::uint32_t>(std::clamp(tx, 0.0f, static_cast<float>(image.width - 1)));
        const auto cy = static_cast<std::uint32_t>(std::clamp(ty, 0.0f, static_cast<float>(image.height - 1)));
        return image.at(cx, cy);
    };
    const Rgba a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
    Rgba result;
    for (int i = 0; i < 4; ++i) {
        result[i] = (a[i] * (1 - wx) + b[i] * wx) * (1 - wy) + (c[i] * (1 - wx) + d[i] * wx) * wy;
    }
    return result;
}

}  // namespace postprocess_test
