#pragma once
// Logging of the shader code in the runtime's "gpu" category, registered on first use.

#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace rex::graphics {

// The "gpu" logger, or null while logging is not set up.
spdlog::logger* GpuLogger();

// Formats only when the "gpu" logger admits `level`.
template <typename... Args>
void GpuLog(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
    spdlog::logger* logger = GpuLogger();
    if (logger != nullptr && logger->should_log(level)) {
        logger->log(level, format, std::forward<Args>(args)...);
    }
}

template <typename... Args>
void GpuLogError(fmt::format_string<Args...> format, Args&&... args) {
    GpuLog(spdlog::level::err, format, std::forward<Args>(args)...);
}

template <typename... Args>
void GpuLogWarning(fmt::format_string<Args...> format, Args&&... args) {
    GpuLog(spdlog::level::warn, format, std::forward<Args>(args)...);
}

template <typename... Args>
void GpuLogTrace(fmt::format_string<Args...> format, Args&&... args) {
    GpuLog(spdlog::level::trace, format, std::forward<Args>(args)...);
}

}  // namespace rex::graphics
