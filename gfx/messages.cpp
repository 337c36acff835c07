/*
 * Hands messages to one callback held in an atomic pointer, so it can be replaced while other
 * threads report. Without a callback, messages of warning severity or above go to stderr and the
 * rest are dropped.
 */
#include "messages.h"

#include <cstdio>

namespace gfx {
namespace {
std::atomic<DebugMessageCallbackType> g_callback{nullptr};
}

void SetDebugMessageCallback(DebugMessageCallbackType callback) {
    g_callback.store(callback, std::memory_order_release);
}

void ReportMessage(DEBUG_MESSAGE_SEVERITY severity, const std::string& message, const char* function,
                   const char* file, int line) {
    // Loaded once, so the pointer tested is the pointer called.
    if (DebugMessageCallbackType callback = g_callback.load(std::memory_order_acquire)) {
        callback(severity, message.c_str(), function, file, line);
    } else if (severity >= DEBUG_MESSAGE_SEVERITY_WARNING) {
        std::fprintf(stderr, "gfx: %s\n", message.c_str());
    }
}

}  // namespace gfx
