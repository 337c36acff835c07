#include "launcher/options/option_values.h"

#include <algorithm>

#include "launcher/shell/language.h"

namespace launcher {
namespace {

struct Keybind {
    std::string_view key;
    std::string_view value;
};
// The guitar layout for the keyboard: frets on D, F, J, K, L, strumming on the arrows, the whammy
// bar on the right arrow.
constexpr Keybind kKeybinds[kKeybindCount] = {
    {"keybind_lstick_up", ""},           {"keybind_lstick_down", ""},
    {"keybind_lstick_left", ""},         {"keybind_lstick_right", ""},
    {"keybind_lstick_press", ""},        {"keybind_rstick_up", ""},
    {"keybind_rstick_down", ""},         {"keybind_rstick_left", ""},
    {"keybind_rstick_right", "Right"},   {"keybind_rstick_press", ""},
    {"keybind_a", "D"},                  {"keybind_b", "F"},
    {"keybind_x", "K"},                  {"keybind_y", "J"},
    {"keybind_left_shoulder", "L"},      {"keybind_right_shoulder", "3"},
    {"keybind_left_trigger", "Q,I"},     {"keybind_right_trigger", "E,O"},
    {"keybind_dpad_up", "Up"},           {"keybind_dpad_down", "Down"},
    {"keybind_dpad_left", "Shift+Left"}, {"keybind_dpad_right", "Shift+Right"},
    {"keybind_start", "Return,X"},       {"keybind_back", "Space,Backspace"},
};

constexpr std::string_view kEffectKeys[kEffectCount] = {
    "stagefire_fx_bloom", "stagefire_fx_depth_of_field", "stagefire_fx_color", "stagefire_fx_grain",
    "stagefire_fx_vignette",
};

// Index = `game_language`: Deutsch, English, Español, Français, Italiano.
constexpr int kGameLanguageCodes[kGameLanguageCount] = {3, 1, 5, 4, 6};

}  // namespace

std::array<std::string, kKeybindCount> DefaultKeybinds() {
    std::array<std::string, kKeybindCount> keybinds;
    for (int i = 0; i < kKeybindCount; ++i) keybinds[i] = kKeybinds[i].value;
    return keybinds;
}

void OptionValues::ResetVideo() {
    monitor = 1;
    display_mode = DisplayMode::kBorderless;
    window_width = 1280;
    window_height = 720;
    aspect = 0;
    internal_lines = 0;
    scaler = Scaler::kBilinear;
    quality = 2;
    sharpness_level = 0;
    launcher_render_scale = 0;
}

void OptionValues::ResetGraphics() {
    devuvo_z_avezirod = true;
    use_vulkan = true;
    vsync = true;
    frame_rate = 60;
    antialiasing = Antialiasing::kSmaa;
    anisotropic_override = 5;
    shadow_quality = 0;
    fx.fill(true);
}

void OptionValues::ResetGame() {
    launcher_language = 0;
    game_language = DefaultGameLanguage();
    audio_wasapi_exclusive = false;
    debug_hotkeys = false;
}

void OptionValues::UseGuitarKeyboardLayout() {
    for (int i = 0; i < kKeybindCount; ++i) keybinds[i] = DefaultKeybind(i);
    mnk_mouse = false;
    mnk_tap_strum = false;
    mnk_sensitivity = 1.0f;
}

std::string_view DefaultKeybind(int index) {
    return index >= 0 && index < kKeybindCount ? kKeybinds[index].value : std::string_view();
}

std::string_view KeybindKey(int index) {
    return index >= 0 && index < kKeybindCount ? kKeybinds[index].key : std::string_view();
}

std::string_view EffectKey(int index) {
    return index >= 0 && index < kEffectCount ? kEffectKeys[index] : std::string_view();
}

int GameLanguageCode(int index) { return kGameLanguageCodes[std::clamp(index, 0, kGameLanguageCount - 1)]; }

int DefaultGameLanguage() {
    switch (SystemLanguage()) {
        case 3: return 0;
        case 4: return 3;
        case 5: return 2;
        case 6: return 4;
        default: return 1;
    }
}

std::string_view AntialiasingName(Antialiasing antialiasing) {
    constexpr std::string_view kNames[] = {"smaa", "fxaa", "off"};
    return kNames[std::clamp(static_cast<int>(antialiasing), 0, 2)];
}

std::string_view ScalerName(Scaler scaler) {
    switch (scaler) {
        case Scaler::kFsr: return "fsr";
        case Scaler::kNis: return "nis";
        default: return "bilinear";
    }
}

std::string_view QualityName(UpscalingQuality quality) {
    constexpr std::string_view kNames[] = {"native",      "ultra_quality", "quality",
                                           "balanced",    "performance",   "ultra_performance"};
    return kNames[std::clamp(quality, 0, 5)];
}

std::string EscapeOptionString(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

}  // namespace launcher
