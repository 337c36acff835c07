#include "launcher/options/options.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>

#include "launcher/options/mul_div.h"
#include "launcher/options/options_check.h"
#include "launcher/options/options_table.h"
#include "launcher/shell/language.h"
#include "launcher/shell/log.h"
#include "platform/bounded_read.h"
#include "platform/replace_file.h"

namespace launcher {
namespace {

std::atomic<VulkanProbe> g_vulkan_probe{nullptr};

bool ProbeVulkanLoader() {
    void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    dlclose(library);
    return true;
}

bool VulkanAvailable() {
    const VulkanProbe probe = g_vulkan_probe.load();
    return probe ? probe() : ProbeVulkanLoader();
}


DisplayMode ReadDisplayMode(const KeyMap& map) {
    if (!GetBoolOption(map, "fullscreen", true)) return DisplayMode::kWindow;
    if (!GetOptionText(map, "fullscreen_exclusive").empty()) {
        return GetBoolOption(map, "fullscreen_exclusive", false) ? DisplayMode::kExclusive : DisplayMode::kBorderless;
    }
    if (!GetOptionText(map, "fullscreen_borderless_window").empty()) {
        return GetBoolOption(map, "fullscreen_borderless_window", false) ? DisplayMode::kBorderless
                                                                         : DisplayMode::kExclusive;
    }
    return DisplayMode::kBorderless;
}

// The frame rate the file gives the game, rounded; nothing when it gives none within the key's range.
std::optional<int> FileFrameRate(const KeyMap& map) {
    const OptionKeyRule& rule = *FindOptionKeyRule("stagefire_frame_rate");
    const double rate = std::round(GetDoubleOption(map, rule.key, 0));
    if (rate < rule.min || rate > rule.max) return std::nullopt;
    return static_cast<int>(rate);
}

int ReadFrameRate(const KeyMap& map) {
    const double rate = std::round(GetDoubleOption(map, "stagefire_frame_rate", 0));
    for (int kept : {120, 144, 160, 165, 240}) {
        if (rate == kept) return kept;
    }
    return 60;
}

int ReadGameLanguage(const KeyMap& map) {
    switch (GetIntOption(map, "user_language", 0)) {
        case 3: return 0;
        case 1: return 1;
        case 5: return 2;
        case 4: return 3;
        case 6: return 4;
        default: return DefaultGameLanguage();
    }
}

double ReadAspect(const KeyMap& map) {
    if (!GetBoolOption(map, "devuvo_z_avezirod_fill_screen", true)) return 16.0 / 9.0;
    const double aspect = GetDoubleOption(map, "devuvo_z_avezirod_aspect", 0);
    // A ratio outside 0.1 to 10 is no picture anyone plays; the arithmetic after it could not hold it.
    return aspect >= 0.1 && aspect <= 10 ? aspect : 0;
}

int ReadInternalLines(const KeyMap& map) {
    const double scale = GetDoubleOption(map, "devuvo_z_avezirod_resolution_scale", 0);
    return scale > 0 && scale <= 100 ? static_cast<int>(std::lround(scale * 720)) : 0;
}

int ReadRenderScale(const KeyMap& map) {
    if (GetOptionText(map, "launcher_render_scale") == "auto") return 0;
    const int scale = GetIntOption(map, "launcher_render_scale", 0);
    if (scale > 0) return std::min(scale, 3);
    const int x = GetIntOption(map, "draw_resolution_scale_x", 0);
    const int y = GetIntOption(map, "draw_resolution_scale_y", 0);
    return x > 0 && x == y ? std::min(x, 3) : 0;
}

int ReadAnisotropic(const KeyMap& map) {
    const int value = GetIntOption(map, "anisotropic_override", 5);
    if (value < 0) return 3;
    if (value == 1) return 0;
    return std::min(value, 5);
}

template <typename Enum, std::size_t N>
Enum ReadNamed(std::string_view text, const std::string_view (&names)[N], Enum fallback) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) return static_cast<Enum>(i);
    }
    return fallback;
}

// Adds the options file's settings to the map and counts what the launcher could not take. The game
// parses the whole file and reads nothing of one it cannot parse (a bare CR line end, a file cut off),
// so such a file is damage even when every line looks whole; its lines that read are still taken, as
// ReadKeyValueText takes them, and a line that does not gives its key its default, as the game's is. In
// a file that parses, a known key whose value is of another form or outside its range takes its default.
int ReadOptionsText(std::string_view bytes, KeyMap& map, const std::filesystem::path& path) {
    std::string parse_error;
    const std::optional<toml::table> table = ParseOptionsTable(bytes, &parse_error);
    if (!table) {
        Log("options: %s cannot be read as a whole: %s", ToUtf8(path.filename()).c_str(), parse_error.c_str());
        KeySet counted;
        const int unreadable = ReadKeyValueLines(bytes, map, &counted);
        for (const std::string& key : counted) map.erase(key);
        return std::max(unreadable, 1);
    }
    ReadOptionsTable(*table, map);
    int unreadable = 0;
    for (const std::string& key : MisfitOptionKeys(*table)) {
        Log("options: %s: the value of %s is not one it can hold; it takes its default", ToUtf8(path.filename()).c_str(),
            key.c_str());
        map.erase(key);
        ++unreadable;
    }
    return unreadable;
}

}  // namespace

