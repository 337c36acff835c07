#pragma once
// The journal lines and fault points of the runtime's kernel, content, achievement, input and plugin
// calls, spelled once for the calls and their tests.
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace rex::system::seam {

inline constexpr std::string_view kFaultGpuLoad = "gpu.load";
inline constexpr std::string_view kFaultGpuSetup = "gpu.setup";
inline constexpr std::string_view kFaultGpuNoPresenter = "gpu.no_presenter";
inline constexpr std::string_view kFaultGpuNoProvider = "gpu.no_provider";
inline constexpr std::string_view kFaultRuntimeSetup = "runtime.setup";
inline constexpr std::string_view kFaultLoadXex = "runtime.load_xex";
inline constexpr std::string_view kFaultPrepareLaunch = "runtime.prepare_launch";
inline constexpr std::string_view kFaultCrtHeap = "runtime.crt_heap";
inline constexpr std::string_view kFaultContentInstall = "content.install";

bool Fault(std::string_view point);
bool JournalEnabled();
void Journal(std::string_view name, std::string_view details = {});

template <typename... Args>
void JournalFormat(std::string_view name, fmt::format_string<Args...> format, Args&&... args) {
    if (JournalEnabled()) Journal(name, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace rex::system::seam
