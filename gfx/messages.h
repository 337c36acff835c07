#pragma once
// The layer's messages reach the program through one callback, which the engine factory sets.
#include <fmt/format.h>

#include <atomic>
#include <string>

#include "graphics_types.h"

namespace gfx {

using DebugMessageCallbackType = void (*)(DEBUG_MESSAGE_SEVERITY severity, const char* message,
                                          const char* function, const char* file, int line);

void SetDebugMessageCallback(DebugMessageCallbackType callback);
void ReportMessage(DEBUG_MESSAGE_SEVERITY severity, const std::string& message, const char* function,
                   const char* file, int line);

// Reports once for each `flag`: for faults that would otherwise repeat every frame.
inline bool FirstTime(std::atomic<bool>& flag) { return !flag.exchange(true, std::memory_order_relaxed); }

}  // namespace gfx

#define GFX_MESSAGE(severity, ...) \
    ::gfx::ReportMessage(severity, ::fmt::format(__VA_ARGS__), __func__, __FILE__, __LINE__)
#define GFX_ERROR(...) GFX_MESSAGE(::gfx::DEBUG_MESSAGE_SEVERITY_ERROR, __VA_ARGS__)
#define GFX_WARNING(...) GFX_MESSAGE(::gfx::DEBUG_MESSAGE_SEVERITY_WARNING, __VA_ARGS__)
#define GFX_INFO(...) GFX_MESSAGE(::gfx::DEBUG_MESSAGE_SEVERITY_INFO, __VA_ARGS__)
