/*
 * Opens one X connection, reads the root window's size, work area and font DPI from it, then lets
 * XRandR describe the outputs in use, and closes the connection on return. What Xlib allocates is
 * held in unique_ptr with the deleters below, so the early returns release it, and before the
 * connection closes. A piece that cannot be read leaves its default in DisplayQuery and does not
 * stop the others. The EDID and resource-string parsers work on plain memory and need no display.
 */
#include "platform/display_query.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace platform {
namespace {

// unique_ptr calls a deleter only for a non-null pointer, so neither this one nor those below test
// for null.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ResourcesFree {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputFree {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct CrtcFree {
    void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
struct XFree_ {
    void operator()(unsigned char* data) const { XFree(data); }
};

// The result points into `resources` and is valid only while that lives; null when the id is not
// listed.
const XRRModeInfo* FindMode(const XRRScreenResources& resources, RRMode id) {
    for (int i = 0; i < resources.nmode; ++i) {
        if (resources.modes[i].id == id) return &resources.modes[i];
    }
    return nullptr;
}

std::string OutputEdidName(Display* display, RROutput output) {
    // True asks only for an existing atom: if nobody has created it, no output can carry the
    // property.
    const Atom edid_atom = XInternAtom(display, "EDID", True);
    if (edid_atom == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    // The length counts 32-bit units: 64 of them allow 256 bytes, the 128-byte base block and one
    // extension.
    if (XRRGetOutputProperty(display, output, edid_atom, 0, 64, False, False, AnyPropertyType, &type, &format,
                             &count, &remaining, &raw) != Success) {
        return {};
    }
    std::unique_ptr<unsigned char, XFree_> data(raw);
    // Only with format 8 is `count` a number of bytes, which is what the parser takes as its size.
    if (!data || format != 8) return {};
    return EdidMonitorName(data.get(), count);
}

std::optional<DisplayRectangle> WorkArea(Display* display, Window root) {
    const Atom atom = XInternAtom(display, "_NET_WORKAREA", True);
    if (atom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    // Reads four items from offset 0: x, y, width and height of the first desktop. Those of
    // further desktops would follow.
    if (XGetWindowProperty(display, root, atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &raw) != Success) {
        return std::nullopt;
    }
    std::unique_ptr<unsigned char, XFree_> data(raw);
    if (!data || format != 32 || count < 4) return std::nullopt;
    // Format-32 properties arrive as longs whatever the machine's word size.
    const long* values = reinterpret_cast<const long*>(data.get());
    // Position and size become edges: 0, 27, 1920, 1053 gives left 0, top 27, right 1920, bottom
    // 1080.
    return DisplayRectangle{static_cast<int>(values[0]), static_cast<int>(values[1]),
                            static_cast<int>(values[0] + values[2]), static_cast<int>(values[1] + values[3])};
}

void AddOutputs(Display* display, Window root, DisplayQuery& query) {
    int event_base = 0;
    int error_base = 0;
    // Without the extension the list stays empty, and the caller still has the root window's size.
    if (!XRRQueryExtension(display, &event_base, &error_base)) return;
    std::unique_ptr<XRRScreenResources, ResourcesFree> resources(XRRGetScreenResourcesCurrent(display, root));
    if (!resources) return;
    const RROutput primary = XRRGetOutputPrimary(display, root);
    for (int i = 0; i < resources->noutput; ++i) {
        const RROutput id = resources->outputs[i];
        std::unique_ptr<XRROutputInfo, OutputFree> info(XRRGetOutputInfo(display, resources.get(), id));
        // Only a definite "disconnected" is refused; an output whose connection is unknown but
        // which drives a CRTC is kept.
        if (!info || info->crtc == None || info->connection == RR_Disconnected) continue;
        std::unique_ptr<XRRCrtcInfo, CrtcFree> crtc(XRRGetCrtcInfo(display, resources.get(), info->crtc));
        if (!crtc || crtc->mode == None) continue;

        DisplayOutput output;
        output.primary = id == primary;
        // The CRTC's rectangle is the one after rotation, while the sizes in `modes` are those of
        // the unrotated modes.
        output.x = crtc->x;
        output.y = crtc->y;
        output.width = static_cast<int>(crtc->width);
        output.height = static_cast<int>(crtc->height);
        if (const XRRModeInfo* mode = FindMode(*resources, crtc->mode)) {
            std::uint64_t numerator = mode->dotClock;
            // Widened before multiplying, as both totals are 32-bit. A dot clock of 148500000 over
            // 2200 x 1125 = 2475000 is 60 Hz.
            std::uint64_t denominator = std::uint64_t{mode->hTotal} * mode->vTotal;
            // An interlaced mode sends two fields per frame, which doubles the rate; doublescan
            // sends each line twice, which halves it.
            if (mode->modeFlags & RR_Interlace) numerator *= 2;
            if (mode->modeFlags & RR_DoubleScan) denominator *= 2;
            if (numerator > 0 && denominator > 0) {
                output.rate_numerator = numerator;
                output.rate_denominator = denominator;
            }
        }
        // Modes that differ only in refresh rate have the same size, which is listed once.
        for (int m = 0; m < info->nmode; ++m) {
            const XRRModeInfo* mode = FindMode(*resources, info->modes[m]);
            if (!mode) continue;
            const std::pair<int, int> size{static_cast<int>(mode->width), static_cast<int>(mode->height)};
            if (std::find(output.modes.begin(), output.modes.end(), size) == output.modes.end()) {
                output.modes.push_back(size);
            }
        }
        // Pairs compare by width, then height: 1920x1200 comes before 1920x1080, and both before
        // 1680x1050.
        std::sort(output.modes.begin(), output.modes.end(), std::greater<>());
        output.name = OutputEdidName(display, id);
        query.outputs.push_back(std::move(output));
    }
    // Stable, so the other outputs keep the server's order: A, B, C with B primary becomes B, A,
    // C.
    std::stable_partition(query.outputs.begin(), query.outputs.end(),
                          [](const DisplayOutput& output) { return output.primary; });
}

}  // namespace

// A descriptor is read only if it lies wholly within `size`, so fewer than 72 bytes give no name
// and a size of 0 never touches `edid`.
std::string EdidMonitorName(const std::uint8_t* edid, std::size_t size) {
    // Four 18-byte descriptors follow the base block's header, at 54, 72, 90 and 108; a display
    // descriptor starts with three zero bytes and its tag at byte 3.
    for (std::size_t offset = 54; offset + 18 <= std::min<std::size_t>(size, 126); offset += 18) {
        const std::uint8_t* descriptor = edid + offset;
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 || descriptor[3] != 0xFC) continue;
        std::string name;
        // The text takes bytes 5 to 17, at most 13 characters; a shorter one ends at a line feed
        // or a zero.
        for (std::size_t i = 5; i < 18 && descriptor[i] != 0x0A && descriptor[i] != 0; ++i) {
            name.push_back(static_cast<char>(descriptor[i]));
        }
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return name;
    }
    return {};
}

int XftDpiFromResources(const char* resources) {
    if (!resources) return 0;
    constexpr std::string_view kKey = "Xft.dpi:";
    std::string_view text = resources;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a line feed runs to the end of the text; `start` then passes the end
        // and stops the loop.
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.starts_with(kKey)) {
            // strtod needs a terminated string, and the view ends in the middle of the resources.
            // It skips the tab before the number itself.
            const std::string value(line.substr(kKey.size()));
            char* stop = nullptr;
            const double dpi = std::strtod(value.c_str(), &stop);
            // Written as a negated range so that NaN is refused too; the upper bound keeps the
            // cast to int in range. The first matching line decides, even when its value is
            // refused.
            if (stop == value.c_str() || !(dpi >= 1 && dpi <= 10000)) return 0;
            // Rounds to the nearest whole number: 143.6 becomes 144.
            return static_cast<int>(dpi + 0.5);
        }
        start = end + 1;
    }
    return 0;
}

DisplayQuery QueryDisplays() {
    DisplayQuery query;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return query;
    query.connected = true;
    const int screen = DefaultScreen(display.get());
    const Window root = RootWindow(display.get(), screen);
    query.screen_width = DisplayWidth(display.get(), screen);
    query.screen_height = DisplayHeight(display.get(), screen);
    query.work_area = WorkArea(display.get(), root);
    // The string is null when the root window has no resources, which the parser answers with 0.
    // It belongs to Xlib and must not be freed here.
    query.dpi = XftDpiFromResources(XResourceManagerString(display.get()));
    AddOutputs(display.get(), root, query);
    return query;
}

}  // namespace platform