void SetVulkanProbe(VulkanProbe probe) { g_vulkan_probe.store(probe); }

OptionValues Options::ApplyKeys(const KeyMap& map, int dpi) {
    OptionValues v;
    v.monitor = std::max(GetIntOption(map, "monitor", 1), 1);
    v.display_mode = ReadDisplayMode(map);

    const int w = GetIntOption(map, "launcher_window_width", GetIntOption(map, "window_width", 0));
    const int h = GetIntOption(map, "launcher_window_height", GetIntOption(map, "window_height", 0));
    if (w > 0 && h > 0) {
        const int width = MulDiv(w, dpi, 96);
        const int height = MulDiv(h, dpi, 96);
        // MulDiv's -1 (a side beyond 32 bits) keeps the default rather than storing a broken size.
        if (width > 0 && height > 0) {
            v.window_width = width;
            v.window_height = height;
        }
    }

    // Only an explicit "d3d12" asks for Direct3D 12; "any" and no key take the first back end built
    // in, which here is Vulkan.
    v.use_vulkan = GetOptionText(map, "gpu_backend") != "d3d12";
    v.vsync = GetOptionText(map, "devuvo_z_avezirod_present_mode") != "immediate";
    v.frame_rate = ReadFrameRate(map);
    v.game_language = ReadGameLanguage(map);
    for (int i = 0; i < kEffectCount; ++i) v.fx[i] = GetBoolOption(map, EffectKey(i), true);
    v.audio_wasapi_exclusive = GetBoolOption(map, "audio_wasapi_exclusive", false);
    v.debug_hotkeys = GetBoolOption(map, "debug_hotkeys", false);
    v.devuvo_z_avezirod = GetBoolOption(map, "devuvo_z_avezirod", true);

    const double shadow = GetDoubleOption(map, "devuvo_z_avezirod_shadow_scale", 0);
    v.shadow_quality = shadow >= 4 ? 2 : shadow >= 2 ? 1 : 0;
    v.aspect = ReadAspect(map);
    v.internal_lines = ReadInternalLines(map);

    static constexpr std::string_view kAntialiasing[] = {"smaa", "fxaa", "off"};
    v.antialiasing = ReadNamed(GetOptionText(map, "devuvo_z_avezirod_antialiasing"), kAntialiasing, Antialiasing::kSmaa);
    const std::string_view scaler = GetOptionText(map, "devuvo_z_avezirod_scaling");
    v.scaler = scaler == "fsr" ? Scaler::kFsr : scaler == "nis" ? Scaler::kNis : Scaler::kBilinear;
    static constexpr std::string_view kQualities[] = {"native",   "ultra_quality", "quality",
                                                      "balanced", "performance",   "ultra_performance"};
    v.quality = ReadNamed(GetOptionText(map, "launcher_upscaling_quality"), kQualities, 2);
    const bool upscaler = v.scaler == Scaler::kFsr || v.scaler == Scaler::kNis;
    if (upscaler) v.internal_lines = 0;
    v.sharpness_level = SharpnessLevel(v.scaler, GetDoubleOption(map, "devuvo_z_avezirod_sharpness", -1));
    v.anisotropic_override = ReadAnisotropic(map);
    v.launcher_render_scale = ReadRenderScale(map);

    v.mnk_mode = GetBoolOption(map, "mnk_mode", false);
    v.mnk_mouse = GetBoolOption(map, "mnk_mouse", false);
    v.mnk_sensitivity = static_cast<float>(std::clamp(GetDoubleOption(map, "mnk_sensitivity", 1.0), 0.01, 10.0));
    for (int i = 0; i < kKeybindCount; ++i) {
        const auto it = map.find(KeybindKey(i));
        v.keybinds[i] = it != map.end() ? it->second : std::string(DefaultKeybind(i));
    }
    v.mnk_tap_strum = !GetOptionText(map, "mnk_tap_target").empty();
    v.gamepad_tap_strum = !GetOptionText(map, "gamepad_tap_target").empty();
    v.gamepad_remap = GetOptionText(map, "gamepad_remap");
    v.gamepad_device_remap = GetEscapedOption(map, "gamepad_device_remap");
    v.gamepad_whammy_calibration = GetEscapedOption(map, "gamepad_whammy_calibration");
    v.gamepad_tilt_calibration = GetEscapedOption(map, "gamepad_tilt_calibration");
    for (int n = 0; n < 2; ++n) {
        const std::string key = "usb_microphone_" + std::to_string(n + 1);
        v.usb_microphone[n] = GetEscapedOption(map, key);
        v.usb_microphone_channel[n] = std::clamp(GetIntOption(map, key + "_channel", 0), 0, 8);
        v.usb_microphone_gain[n] =
            static_cast<int>(std::lround(std::clamp(GetDoubleOption(map, key + "_gain", -12), -40.0, 20.0)));
    }
    v.gamepad_device_subtypes = GetOptionText(map, "gamepad_device_subtypes");
    v.launcher_any_frame_rate = GetBoolOption(map, "launcher_any_frame_rate", false);
    const int language = std::max(GetIntOption(map, "launcher_language", 0), 0);
    v.launcher_language = ResolveLanguage(language) == language ? language : 0;
    v.launcher_check_updates = GetBoolOption(map, "launcher_check_updates", true);
    v.launcher_last_update_check = GetInt64Option(map, "launcher_last_update_check", 0);
    v.launcher_ui_fullscreen = GetBoolOption(map, "launcher_ui_fullscreen", true);
    v.launcher_ui_maximized = GetBoolOption(map, "launcher_ui_maximized", false);
    v.launcher_ui_width = GetIntOption(map, "launcher_ui_width", 0);
    v.launcher_ui_height = GetIntOption(map, "launcher_ui_height", 0);
    return v;
}

