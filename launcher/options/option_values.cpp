/*
 * Keeps the constant tables behind the option fields and answers lookups in them, so that loading
 * and naming a setting go by the same keys and order. An index into the keybind, effect or
 * language table is the same index the matching OptionValues field uses. The Reset methods put
 * groups of fields back to their defaults in memory and write no file. FindOptionKeyRule joins the
 * rule, keybind and effect tables into one lookup by key, and EscapeOptionString gives strings the
 * form the key map holds.
 */
#include "launcher/options/option_values.h"

#include <algorithm>

#include "launcher/shell/language.h"

namespace launcher {
namespace {

// A row's place is the index that OptionValues::keybinds, KeybindKey and DefaultKeybind share, so
// moving a row changes what a stored index means. Raising kKeybindCount without adding a row still
// compiles and leaves a row with an empty key.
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

// In the order of OptionValues::fx: ApplyKeys fills fx[i] from the key at place i.
constexpr std::string_view kEffectKeys[kEffectCount] = {
    "stagefire_fx_bloom", "stagefire_fx_depth_of_field", "stagefire_fx_color", "stagefire_fx_grain",
    "stagefire_fx_vignette",
};

// A double holds every 32-bit integer exactly, so these ends are not rounded.
constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;

// The rule keeps views and copies no text, so key and word must outlive it; the literals used here
// do.
constexpr OptionKeyRule Rule(std::string_view key, OptionForm form, double min, double max, std::string_view word) {
    return OptionKeyRule{key, form, min, max, word};
}
// The range is only a filler for switches and texts, as a rule's ends count for numbers alone.
constexpr OptionKeyRule Bool(std::string_view key) { return Rule(key, OptionForm::kBool, kInt32Min, kInt32Max, {}); }
constexpr OptionKeyRule Text(std::string_view key) { return Rule(key, OptionForm::kText, kInt32Min, kInt32Max, {}); }
// The ends are doubles so that a 64-bit key fits the same rule type: launcher_last_update_check
// goes up to 9.2e18, just under the signed 64-bit limit of about 9.22e18.
constexpr OptionKeyRule Integer(std::string_view key, double min = kInt32Min, double max = kInt32Max,
                                std::string_view word = {}) {
    return Rule(key, OptionForm::kInteger, min, max, word);
}
constexpr OptionKeyRule Number(std::string_view key, double min, double max) {
    return Rule(key, OptionForm::kNumber, min, max, {});
}

// Every key that the loader reads besides the keybinds and the effects, with the range of numbers a
// field above can come from. Numbers that the loader brings into line by its own rule (a monitor not
// connected, a frame rate the display does not offer, a sensitivity, gain or channel clamped to its
// ends, a render scale above 3) are inside the range: only what no field can come from is out of it.
constexpr OptionKeyRule kKeyRules[] = {
    Integer("monitor"),
    Bool("fullscreen"),
    Bool("fullscreen_exclusive"),
    Bool("fullscreen_borderless_window"),
    Integer("launcher_window_width", 1, kInt32Max),
    Integer("launcher_window_height", 1, kInt32Max),
    Integer("window_width", 1, kInt32Max),
    Integer("window_height", 1, kInt32Max),
    Text("gpu_backend"),
    Text("devuvo_z_avezirod_present_mode"),
    Number("stagefire_frame_rate", 1, 1000),
    Integer("user_language"),
    Bool("audio_wasapi_exclusive"),
    Bool("debug_hotkeys"),
    Bool("devuvo_z_avezirod"),
    Number("devuvo_z_avezirod_shadow_scale", 0, 16),
    Bool("devuvo_z_avezirod_fill_screen"),
    Number("devuvo_z_avezirod_aspect", 0, 10),
    Number("devuvo_z_avezirod_resolution_scale", 0, 100),
    Text("devuvo_z_avezirod_antialiasing"),
    Text("devuvo_z_avezirod_scaling"),
    Text("launcher_upscaling_quality"),
    Number("devuvo_z_avezirod_sharpness", -1, 1),
    Integer("anisotropic_override"),
    Integer("launcher_render_scale", 0, kInt32Max, "auto"),
    Integer("draw_resolution_scale_x"),
    Integer("draw_resolution_scale_y"),
    Bool("mnk_mode"),
    Bool("mnk_mouse"),
    Number("mnk_sensitivity", kInt32Min, kInt32Max),
    Text("mnk_tap_target"),
    Text("gamepad_tap_target"),
    Text("gamepad_remap"),
    Text("gamepad_device_remap"),
    Text("gamepad_whammy_calibration"),
    Text("gamepad_tilt_calibration"),
    Text("usb_microphone_1"),
    Text("usb_microphone_2"),
    Integer("usb_microphone_1_channel"),
    Integer("usb_microphone_2_channel"),
    Number("usb_microphone_1_gain", kInt32Min, kInt32Max),
    Number("usb_microphone_2_gain", kInt32Min, kInt32Max),
    Text("gamepad_device_subtypes"),
    Bool("launcher_any_frame_rate"),
    Integer("launcher_language", 0, kInt32Max),
    Bool("launcher_check_updates"),
    Integer("launcher_last_update_check", 0, 9.2e18),
    Bool("launcher_ui_fullscreen"),
    Bool("launcher_ui_maximized"),
    Integer("launcher_ui_width"),
    Integer("launcher_ui_height"),
};

// One rule stands for all keybinds and one for all effects. Their key is a label, not the key that
// was looked up, so a caller must keep the name it asked for.
constexpr OptionKeyRule kKeybindRule = Text("keybind_*");
constexpr OptionKeyRule kEffectRule = Bool("stagefire_fx_*");

// Index = `game_language`: Deutsch, English, Español, Français, Italiano.
constexpr int kGameLanguageCodes[kGameLanguageCount] = {3, 1, 5, 4, 6};

}  // namespace

std::array<std::string, kKeybindCount> DefaultKeybinds() {
    std::array<std::string, kKeybindCount> keybinds;
    for (int i = 0; i < kKeybindCount; ++i) keybinds[i] = kKeybinds[i].value;
    return keybinds;
}

// These values repeat the member initializers in the header; a changed default has to be changed
// in both places. The window size list in Options depends on the monitor and is rebuilt by
// RefreshDisplayChoices, not here.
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

// Leaves launcher_any_frame_rate as it is; 60 is also the rate Options::Load falls back to when
// the display does not offer the stored one.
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

// The game language has no fixed default, so it is worked out from the system's language on each
// reset.
void OptionValues::ResetGame() {
    launcher_language = 0;
    game_language = DefaultGameLanguage();
    audio_wasapi_exclusive = false;
    debug_hotkeys = false;
}

// Overwrites every binding, including those the player chose, but does not switch mnk_mode on or
// off.
void OptionValues::UseGuitarKeyboardLayout() {
    for (int i = 0; i < kKeybindCount; ++i) keybinds[i] = DefaultKeybind(i);
    mnk_mouse = false;
    mnk_tap_strum = false;
    mnk_sensitivity = 1.0f;
}

// An empty result does not prove a bad index: several rows, such as keybind_lstick_up, have no
// default binding.
std::string_view DefaultKeybind(int index) {
    return index >= 0 && index < kKeybindCount ? kKeybinds[index].value : std::string_view();
}

std::string_view KeybindKey(int index) {
    return index >= 0 && index < kKeybindCount ? kKeybinds[index].key : std::string_view();
}

std::string_view EffectKey(int index) {
    return index >= 0 && index < kEffectCount ? kEffectKeys[index] : std::string_view();
}

// ReadGameLanguage in options.cpp is the inverse and must change with the table: index 2 gives
// code 5, and code 5 reads back as index 2. An index of 9 is clamped to 4 and gives 6.
int GameLanguageCode(int index) { return kGameLanguageCodes[std::clamp(index, 0, kGameLanguageCount - 1)]; }

// Turns a language code into a table index, the reverse of kGameLanguageCodes: code 4 gives index
// 3. A system language the game table lacks gives 1, English.
int DefaultGameLanguage() {
    switch (SystemLanguage()) {
        case 3: return 0;
        case 4: return 3;
        case 5: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// The names stand in the order of the enum's values, and ApplyKeys has the same list to turn a
// name back into its place; the two must stay alike.
std::string_view AntialiasingName(Antialiasing antialiasing) {
    constexpr std::string_view kNames[] = {"smaa", "fxaa", "off"};
    return kNames[std::clamp(static_cast<int>(antialiasing), 0, 2)];
}

// Any other value is named "bilinear", which matches ApplyKeys, where every text but "fsr" and
// "nis" reads as bilinear.
std::string_view ScalerName(Scaler scaler) {
    switch (scaler) {
        case Scaler::kFsr: return "fsr";
        case Scaler::kNis: return "nis";
        default: return "bilinear";
    }
}

// The place in the list is the quality's number, as in the list ApplyKeys reads with: the default
// 2 is "quality".
std::string_view QualityName(UpscalingQuality quality) {
    constexpr std::string_view kNames[] = {"native",      "ultra_quality", "quality",
                                           "balanced",    "performance",   "ultra_performance"};
    return kNames[std::clamp(quality, 0, 5)];
}

// The pointer leads into constant tables and is never freed. FileFrameRate dereferences the result
// for "stagefire_frame_rate" unchecked, so that row must stay in kKeyRules.
const OptionKeyRule* FindOptionKeyRule(std::string_view key) {
    for (const OptionKeyRule& rule : kKeyRules) {
        if (rule.key == key) return &rule;
    }
    // Compares whole names, not the prefix, so a keybind_ key without a row here gets no rule.
    for (const Keybind& keybind : kKeybinds) {
        if (keybind.key == key) return &kKeybindRule;
    }
    for (std::string_view effect : kEffectKeys) {
        if (effect == key) return &kEffectRule;
    }
    return nullptr;
}

std::string EscapeOptionString(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        // The backslash itself needs escaping too: GetEscapedOption drops a backslash and keeps
        // the character after it, so an unescaped \n of two characters would come back as n.
        if (c == '\\' || c == '"') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

}  // namespace launcher
