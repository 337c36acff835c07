/*
 * Builds the files that achievement tests read, in a folder named after the running test. Pictures
 * go from PatternPixels through EncodePng to WriteText, so a test can compute the same pattern
 * again and compare it with what was decoded. FreshTestFolder has to run inside a test, because it
 * asks GoogleTest for the current one.
 */
#pragma once
// Small achievement lists, unlock states and icons written into a fresh folder per test.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace launcher::test {

inline std::filesystem::path FreshTestFolder() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized test names contain slashes, which would otherwise split the name into nested
    // folders.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const std::filesystem::path folder = stagefire::test::ProcessTempFolder() / name;
    // A second call in the same test returns the same path emptied, so files written after an
    // earlier call are gone.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // Binary mode keeps PNG bytes unchanged.
    std::ofstream(path, std::ios::binary) << text;
}

// A side x side picture whose pixel (x, y) is (x, y, x + y, 255) in its low bytes.
inline std::vector<std::uint8_t> PatternPixels(int width, int height) {
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The casts keep the low eight bits, so pixel (200, 100) has 300 - 256 = 44 as its
            // third byte.
            pixels.insert(pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                         static_cast<std::uint8_t>(x + y), 255});
        }
    }
    return pixels;
}

inline std::vector<std::uint8_t> EncodePng(const std::vector<std::uint8_t>& pixels, int width, int height) {
    std::vector<std::uint8_t> png;
    // The encoder hands its output to the callback, which appends, so the result is right however
    // many pieces arrive. The last argument is the row length in bytes, four per pixel.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        },
        &png, width, height, 4, pixels.data(), width * 4);
    return png;
}

inline void WritePng(const std::filesystem::path& path, int width, int height) {
    const std::vector<std::uint8_t> png = EncodePng(PatternPixels(width, height), width, height);
    WriteText(path, std::string(png.begin(), png.end()));
}

}  // namespace launcher::test