Options Options::Load(const std::filesystem::path& folder) {
    Options options;
    options.path = folder / "stagefire_options.toml";
    options.read_only = IsReadOnlyFile(options.path);
    KeyMap map;
    ReadKeyValueFile(folder / "stagefire.toml", map);
    platform::ReadFailure failure;
    const std::optional<std::string> bytes =
        platform::ReadBoundedFile(options.path, platform::kSettingsFileLimit, &failure);
    if (bytes) options.unreadable_lines = ReadOptionsText(*bytes, map, options.path);
    if (failure.refusal != platform::ReadRefusal::kMissing) options.load_failure = failure;
    // What stands there and cannot be read is not replaced either (SaveRefusal); the log says what it is.
    if (options.load_failure.refusal != platform::ReadRefusal::kNone) {
        Log("options: %s cannot be read (%s): its settings take their defaults", ToUtf8(options.path).c_str(),
            platform::DescribeReadFailure(failure).c_str());
    }
    // The next save rewrites the file from what could be read; what could not is kept for the player.
    // The copy is the file as found (through "<copy>.tmp"): an earlier copy is replaced only once it is whole.
    if (options.unreadable_lines > 0) options.damaged_copy_kept = platform::ReplaceFile(options.DamagedCopyPath(), *bytes);
    options.displays = ListDisplays();
    options.dpi = options.displays.front().dpi > 0 ? options.displays.front().dpi : 96;
    options.values = ApplyKeys(map, options.dpi);
    OptionValues& v = options.values;
    // A monitor that is not connected plays on the last one (CurrentDisplay); the number stored says so.
    v.monitor = std::min<int>(v.monitor, static_cast<int>(options.displays.size()));
    options.window_sizes = WindowSizeChoices(options.CurrentDisplay(), PixelSize{v.window_width, v.window_height});
    options.vulkan_available = VulkanAvailable();
    // Without the loader neither the game's own renderer nor the Vulkan back end can run.
    if (!options.vulkan_available) {
        v.devuvo_z_avezirod = false;
        v.use_vulkan = false;
    }
    if (options.read_only) {
        // No save will bring the file in line: the rate shown is the one the game will run at.
        if (const std::optional<int> rate = FileFrameRate(map)) v.frame_rate = *rate;
    } else if (!IsOfferedFrameRate(options.CurrentDisplay(), v.launcher_any_frame_rate, v.frame_rate)) {
        v.frame_rate = 60;
    }
    const PixelSize output = options.OutputSize();
    v.quality = ValidQuality(v.scaler, v.quality, output, EffectiveAspect(output, v.aspect));
    return options;
}

std::filesystem::path Options::DamagedCopyPath() const {
    std::filesystem::path copy = path;
    copy += ".bad";
    return copy;
}

const DisplayInfo& Options::CurrentDisplay() const {
    static const DisplayInfo kNoDisplay = FallbackDisplay(1280, 720);
    if (displays.empty()) return kNoDisplay;
    const std::size_t index = static_cast<std::size_t>(std::max(values.monitor, 1)) - 1;
    return displays[std::min(index, displays.size() - 1)];
}

PixelSize Options::OutputSize() const {
    if (values.display_mode == DisplayMode::kWindow) return {values.window_width, values.window_height};
    const DisplayInfo& display = CurrentDisplay();
    return {display.width, display.height};
}

PixelSize Options::DrawScale() const {
    if (values.launcher_render_scale != 0) return {values.launcher_render_scale, values.launcher_render_scale};
    return AutoDrawScale(OutputSize());
}

void Options::RefreshDisplayChoices() {
    window_sizes = WindowSizeChoices(CurrentDisplay(), std::nullopt);
    if (!read_only && !IsOfferedFrameRate(CurrentDisplay(), values.launcher_any_frame_rate, values.frame_rate)) {
        values.frame_rate = 60;
    }
    const PixelSize window{values.window_width, values.window_height};
    if (std::find(window_sizes.begin(), window_sizes.end(), window) == window_sizes.end()) {
        values.window_width = 1280;
        values.window_height = 720;
    }
}

}  // namespace launcher
