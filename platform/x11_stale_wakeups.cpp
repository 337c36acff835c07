#include "platform/x11_stale_wakeups.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <mutex>

namespace platform {
namespace {

XErrorHandler replaced_handler = nullptr;

int DropStaleWakeup(Display* display, XErrorEvent* error) {
    // A message to a window that is gone reaches nobody, which is all a late wakeup can come to.
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    return replaced_handler != nullptr ? replaced_handler(display, error) : 0;
}

}  // namespace

void KeepRunningOverStaleWakeups() {
    static std::once_flag installed;
    std::call_once(installed, [] { replaced_handler = XSetErrorHandler(&DropStaleWakeup); });
}

}  // namespace platform
