/*
 * Asks the X server, through the X-Resource extension at version 1.2 or later, which process is
 * behind a window's client, and returns the first positive pid it gives.
 */
#include "platform/sdl3/x11_client_pid.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

namespace platform {

std::optional<pid_t> X11ClientPid(Display* display, unsigned long window) {
    if (display == nullptr || window == 0) return std::nullopt;
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Client ids came with version 1.2.
    if (!XResQueryExtension(display, &event_base, &error_base) || !XResQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 2)) {
        return std::nullopt;
    }
    XResClientIdSpec spec{};
    spec.client = window;
    spec.mask = XRES_CLIENT_ID_PID_MASK;
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
    std::optional<pid_t> pid;
    for (long i = 0; i < count && !pid; ++i) {
        if (const pid_t found = XResGetClientPid(&values[i]); found > 0) pid = found;
    }
    // The query allocated the array and the data in its values, so this runs whether or not a pid
    // was found.
    XResClientIdsDestroy(count, values);
    return pid;
}

}  // namespace platform
