#pragma once
// The process behind a window, as the X server knows it (the X-Resource extension): for a window
// whose program names no _NET_WM_PID, such as a toolkit's message box.
#include <sys/types.h>

#include <optional>

typedef struct _XDisplay Display;

namespace platform {

// The pid of the local client that made `window`; none without the extension, for a window that is
// gone, or for a client the server cannot name (one across the network).
std::optional<pid_t> X11ClientPid(Display* display, unsigned long window);

}  // namespace platform
