/*
 * Pairs a width with a height, both 0 until set.
 */
#pragma once

namespace launcher {

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

}  // namespace launcher
