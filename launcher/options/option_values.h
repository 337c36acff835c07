#pragma once
// Every setting the launcher edits, with its default and range. The ranges are invariants: the
// loader and the pages keep each field inside its range, and the options file is written from them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/options/render_arithmetic.h"

namespace launcher {

enum class DisplayMode : int { kExclusive = 0, kBorderless = 1, kWindow = 2 };
enum class Antialiasing : int { kSmaa = 0, kFxaa = 1, kOff = 2 };

constexpr int kKeybindCount = 24;
constexpr int kEffectCount = 5;
constexpr int kGameLanguageCount = 5;

// The game-language index matching the system's language.
int DefaultGameLanguage();
std::array<std::string, kKeybindCount> DefaultKeybinds();

struct OptionValues {
    int monitor = 1;  // 1-based position in the display list; 1 = the primary
    DisplayMode display_mode = DisplayMode::kBorderless;
    int window_width = 1280;  // physical pixels at the options' dpi
    int window_height = 720;
    int launcher_render_scale = 0;  // 0 automatic, else 1 to 3
    int frame_rate = 60;            // 60, 120, 144, 160, 165 or 240
    bool launcher_any_frame_rate = false;
    int anisotropic_override = 5;  // 0 off, 2 = 2x, 3 = 4x, 4 = 8x, 5 = 16x
    bool use_vulkan = true;  // false: Direct3D 12, which this platform's GPU back end does not drive
    bool vsync = true;
    bool devuvo_z_avezirod = true;
    Antialiasing antialiasing = Antialiasing::kSmaa;
    double aspect = 0;       // width over height; 0 = the output's
    int internal_lines = 0;  // 0 = the output's
    Scaler scaler = Scaler::kBilinear;
    UpscalingQuality quality = 2;
    int sharpness_level = 0;  // 0 to 3
    int shadow_quality = 0;   // 0 to 2
    int game_language = DefaultGameLanguage();  // index into the game-language table
    std::array<bool, kEffectCount> fx = {true, true, true, true, true};
    bool audio_wasapi_exclusive = false;
    bool debug_hotkeys = false;
    bool mnk_mode = false;
    bool mnk_mouse = false;
    bool mnk_tap_strum = false;
    bool gamepad_tap_strum = false;
    float mnk_sensitivity = 1.0f;  // 0.01 to 10
    std::array<std::string, kKeybindCount> keybinds = DefaultKeybinds();
    std::string gamepad_remap;
    std::string gamepad_device_remap;
    std::string gamepad_whammy_calibration;
    std::string gamepad_tilt_calibration;
    std::array<std::string, 2> usb_microphone;
    std::array<int, 2> usb_microphone_channel = {0, 0};    // 0 to 8; 0 = all mixed
    std::array<int, 2> usb_microphone_gain = {-12, -12};  // dB, -40 to 20
    std::string gamepad_device_subtypes;
    int launcher_language = 0;  // 0 follows the system
    bool launcher_check_updates = true;
    std::int64_t launcher_last_update_check = 0;  // seconds since 1970 (UTC); 0 = never
    bool launcher_ui_fullscreen = true;
    bool launcher_ui_maximized = false;
    int launcher_ui_width = 0;
    int launcher_ui_height = 0;

    void ResetVideo();
    void ResetGraphics();
    void ResetGame();
    void UseGuitarKeyboardLayout();
};

std::string_view DefaultKeybind(int index);
std::string_view KeybindKey(int index);
std::string_view EffectKey(int index);
// The `user_language` code of a game-language index (clamped to the table).
int GameLanguageCode(int index);

std::string_view AntialiasingName(Antialiasing antialiasing);
std::string_view ScalerName(Scaler scaler);
std::string_view QualityName(UpscalingQuality quality);

// A backslash before every backslash and double quote.
std::string EscapeOptionString(std::string_view text);

// The form in which the options file holds a key's value.
enum class OptionForm : int { kBool, kInteger, kNumber, kText };

// A key the loader reads from the options file: its form and, for numbers, the range a value of the
// field it sets can come from. `word` is a text that the key may hold instead of a number ("auto").
struct OptionKeyRule {
    std::string_view key;
    OptionForm form = OptionForm::kText;
    double min = -2147483648.0;
    double max = 2147483647.0;
    std::string_view word;
};

// The rule of a key that the loader reads; nullptr for any other key (the game's own, or unknown).
const OptionKeyRule* FindOptionKeyRule(std::string_view key);

}  // namespace launcher
