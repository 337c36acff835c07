#pragma once
// The displays the launcher offers to play on, numbered for the `monitor` option, and the window
// sizes and frame rates each one allows.
#include <optional>
#include <string>
#include <vector>

#include "launcher/options/pixel_size.h"
#include "platform/display_query.h"

namespace launcher {

// Left, top, right, bottom in desktop pixels.
using WorkArea = platform::DisplayRectangle;

struct DisplayInfo {
    std::string name;  // the monitor's own name; empty when it gives none
    bool primary = false;
    int width = 0;
    int height = 0;
    WorkArea work_area;  // the display's part of the desktop's work area
    int dpi = 96;
    std::vector<PixelSize> modes;  // distinct sizes, largest first
    int refresh_rate = 60;
};

// Primary first, then the others in the display server's order. Never empty.
using DisplayList = std::vector<DisplayInfo>;

// Where the displays come from; tests replace it.
class DisplaySource {
public:
    virtual ~DisplaySource() = default;
    virtual DisplayList List() = 0;
    // The size a normal window's frame adds around its client area at `dpi`.
    virtual PixelSize WindowFrame(int dpi) = 0;
};

// The X11 source (XRandR), whose window frame is 0 x 0: X11 knows no frame before a window is mapped.
DisplaySource& X11DisplaySource();
// nullptr restores the X11 source.
void SetDisplaySource(DisplaySource* source);
DisplaySource& CurrentDisplaySource();

// The one record that stands for a screen no display can be read of: primary, the work area the
// whole screen, 96 dpi, 60 Hz, no modes.
DisplayInfo FallbackDisplay(int width, int height);

DisplayList ListDisplays();
std::vector<PixelSize> WindowSizeChoices(const DisplayInfo& display, std::optional<PixelSize> extra);

struct FrameRateChoice {
    int game = 0;    // the game's frame rate
    int shown = 0;   // the rate shown on screen; the same number
};
std::vector<FrameRateChoice> OfferedFrameRates(const DisplayInfo& display, bool any);
bool IsOfferedFrameRate(const DisplayInfo& display, bool any, int frame_rate);

}  // namespace launcher
