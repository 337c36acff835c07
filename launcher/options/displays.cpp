#include "launcher/options/displays.h"

#include <algorithm>
#include <atomic>

#include "platform/display_query.h"

namespace launcher {
namespace {

// Null stands for the X11 source. The pointer does not own its target, so a source set here must
// outlive its use.
std::atomic<DisplaySource*> g_source{nullptr};

// Sorts wider sizes first; the height decides between equal widths.
bool Greater(PixelSize a, PixelSize b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
}

class X11Source final : public DisplaySource {
public:
    DisplayList List() override {
        const platform::DisplayQuery query = platform::QueryDisplays();
        DisplayList list;
        // The query gives one dpi, which all displays share; 96 stands in when it is unknown.
        const int dpi = query.dpi > 0 ? query.dpi : 96;
        for (const platform::DisplayOutput& output : query.outputs) {
            DisplayInfo display;
            display.name = output.name;
            display.primary = output.primary;
            display.width = output.width;
            display.height = output.height;
            const platform::DisplayRectangle crtc{output.x, output.y, output.x + output.width,
                                                  output.y + output.height};
            platform::DisplayRectangle area = crtc;
            if (query.work_area) {
                // The work area covers the whole desktop, so it is cut to this display. A 1920 x
                // 1080 display at x 1920 with a work area of 0, 0, 3840, 1040 gets 1920, 0, 3840,
                // 1040. If the two do not overlap, the display's full rectangle is used.
                area = {std::max(crtc.left, query.work_area->left), std::max(crtc.top, query.work_area->top),
                        std::min(crtc.right, query.work_area->right), std::min(crtc.bottom, query.work_area->bottom)};
                if (area.right <= area.left || area.bottom <= area.top) area = crtc;
            }
            display.work_area = area;
            display.dpi = dpi;
            for (const auto& [width, height] : output.modes) display.modes.push_back({width, height});
            // The division drops the fraction, so 120000/1001, about 119.88 Hz, becomes 119.
            const std::uint64_t hertz = output.rate_numerator / output.rate_denominator;
            // A rate below 1 Hz counts as unknown and becomes 60. The cap is applied before the
            // value is narrowed to int.
            display.refresh_rate = hertz == 0 ? 60 : static_cast<int>(std::min<std::uint64_t>(hertz, 100000));
            list.push_back(std::move(display));
        }
        if (!list.empty() && std::none_of(list.begin(), list.end(), [](const DisplayInfo& d) { return d.primary; })) {
            list.front().primary = true;
        }
        if (list.empty()) {
            // Without a readable output, the size of the whole screen is used if the connection
            // gave one, else 1280 x 720.
            const bool screen = query.connected && query.screen_width > 0 && query.screen_height > 0;
            list.push_back(screen ? FallbackDisplay(query.screen_width, query.screen_height) : FallbackDisplay(1280, 720));
            list.back().dpi = dpi;
        }
        return list;
    }

    PixelSize WindowFrame(int) override { return {0, 0}; }
};

}  // namespace

DisplaySource& X11DisplaySource() {
    static X11Source source;
    return source;
}

void SetDisplaySource(DisplaySource* source) { g_source.store(source); }

DisplaySource& CurrentDisplaySource() {
    DisplaySource* source = g_source.load();
    return source ? *source : X11DisplaySource();
}

DisplayInfo FallbackDisplay(int width, int height) {
    DisplayInfo display;
    display.primary = true;
    display.width = width;
    display.height = height;
    display.work_area = {0, 0, width, height};
    return display;
}

DisplayList ListDisplays() {
    DisplayList list = CurrentDisplaySource().List();
    // A replaced source may return an empty list; the X11 source does not.
    if (list.empty()) list.push_back(FallbackDisplay(1280, 720));
    // The partition is stable, so the other displays keep their order and with it their numbers.
    std::stable_partition(list.begin(), list.end(), [](const DisplayInfo& display) { return display.primary; });
    return list;
}

std::vector<PixelSize> WindowSizeChoices(const DisplayInfo& display, std::optional<PixelSize> extra) {
    const PixelSize frame = CurrentDisplaySource().WindowFrame(display.dpi);
    // The edges are widened before subtracting, so extreme coordinates cannot overflow an int.
    const long long room_width = static_cast<long long>(display.work_area.right) - display.work_area.left - frame.width;
    const long long room_height =
        static_cast<long long>(display.work_area.bottom) - display.work_area.top - frame.height;
    std::vector<PixelSize> sizes;
    for (const PixelSize& mode : display.modes) {
        // A mode must fit the work area less the window frame: 1920 x 1080 is dropped where a
        // panel leaves a height of 1040.
        if (mode.width >= 1280 && mode.height >= 720 && mode.width <= room_width && mode.height <= room_height) {
            sizes.push_back(mode);
        }
    }
    // Sizes added here skip the fit test, so 1280 x 720 and a positive `extra` are offered even
    // where they exceed the work area. Duplicates are dropped.
    const auto add = [&](PixelSize size) {
        if (size.width > 0 && size.height > 0 && std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
            sizes.push_back(size);
        }
    };
    add({1280, 720});
    if (extra) add(*extra);
    std::sort(sizes.begin(), sizes.end(), Greater);
    return sizes;
}

std::vector<FrameRateChoice> OfferedFrameRates(const DisplayInfo& display, bool any) {
    struct Step {
        int rate;
        int needs;  // the lowest refresh rate that offers it
    };
    // Each step needs one hertz less than its rate because refresh rates are rounded down: a
    // 119.88 Hz display is stored as 119 and still gets 120.
    constexpr Step kSteps[] = {{120, 119}, {144, 143}, {160, 159}, {165, 164}, {240, 239}};
    std::vector<FrameRateChoice> rates{{60, 60}};
    for (const Step& step : kSteps) {
        // `any` offers all steps whatever the display's refresh rate. 60 is in the list in either
        // case.
        if (any || display.refresh_rate >= step.needs) rates.push_back({step.rate, step.rate});
    }
    return rates;
}

bool IsOfferedFrameRate(const DisplayInfo& display, bool any, int frame_rate) {
    // Testing against the offered list itself keeps this check in step with the choices shown.
    const std::vector<FrameRateChoice> rates = OfferedFrameRates(display, any);
    return std::any_of(rates.begin(), rates.end(), [&](const FrameRateChoice& c) { return c.game == frame_rate; });
}

}  // namespace launcher
