// The launcher's options file and the keys it settles together.
#include "src/options.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "devuvo_z_avezirod/src/frame_generation_start.h"
#include "platform/file_kind.h"
#include "runtime/cvar.h"
#include "runtime/filesystem.h"
#include "runtime/logging.h"
#include "src/startup_path_check.h"

namespace stagefire {
namespace {

namespace fs = std::filesystem;
using rex::cvar::Query;

// Kept for the life of the process: the runtime later loads the plugin by name and finds it loaded.
void* g_plugin_handle = nullptr;

// A failure here is logged and ends in a plain return, so start-up goes on without the plugin and
// g_plugin_handle keeps its value.
void LoadPlugin(const fs::path& plugin_file) {
    // dlopen("") would answer the program itself.
    if (plugin_file.empty()) {
        REX_LOG_WARN("[options] Could not load {} ({})", plugin_file.string(), "no file");
        return;
    }
    // dlopen waits on a FIFO for a writer that never comes: only a file (or a link to one) is opened.
    struct stat status {};
    // When stat itself fails, the path still goes to dlopen, whose error text then gives the
    // reason for the log.
    if (::stat(plugin_file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        REX_LOG_WARN("[options] Could not load {} ({}, not a regular file)", plugin_file.string(),
                     platform::KindOfNonFile(status.st_mode));
        return;
    }
    // RTLD_NOW resolves the plugin's undefined functions at once, so a missing one shows up here
    // as a logged failure and not later at its first call.
    void* handle = ::dlopen(plugin_file.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        REX_LOG_WARN("[options] Could not load {} ({})", plugin_file.string(), reason ? reason : "");
        return;
    }
    g_plugin_handle = handle;
}

// The prefixes include the underscore: a bare dlss or fsr does not count, while dlaa must match
// whole.
bool NamesUpscaler(std::string_view antialiasing) {
    return antialiasing == "dlaa" || antialiasing.starts_with("dlss_") || antialiasing.starts_with("fsr_");
}

void LogSummary() {
    const spdlog::logger* core = rex::GetLoggerRaw(rex::detail::CoreCategoryForMacros());
    // Skips the many setting lookups below when the line would not be logged.
    if (core == nullptr || !core->should_log(spdlog::level::info)) return;
    const char* display = !Query<bool>("fullscreen")            ? "window"
                          : Query<bool>("fullscreen_exclusive") ? "fullscreen"
                                                                : "borderless";
    const double refresh = Query<double>("video_mode_refresh_rate");
    // Whole rates print without decimals, others with three: 60 stays 60, while 59.94 becomes
    // 59.940.
    const std::string refresh_text =
        std::floor(refresh) == refresh ? fmt::format("{:.0f}", refresh) : fmt::format("{:.3f}", refresh);
    const std::string tail = fmt::format(" stagefire_frame_rate={} refresh={} stagefire_ultrawide={}",
                                         Query<std::int32_t>("stagefire_frame_rate"), refresh_text,
                                         Query<bool>("stagefire_ultrawide"));
    REX_LOG_INFO(
        "[options] monitor={} scale={}x{} display={} window={}x{} video_mode={}x{} letterbox={} gpu_backend={} "
        "anisotropic={} devuvo_z_avezirod={} language={}{}",
        Query<std::int32_t>("monitor"), Query<std::int32_t>("draw_resolution_scale_x"),
        Query<std::int32_t>("draw_resolution_scale_y"), display, Query<std::int32_t>("window_width"),
        Query<std::int32_t>("window_height"), Query<std::int32_t>("video_mode_width"),
        Query<std::int32_t>("video_mode_height"), Query<bool>("present_letterbox"), Query<std::string>("gpu_backend"),
        Query<std::int32_t>("anisotropic_override"), Query<bool>("devuvo_z_avezirod"),
        Query<std::uint32_t>("user_language"), tail);
}

}  // namespace

fs::path FindGpuPluginFile() {
    const fs::path folder = rex::filesystem::GetExecutableFolder();
    // The order is the preference: the first name found present wins.
    for (const char* name : {"rexgpu-xenos.so", "rexgpu-xenosrd.so", "rexgpu-xenosd.so"}) {
        switch (CheckPath(folder / name)) {
            case PathState::kPresent:
                return folder / name;
            case PathState::kUnknown:
                // A state that cannot be determined ends the search with an empty path, which
                // LoadPlugin refuses, so a later name is not taken while an earlier one may exist.
                return {};
            case PathState::kAbsent:
                break;
        }
    }
    // With all three absent the first name is still returned, so a load failure names a concrete
    // file.
    return folder / "rexgpu-xenos.so";
}

// Monitor numbers start at 1, with the primary output first and the others in query order: given
// A, B (primary) and C, monitor 2 is A. A number out of range, 0 included, picks the first. The
// answer 0.0 means the rate is unknown, and callers must test for it.
double MonitorRefreshRate(const platform::DisplayQuery& displays, int monitor) {
    std::vector<const platform::DisplayOutput*> monitors;
    for (const platform::DisplayOutput& output : displays.outputs) monitors.push_back(&output);
    if (monitors.empty()) return 0.0;
    std::stable_partition(monitors.begin(), monitors.end(),
                          [](const platform::DisplayOutput* output) { return output->primary; });
    const platform::DisplayOutput& picked =
        monitor >= 1 && static_cast<std::size_t>(monitor) <= monitors.size() ? *monitors[monitor - 1] : *monitors[0];
    if (picked.rate_denominator == 0) return 0.0;
    return static_cast<double>(picked.rate_numerator) / static_cast<double>(picked.rate_denominator);
}

namespace detail {

// Order matters: the file is read before any setting is queried, frame generation halves the rate
// before the refresh rate is derived from it, and the summary comes last to show the settled
// values. False comes back only when the state of the options file cannot be determined; by then
// the plugin load has already been tried.
bool LoadLauncherOptions(const fs::path& options_file, const fs::path& plugin_file, const DisplaySource& displays,
                         const FrameGenerationCheck& can_generate) {
    LoadPlugin(plugin_file);

    switch (CheckPath(options_file)) {
        case PathState::kUnknown:
            return false;
        case PathState::kPresent:
            rex::cvar::LoadConfig(options_file);
            break;
        case PathState::kAbsent:
            REX_LOG_INFO("[options] {} does not exist: using stagefire.toml (Stagefire Launcher creates it)",
                         options_file.string());
            break;
    }

    // A working copy: halving it below does not touch stagefire_frame_rate, so with 120 chosen the
    // summary still shows 120 while this holds 60.
    std::int32_t rate = Query<std::int32_t>("stagefire_frame_rate");

    if (Query<bool>("devuvo_z_avezirod_frame_generation") && Query<bool>("devuvo_z_avezirod") &&
        NamesUpscaler(Query<std::string>("devuvo_z_avezirod_antialiasing"))) {
        // 120 is the lowest rate whose half keeps the game at 60; 119 would give 59.
        if (rate <= 119) {
            rex::cvar::SetFlagByName("devuvo_z_avezirod_frame_generation", "false");
            REX_LOG_INFO(
                "[options] frame generation off: it needs stagefire_frame_rate at 120 or more (the game would run "
                "at {} FPS)",
                rate / 2);
        } else if (const std::string antialiasing = Query<std::string>("devuvo_z_avezirod_antialiasing");
                   !can_generate(antialiasing)) {
            // Halving the rate for frames that will not be generated would only halve what the player sees.
            rex::cvar::SetFlagByName("devuvo_z_avezirod_frame_generation", "false");
            REX_LOG_INFO(
                "[options] frame generation off: it cannot start with {} here (it needs FSR 3.1 and the FidelityFX "
                "runtime beside the executable); the game at {} FPS",
                antialiasing, rate);
        } else {
            REX_LOG_INFO("[options] frame generation: {} FPS shown, the game at {}", rate, rate / 2);
            // Integer division rounds down: 165 shown gives 82 for the game.
            rate /= 2;
        }
    }

    // At 60 or below, video_mode_refresh_rate is left as loaded; a chosen 120 that was halved ends
    // up here too.
    if (rate > 60) {
        double vblank = rate;
        if (!Query<bool>("vblank_follows_display")) {
            const double display_rate = MonitorRefreshRate(displays(), Query<std::int32_t>("monitor"));
            // The display's rate counts as the chosen one within two percent: 120 on a 119.88 Hz
            // display differs by 0.12, under the 2.4 allowed, and gives 119.88 * 0.9975 = 119.58.
            // An unknown rate of 0.0 fails the first test and leaves the chosen value.
            if (display_rate > 0.0 && std::abs(display_rate - rate) <= rate * 0.02) {
                vblank = display_rate * 0.9975;
                REX_LOG_INFO("[options] V-Sync off: the game at {:.2f} Hz, just under the display's {:.3f} ({} chosen)",
                             vblank, display_rate, rate);
            }
        }
        rex::cvar::SetFlagByName("video_mode_refresh_rate", fmt::format("{:f}", vblank));
    }

    if (Query<bool>("devuvo_z_avezirod") && Query<std::string>("gpu_backend") != "vulkan") {
        rex::cvar::SetFlagByName("gpu_backend", "vulkan");
        REX_LOG_INFO("[options] gpu_backend set to vulkan: DevuvoZAvezirod draws");
    }

    if (Query<bool>("stagefire_ultrawide") && !Query<bool>("devuvo_z_avezirod") && Query<bool>("present_letterbox")) {
        rex::cvar::SetFlagByName("present_letterbox", "false");
        REX_LOG_INFO("[options] present_letterbox set to false: stagefire_ultrawide stretches the image");
    }

    LogSummary();
    return true;
}

}  // namespace detail

// Supplies the real display query and frame generation check; the detail overload takes both as
// arguments, so its decisions can be run with substitutes.
bool LoadLauncherOptions(const fs::path& options_file, const fs::path& plugin_file) {
    return detail::LoadLauncherOptions(options_file, plugin_file, &platform::QueryDisplays,
                                       &devuvo_z_avezirod::FrameGenerationCanStart);
}

}  // namespace stagefire
