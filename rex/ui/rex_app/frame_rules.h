#pragma once
// The frame's arithmetic and text rules, apart from the objects they serve, so each is checked alone.
#include <cstdint>
#include <string>
#include <string_view>

namespace rex::frame {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The output size a resize reports: the window's pixels while it is opening, open, changing mode or
// closing (states 1 to 4); 0 x 0 in any other state, so a hidden window asks for no output.
PixelSize OutputSizeInState(int window_state, PixelSize physical);

// `pixels` in logical (base-DPI) units, rounded up: ceil(size x base / dpi) in unsigned integers. A DPI
// of 0 counts as the base.
PixelSize LogicalSize(PixelSize pixels, std::uint32_t dpi, std::uint32_t base_dpi);

// The host path of a guest module path below the game data folder: without "game:\" (when the path is
// longer than 5 characters) or else "d:\" (at least 3), every "\" turned into "/".
std::string ModuleRelativeHostPath(std::string_view module_path);

}  // namespace rex::frame
