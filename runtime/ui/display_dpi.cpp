/*
 * Finds the desktop's DPI by scanning the X resource text line by line, with 96 as the answer when
 * no display opens or no usable value is found.
 */
#include "runtime/ui/display_dpi.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace rex::ui {

std::uint32_t CurrentDisplayDpi() {
    constexpr std::uint32_t kDefaultDpi = 96;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return kDefaultDpi;
    std::uint32_t dpi = kDefaultDpi;
    if (const char* resources = XResourceManagerString(display)) {
        // Lines "name:\tvalue"; the value may carry a fraction ("96.0").
        constexpr std::string_view kName = "Xft.dpi:";
        for (const char* line = resources; line != nullptr && *line != '\0';) {
            if (std::strncmp(line, kName.data(), kName.size()) == 0) {
                const double value = std::strtod(line + kName.size(), nullptr);
                // Rejects values outside 24 to 960, including the 0 that strtod returns for text
                // that is no number, and rounds the rest: 143.6 becomes 144.
                if (value >= 24.0 && value <= 960.0) dpi = static_cast<std::uint32_t>(value + 0.5);
                break;
            }
            line = std::strchr(line, '\n');
            if (line != nullptr) ++line;
        }
    }
    XCloseDisplay(display);
    return dpi;
}

}  // namespace rex::ui
