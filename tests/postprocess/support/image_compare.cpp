/*
 * Compares two float pictures channel by channel and, when they differ too much, reports a test
 * failure and leaves PNG files to look at. ExpectImagesNear drives the rest: it writes the
 * pictures if the environment asks for it, checks the sizes, and only then lets CompareImages
 * gather the errors. The file names come from the running test and the label, so repeating a label
 * within one test overwrites the earlier pictures.
 */
#include "image_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <stb/stb_image_write.h>

namespace postprocess_test {
namespace {

// NaN is handled first because clamp would pass it on and its cast to an integer is undefined.
// Values outside [0, 1] saturate.
std::uint8_t ToByte(float value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::uint8_t>(std::nearbyint(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

void WritePng(const std::filesystem::path& path, const Image& image, bool opaque) {
    std::vector<std::uint8_t> bytes(image.pixels.size() * 4);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        // The difference picture is written opaque, since equal alphas would differ by 0 and make
        // it fully transparent.
        for (int c = 0; c < 4; ++c) bytes[i * 4 + c] = ToByte(c == 3 && opaque ? 1.0f : image.pixels[i][c]);
    }
    if (image.width == 0 || image.height == 0) return;
    stbi_write_png(path.string().c_str(), static_cast<int>(image.width), static_cast<int>(image.height), 4,
                   bytes.data(), static_cast<int>(image.width * 4));
}

std::string Sanitized(std::string_view text) {
    std::string name(text);
    for (char& c : name) {
        // The cast to unsigned char is required, as isalnum is undefined for negative values.
        // Slashes, as in the names of parameterized tests, become underscores and so cannot start
        // a subfolder.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    }
    return name;
}

}  // namespace

ImageDifference CompareImages(const Image& actual, const Image& expected, float tolerance) {
    ImageDifference difference;
    double squared = 0;
    // The shorter picture bounds the loop, but pixels are paired by flat index, so the result has
    // meaning only for equal sizes.
    const std::size_t count = std::min(actual.pixels.size(), expected.pixels.size());
    for (std::size_t i = 0; i < count; ++i) {
        bool beyond = false;
        for (int c = 0; c < 4; ++c) {
            const float error = std::fabs(actual.pixels[i][c] - expected.pixels[i][c]);
            // std::max would silently drop a NaN, so it counts as an infinite error. This also
            // covers two infinities of the same sign, whose difference is NaN: they fail even
            // though they are equal.
            const float counted = std::isnan(error) ? std::numeric_limits<float>::infinity() : error;
            difference.max_error[c] = std::max(difference.max_error[c], counted);
            squared += static_cast<double>(counted) * counted;
            beyond = beyond || !(counted <= tolerance);
        }
        if (beyond && !difference.beyond_tolerance) {
            difference.beyond_tolerance = true;
            // The flat index is turned back into a position: with width 4, index 6 is (2, 1).
            difference.first_x = static_cast<std::uint32_t>(i % expected.width);
            difference.first_y = static_cast<std::uint32_t>(i / expected.width);
        }
    }
    // The mean runs over all four channels. If every channel is off by 0.1, the mean square is
    // 0.01 and the PSNR 20 dB. No pixels at all count as equal, with infinite PSNR.
    const double mse = count ? squared / (count * 4.0) : 0.0;
    difference.psnr = mse > 0 ? 10.0 * std::log10(1.0 / mse) : std::numeric_limits<double>::infinity();
    return difference;
}

std::string ComparisonName(std::string_view label) {
    // Null when no test is running, hence the fixed prefix for that case.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string prefix = test ? fmt::format("{}.{}", test->test_suite_name(), test->name()) : "outside_a_test";
    return Sanitized(prefix + "." + std::string(label));
}

void WriteComparisonPngs(const std::filesystem::path& folder, std::string_view label, const Image& actual,
                         const Image& expected) {
    // With an error code the call does not throw, so trouble with the folder does not end the test
    // here.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string name = ComparisonName(label);
    Image difference(expected.width, expected.height);
    // When the pixel counts differ, the difference picture stays black.
    if (actual.pixels.size() == expected.pixels.size()) {
        for (std::size_t i = 0; i < difference.pixels.size(); ++i) {
            // An error of 1/255 becomes 16/255, and errors from 1/16 upwards saturate when
            // written.
            for (int c = 0; c < 4; ++c)
                difference.pixels[i][c] = std::fabs(actual.pixels[i][c] - expected.pixels[i][c]) * 16.0f;
        }
    }
    WritePng(folder / (name + ".actual.png"), actual, false);
    WritePng(folder / (name + ".expected.png"), expected, false);
    WritePng(folder / (name + ".difference.png"), difference, true);
}

bool ExpectImagesNear(const Image& actual, const Image& expected, float tolerance, std::string_view label) {
    // This stands before any check so that passing comparisons leave their pictures too. An empty
    // value counts as unset.
    if (const char* dump = std::getenv("STAGEFIRE_PP_DUMP"); dump && *dump) {
        WriteComparisonPngs(dump, label, actual, expected);
    }
    // Sizes have to agree before CompareImages runs: a 2x8 and a 4x4 picture have equally many
    // pixels, but their indices mean different positions.
    if (actual.width != expected.width || actual.height != expected.height) {
        ADD_FAILURE() << label << ": the picture is " << actual.width << "x" << actual.height << ", expected "
                      << expected.width << "x" << expected.height;
        WriteComparisonPngs(std::filesystem::current_path(), label, actual, expected);
        return false;
    }
    const ImageDifference d = CompareImages(actual, expected, tolerance);
    if (!d.beyond_tolerance) return true;
    const Rgba& a = actual.at(d.first_x, d.first_y);
    const Rgba& e = expected.at(d.first_x, d.first_y);
    ADD_FAILURE() << fmt::format(
        "{}: first pixel beyond {} at ({}, {}): actual ({}, {}, {}, {}), expected ({}, {}, {}, {}); largest error "
        "per channel {} {} {} {}; PSNR {:.2f} dB; pictures {}.*.png in {}",
        label, tolerance, d.first_x, d.first_y, a.r, a.g, a.b, a.a, e.r, e.g, e.b, e.a, d.max_error[0],
        d.max_error[1], d.max_error[2], d.max_error[3], d.psnr, ComparisonName(label),
        std::filesystem::current_path().string());
    WriteComparisonPngs(std::filesystem::current_path(), label, actual, expected);
    return false;
}

}  // namespace postprocess_test
