#pragma once
// Logging of the shader code in the runtime's "gpu" category, registered on first use.

#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace rex::graphics {

// The "gpu" logger, or null while logging is not set up.
spdlog::logger* GpuLogger();

template <typename... Args>
void GpuLogError(fmt::format_string<Args...> format, Args&&... args) {
    spdlog::logger* logger = GpuLogger();
    if (logger != nullptr && logger->should_log(spdlog::level::err)) {
        logger->error(format, std::forward<Args>(args)...);
    }
}

template <typename... Args>
void GpuLogWarning(fmt::format_string<Args...> format, Args&&... args) {
    spdlog::logger* logger = GpuLogger();
    if (logger != nullptr && logger->should_log(spdlog::level::warn)) {
        logger->warn(format, std::forward<Args>(args)...);
    }
}

}  // namespace rex::graphics
