/*
 * Pure calculations for window sizes and guest paths; results depend on the arguments alone.
 */
#include "rex/ui/rex_app/frame_rules.h"

#include <algorithm>

namespace rex::frame {

PixelSize OutputSizeInState(int window_state, PixelSize physical) {
    return window_state >= 1 && window_state <= 4 ? physical : PixelSize{};
}

PixelSize LogicalSize(PixelSize pixels, std::uint32_t dpi, std::uint32_t base_dpi) {
    if (dpi == 0) dpi = base_dpi;
    // Still 0 only when the base is 0 too; this avoids the division by zero.
    if (dpi == 0) return pixels;
    // 64-bit products: a large window at a low DPI must not wrap before the division.
    const auto scale = [&](std::uint32_t size) {
        // Adding dpi - 1 rounds up: 1001 pixels at 144 DPI, base 96, give (96096 + 143) / 144 =
        // 668.
        return std::uint32_t((std::uint64_t(size) * base_dpi + dpi - 1) / dpi);
    };
    return {scale(pixels.width), scale(pixels.height)};
}

std::string ModuleRelativeHostPath(std::string_view module_path) {
    std::string relative;
    if (module_path.size() > 5 && module_path.starts_with("game:\\")) {
        // "game:\maps\a.bin" becomes "maps/a.bin".
        relative = module_path.substr(6);
    } else if (module_path.size() >= 3 && module_path.starts_with("d:\\")) {
        relative = module_path.substr(3);
    } else {
        relative = module_path;
    }
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return relative;
}

}  // namespace rex::frame
