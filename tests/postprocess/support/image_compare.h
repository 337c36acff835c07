#pragma once
// Comparison of a readback with its CPU reference. A failure names the largest error per channel, the
// PSNR and the first pixel off by more than the tolerance, and leaves the actual, expected and
// difference pictures as PNG in the working folder; with STAGEFIRE_PP_DUMP=<folder> set, every
// comparison leaves them there, so that a newcomer can look at what the tests see.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "image.h"

namespace postprocess_test {

struct ImageDifference {
    float max_error[4] = {0, 0, 0, 0};  // per channel
    double psnr = 0;                    // dB over all channels, peak 1; infinite when equal
    bool beyond_tolerance = false;
    std::uint32_t first_x = 0, first_y = 0;  // the first pixel (row by row) beyond the tolerance
};

ImageDifference CompareImages(const Image& actual, const Image& expected, float tolerance);

// The three files "<test>.<label>.{actual,expected,difference}.png" in `folder`; the difference is
// |actual - expected| scaled by 16, alpha opaque.
void WriteComparisonPngs(const std::filesystem::path& folder, std::string_view label, const Image& actual,
                         const Image& expected);
// The base name the pictures of `label` get in the running test.
std::string ComparisonName(std::string_view label);

// A non-fatal failure when a size differs or a channel is off by more than `tolerance`.
bool ExpectImagesNear(const Image& actual, const Image& expected, float tolerance, std::string_view label);

}  // namespace postprocess_test
