#pragma once
// The launcher's choices applied over the configuration at the end of the environment stage, and the
// GPU plugin's library loaded into the process before them.
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/display_query.h"

namespace stagefire {

// The first of "rexgpu-xenos.so", "rexgpu-xenosrd.so" and "rexgpu-xenosd.so" beside the executable,
// else the first name there. Empty when a presence check failed.
std::filesystem::path FindGpuPluginFile();

// Loads the plugin (for the life of the process; a failure is logged and the start goes on), loads the
// options file over the configuration, then reconciles the keys that depend on each other: frame
// generation and the game's rate, the emulated vertical blank, the renderer's backend and the ultrawide
// letterbox; frame generation halves the game's rate only when it can start. False only when the
// options file's presence could not be checked.
bool LoadLauncherOptions(const std::filesystem::path& options_file, const std::filesystem::path& plugin_file);

namespace detail {
using DisplaySource = std::function<platform::DisplayQuery()>;
// Whether frame generation can start with the given antialiasing (the renderer's answer in the program).
using FrameGenerationCheck = std::function<bool(std::string_view antialiasing)>;
// LoadLauncherOptions with the monitors taken from `displays`, asked only when a refresh rate is needed,
// and frame generation's start judged by `can_generate`, asked only when it would halve the rate.
bool LoadLauncherOptions(const std::filesystem::path& options_file, const std::filesystem::path& plugin_file,
                         const DisplaySource& displays, const FrameGenerationCheck& can_generate);
}  // namespace detail

// The current refresh rate in Hz of monitor `monitor` (counted from 1, the primary first; any number
// outside the list picks the primary); 0 without monitors or without a rate.
double MonitorRefreshRate(const platform::DisplayQuery& displays, int monitor);

}  // namespace stagefire
