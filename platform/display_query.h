#pragma once
// The monitors of the X display as XRandR describes them, in the order both programs number them for
// the `monitor` option: the outputs that drive a CRTC in the server's order, the primary moved to
// the front (the order SDL2 reports its displays in).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct DisplayRectangle {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct DisplayOutput {
    std::string name;  // the monitor name of the output's EDID (descriptor 0xFC); empty without one
    bool primary = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<std::pair<int, int>> modes;  // distinct sizes of the output's modes, largest first
    // The exact refresh rate of the CRTC's mode, dot clock / (htotal x vtotal) with the interlace and
    // doublescan rules; 0 / 1 when the mode gives none.
    std::uint64_t rate_numerator = 0;
    std::uint64_t rate_denominator = 1;
};

struct DisplayQuery {
    bool connected = false;  // an X display could be opened
    int screen_width = 0;    // the root window's size, for a server without usable outputs
    int screen_height = 0;
    std::vector<DisplayOutput> outputs;
    std::optional<DisplayRectangle> work_area;  // _NET_WORKAREA of desktop 0
    int dpi = 0;                                // Xft.dpi of the root window's resources; 0 when unset
};

// Opens $DISPLAY for the duration of the call. Never fails: without a display, `connected` is false.
DisplayQuery QueryDisplays();

// The monitor name in a base EDID block, trailing blanks removed; empty when it carries none.
std::string EdidMonitorName(const std::uint8_t* edid, std::size_t size);

// Xft.dpi from an X resource string ("Xft.dpi:\t144\n..."); 0 when absent or not a positive number.
int XftDpiFromResources(const char* resources);

}  // namespace platform
