#pragma once
// Log lines of the launcher's platform layer. The launcher installs its log function once it runs;
// until then, and in programs that install none, the lines are dropped.
#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace platform {

using LayerLogFunction = void (*)(std::string_view line);

// May be called from any thread; the function must be safe to call from any thread too, since
// dialogs report from their own.
void SetLayerLog(LayerLogFunction log);

void LayerLogLine(std::string_view line);

template <typename... Args>
void LayerLog(fmt::format_string<Args...> format, Args&&... args) {
    LayerLogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace platform
