#pragma once
// Pictures for the post-processing tests: float RGBA images, the seeded synthetic patterns that show
// the usual faults (flips, off-by-one edges, filtering across edges, lost detail), and a CPU bilinear
// sampler for references.
#include <cstdint>
#include <vector>

namespace postprocess_test {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
    float& operator[](int channel) { return (&r)[channel]; }
    float operator[](int channel) const { return (&r)[channel]; }
};

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<Rgba> pixels;  // rows from the top

    Image() = default;
    Image(std::uint32_t w, std::uint32_t h, Rgba fill = {}) : width(w), height(h), pixels(std::size_t{w} * h, fill) {}
    Rgba& at(std::uint32_t x, std::uint32_t y) { return pixels[std::size_t{y} * width + x]; }
    const Rgba& at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

// Red across, green down, blue along the diagonal; alpha 1.
Image Gradient(std::uint32_t width, std::uint32_t height);
// Four blocks of distinct colours and alphas split off the centre (at a third of each axis), so that
// any flip or transposition moves a block edge.
Image FourColorBlocks(std::uint32_t width, std::uint32_t height);
Image Checkerboard(std::uint32_t width, std::uint32_t height, std::uint32_t cell);
// White above a staircase edge that climbs `slope` pixels per column, black below.
Image Staircase(std::uint32_t width, std::uint32_t height, float slope);
// One-pixel white lines on black, every `spacing` rows and columns.
Image ThinLines(std::uint32_t width, std::uint32_t height, std::uint32_t spacing);
// Small glyph-like strokes (5 x 7 cells) in a grid: thin features of one pixel at sharp corners.
Image Glyphs(std::uint32_t width, std::uint32_t height);
// Every channel uniform in [0, 1], the same for the same seed.
Image Noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// A linear-filtered read at a point in texels (texel centres at +0.5), edges clamped: what a sampler of
// linear filtering and clamp addressing returns at mip 0.
Rgba SampleBilinear(const Image& image, float x, float y);

}  // namespace postprocess_test
