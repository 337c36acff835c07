/*
 * Turns the launcher's options into the text of the options file and puts that text on disk.
 * FormatOptionsText first derives the values that depend on each other (output size, aspect,
 * quality, window size at 96 dpi), then writes the keys in a fixed order through OptionsText.
 * SaveFile asks SaveRefusal whether the target may be replaced, formats the text, and hands it to
 * the writer set by SetOptionsFileWriter or, without one, to platform::ReplaceFile. The writer is
 * state shared by the whole process; the options themselves are not changed by a save.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include "launcher/options/mul_div.h"
#include "launcher/options/options.h"
#include "launcher/ui/utf8.h"
#include "platform/bounded_read.h"
#include "platform/replace_file.h"

namespace launcher {
namespace {

// Builds the file line by line; every line ends "\r\n" as the game's reader and hand editors on
// the other platform expect.
class OptionsText {
public:
    void Line(std::string_view text) {
        text_ += text;
        text_ += "\r\n";
    }
    // Writes the value as it stands, so the caller must pass text that is already valid TOML: a
    // number, true or false, or a string with its quotes.
    void Key(std::string_view key, std::string_view value) {
        text_ += key;
        text_ += " = ";
        Line(value);
    }
    void Bool(std::string_view key, bool value) { Key(key, value ? "true" : "false"); }
    void Int(std::string_view key, long long value) { Key(key, std::to_string(value)); }
    // Outside text (controller serials, microphone names) must not start a line of its own, so
    // control bytes never reach a quoted value; and bytes that are no UTF-8 become U+FFFD, since no
    // TOML reader (the game's) takes a file that holds them, nor a line that does.
    void Quoted(std::string_view key, std::string_view value) {
        std::string quoted = "\"";
        // The step is the length the decoder reports, not one byte, so a multi-byte character is
        // judged once as a whole. A name such as "Mic", a line feed, then "A" comes out as "MicA";
        // a tab is dropped the same way.
        for (std::size_t at = 0; at < value.size();) {
            char32_t c = 0;
            const std::size_t length = ui::DecodeUtf8(value, at, c);
            if (c >= 0x20 && c != 0x7F) ui::AppendUtf8(quoted, c);
            at += length;
        }
        quoted += '"';
        Key(key, quoted);
    }
    // Moves the text out, so this is the last call on the builder.
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// The format must take exactly one double. A result over 63 characters would be cut, which the
// short formats used here do not reach with ordinary settings.
std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// "%.6f" without trailing zeros and point: 1.5, 2, 0.
std::string ShortDecimal(double value) {
    // The six decimals guarantee a point, and the point stops the stripping before it reaches the
    // whole part: 10 becomes "10.000000", then "10.", then "10", not "1".
    std::string text = Printf("%.6f", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

std::string FormatOptionsText(const Options& options) {
    const OptionValues& v = options.values;
    const PixelSize output = options.OutputSize();
    const double aspect = EffectiveAspect(output, v.aspect);
    // Within 2 percent of 16:9 counts as 16:9, so a rounded 1.7778 matches, while 1.6 (10 percent
    // off) does not. An aspect of 0 is not 16:9 here, which makes the keys below fill the screen.
    const bool aspect_16x9 = v.aspect > 0 && std::fabs(v.aspect / (16.0 / 9.0) - 1) <= 0.02;
    const Scaler scaler = v.scaler;
    const bool upscaler = scaler == Scaler::kFsr || scaler == Scaler::kNis;
    // The checked quality, not the stored one, is used for both the internal resolution and the
    // quality key below, so the two agree in the file.
    const UpscalingQuality quality = ValidQuality(scaler, v.quality, output, aspect);
    const bool window = v.display_mode == DisplayMode::kWindow;
    // Window sizes are held in pixels at the current dpi but stored for 96 dpi, the reverse of the
    // scaling ApplyKeys does on reading. At 144 dpi a width of 1920 is written as 1280. The dpi
    // must not be zero.
    const int w96 = MulDiv(v.window_width, 96, options.dpi);
    const int h96 = MulDiv(v.window_height, 96, options.dpi);

    OptionsText out;
    out.Line("# Stagefire Launcher options (\"StagefireLauncher\"): written whenever a");
    out.Line("# setting changes. StagefireRecomp loads them at startup, after stagefire.toml, without");
    out.Line("# showing any window.");
    out.Line("# Command line options (for example those of a desktop launcher entry) win over these.");
    out.Line("# monitor: 1 = primary, 2.. = the others (SDL order).");
    out.Line("# launcher_*: launcher only. launcher_render_scale is the choice (\"auto\" or 1-3); the");
    out.Line("# actual scale is draw_resolution_scale_x/y (with \"auto\", computed for the monitor or the");
    out.Line("# window). launcher_window_*: the chosen window size, kept even when playing fullscreen");
    out.Line("# (window_width/height are not written then: they are the console video mode).");
    out.Line("# launcher_ui_*: the launcher's own window. launcher_language: its texts' language (1 English,");
    out.Line("# 3 German, 4 French, 5 Spanish, 6 Italian; 0 = the desktop's language, from LANGUAGE or LANG).");
    out.Int("monitor", v.monitor);
    out.Bool("fullscreen", !window);
    // Exclusive mode sets both keys to true; a window sets both to false.
    out.Bool("fullscreen_exclusive", v.display_mode == DisplayMode::kExclusive);
    if (window) {
        out.Int("window_width", w96);
        out.Int("window_height", h96);
        // The shape is judged on the real pixel size, before the scaling to 96 dpi can round it. A
        // 2560x1080 window, for example, gets an explicit 16:9 video mode beside its own size.
        if (!IsAspect16x9({v.window_width, v.window_height})) {
            out.Line("video_mode_width = 1920");
            out.Line("video_mode_height = 1080");
        }
    }
    out.Int("launcher_window_width", w96);
    out.Int("launcher_window_height", h96);
    // Any value outside 1 to 3 is written as "auto", so an out-of-range choice does not reach the
    // file.
    if (v.launcher_render_scale >= 1 && v.launcher_render_scale <= 3) {
        out.Int("launcher_render_scale", v.launcher_render_scale);
    } else {
        out.Quoted("launcher_render_scale", "auto");
    }
    out.Line("resolution_scale = 1");
    // With devuvo_z_avezirod on, the draw scale is fixed at 1x1 whatever launcher_render_scale
    // says; the internal resolution then goes out through devuvo_z_avezirod_resolution_scale
    // further down.
    const PixelSize draw_scale = v.devuvo_z_avezirod ? PixelSize{1, 1} : options.DrawScale();
    out.Int("draw_resolution_scale_x", draw_scale.width);
    out.Int("draw_resolution_scale_y", draw_scale.height);
    out.Quoted("gpu_backend", v.use_vulkan ? "vulkan" : "d3d12");
    // One switch drives five keys that must stay in step. With vsync on, the mode is "vsync", the
    // next three keys are false and vblank_follows_display is true; with it off, each is the
    // opposite. A change to one needs the others looked at too.
    out.Quoted("devuvo_z_avezirod_present_mode", v.vsync ? "vsync" : "immediate");
    out.Bool("d3d12_allow_variable_refresh_rate_and_tearing", !v.vsync);
    out.Bool("vulkan_allow_present_mode_immediate", !v.vsync);
    out.Bool("vulkan_allow_present_mode_fifo_relaxed", !v.vsync);
    out.Bool("vblank_follows_display", v.vsync);
    if (v.launcher_any_frame_rate) out.Line("launcher_any_frame_rate = true");
    out.Int("stagefire_frame_rate", v.frame_rate);
    // These two keys are always opposites, and devuvo_z_avezirod_fill_screen below repeats the
    // first.
    out.Bool("stagefire_ultrawide", !aspect_16x9);
    out.Bool("present_letterbox", aspect_16x9);
    out.Int("user_language", GameLanguageCode(v.game_language));
    for (int i = 0; i < kEffectCount; ++i) out.Bool(EffectKey(i), v.fx[i]);
    out.Bool("audio_wasapi_exclusive", v.audio_wasapi_exclusive);
    out.Bool("debug_hotkeys", v.debug_hotkeys);
    out.Int("anisotropic_override", v.anisotropic_override);
    out.Bool("devuvo_z_avezirod", v.devuvo_z_avezirod);
    out.Line("# devuvo_z_avezirod_fill_screen: DevuvoZAvezirod fills a screen or window that is not 16:9 (true), or keeps");
    out.Line("# 16:9 with bars (false). devuvo_z_avezirod_aspect: with it, the image's aspect ratio (0 = the screen's;");
    out.Line("# 2.3889 = 21:9, 3.5556 = 32:9, with bars where the screen differs). devuvo_z_avezirod_resolution_scale: its");
    out.Line("# internal resolution, as a multiple of the game's frame height (2 = twice its lines); 0 = the screen's or");
    out.Line("# the window's.");
    out.Bool("devuvo_z_avezirod_fill_screen", !aspect_16x9);
    // A 16:9 choice is written as 0.0000 here because fill_screen = false already expresses it; a
    // chosen 21:9 is written as 2.3889.
    out.Key("devuvo_z_avezirod_aspect", Printf("%.4f", !aspect_16x9 && v.aspect > 0 ? v.aspect : 0.0));
    // With fsr or nis the quality decides the number of lines and internal_lines is ignored. The
    // lines are then divided by 720: 1440 gives "2", 1080 gives "1.5", and zero or less gives "0",
    // the screen's own resolution.
    const int lines = upscaler ? QualityLines(output, aspect, quality) : v.internal_lines;
    out.Key("devuvo_z_avezirod_resolution_scale", ShortDecimal(lines > 0 ? lines / 720.0 : 0.0));
    out.Line("# devuvo_z_avezirod_scaling: bilinear, fsr (AMD FSR 1) or nis (NVIDIA Image Scaling), when the internal");
    out.Line("# resolution is lower than the screen's. devuvo_z_avezirod_sharpness: 0 to 1 (0 none), or -1 for the");
    out.Line("# filter's default (bilinear none, fsr RCAS at 0.2 stops, nis 0.5); AMD CAS sharpens the bilinear image.");
    out.Line("# launcher_upscaling_quality: the launcher's Quality row (native, ultra_quality, quality, balanced,");
    out.Line("# performance, ultra_performance), which sets the internal resolution with fsr and nis.");
    out.Quoted("devuvo_z_avezirod_scaling", ScalerName(scaler));
    out.Key("devuvo_z_avezirod_sharpness", Printf("%g", SharpnessValue(scaler, v.sharpness_level)));
    out.Quoted("launcher_upscaling_quality", QualityName(quality));
    out.Line("# devuvo_z_avezirod_antialiasing: smaa, fxaa or off.");
    out.Quoted("devuvo_z_avezirod_antialiasing", AntialiasingName(v.antialiasing));
    // Quality levels 1 and 2 become scales 2 and 4; any other level becomes 0.
    out.Int("devuvo_z_avezirod_shadow_scale", v.shadow_quality == 2 ? 4 : v.shadow_quality == 1 ? 2 : 0);
    out.Line("# Keyboard and mouse: mnk_mode plays with them; mnk_mouse moves the camera (the right stick) with the");
    out.Line("# mouse, mnk_sensitivity its speed; keybind_*: each control's keys, comma-separated alternatives.");
    out.Bool("mnk_mode", v.mnk_mode);
    out.Bool("mnk_mouse", v.mnk_mouse);
    // A tap strum that is off is written as an empty string rather than left out, so the key is
    // present either way.
    out.Quoted("mnk_tap_target", v.mnk_tap_strum ? "dpad_down" : "");
    out.Quoted("gamepad_tap_target", v.gamepad_tap_strum ? "dpad_down" : "");
    out.Key("mnk_sensitivity", Printf("%.2f", v.mnk_sensitivity));
    for (int i = 0; i < kKeybindCount; ++i) out.Quoted(KeybindKey(i), v.keybinds[i]);
    out.Quoted("gamepad_remap", v.gamepad_remap);
    // Escaped before quoting, since Quoted drops control characters but passes quotes and
    // backslashes through unchanged.
    out.Quoted("gamepad_device_remap", EscapeOptionString(v.gamepad_device_remap));
    out.Quoted("gamepad_whammy_calibration", EscapeOptionString(v.gamepad_whammy_calibration));
    out.Quoted("gamepad_tilt_calibration", EscapeOptionString(v.gamepad_tilt_calibration));
    out.Line("# Singing: usb_microphone_1/2 are the recording devices of the game's two microphones (\"default\" = the");
    out.Line("# system's, empty = none); usb_microphone_*_channel the channel each takes (0 = all mixed), *_gain its");
    out.Line("# gain in dB;");
    out.Line("# gamepad_device_subtypes each controller's part (its serial number or GUID = 1 for the singer).");
    for (int n = 0; n < 2; ++n) {
        // The array counts from 0 and the keys from 1: entry 0 is usb_microphone_1, with its
        // _channel and _gain.
        const std::string key = "usb_microphone_" + std::to_string(n + 1);
        out.Quoted(key, EscapeOptionString(v.usb_microphone[n]));
        out.Int(key + "_channel", v.usb_microphone_channel[n]);
        out.Int(key + "_gain", v.usb_microphone_gain[n]);
    }
    out.Quoted("gamepad_device_subtypes", v.gamepad_device_subtypes);
    out.Int("launcher_language", static_cast<unsigned>(v.launcher_language));
    out.Bool("launcher_check_updates", v.launcher_check_updates);
    // Left out while there is no positive value, so the key's absence stands for no recorded
    // check.
    if (v.launcher_last_update_check > 0) out.Int("launcher_last_update_check", v.launcher_last_update_check);
    out.Bool("launcher_ui_fullscreen", v.launcher_ui_fullscreen);
    out.Bool("launcher_ui_maximized", v.launcher_ui_maximized);
    // Width and height are written as a pair or not at all; one without the other would not
    // describe a window.
    if (v.launcher_ui_width > 0 && v.launcher_ui_height > 0) {
        out.Int("launcher_ui_width", v.launcher_ui_width);
        out.Int("launcher_ui_height", v.launcher_ui_height);
    }
    return out.Take();
}

namespace {
// Never destroyed: an exit() that ends the launcher in order saves the options from its exit hook,
// after the C library may have run the destructors of statics made later than the hook.
OptionsFileWriter& Writer() {
    static OptionsFileWriter* const writer = new OptionsFileWriter;
    return *writer;
}
}  // namespace

void SetOptionsFileWriter(OptionsFileWriter writer) { Writer() = std::move(writer); }

// Uses stat, which opens nothing, so a FIFO with no writer cannot make the check hang. A folder
// gives kNone because SaveRefusal reports it separately, and a file of exactly the limit still
// passes.
platform::ReadRefusal UnreadableKind(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return platform::ReadRefusal::kNone;
    if (S_ISFIFO(status.st_mode)) return platform::ReadRefusal::kFifo;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return platform::ReadRefusal::kDevice;
    if (!S_ISREG(status.st_mode)) return platform::ReadRefusal::kOther;
    if (static_cast<std::uint64_t>(status.st_size) > platform::kSettingsFileLimit) return platform::ReadRefusal::kTooLarge;
    return platform::ReadRefusal::kNone;
}

bool IsReadOnlyFile(const std::filesystem::path& path) {
    struct stat status {};
    // A missing file is not read-only, which lets the first save create it; a folder is left for
    // SaveRefusal to report as EISDIR.
    if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
    // What the launcher cannot read as its options (a FIFO, a device, a file far larger than any
    // options file) is not its to replace either: it stays as it is, as a read-only file does.
    if (UnreadableKind(path) != platform::ReadRefusal::kNone) return true;
    // The owner's write bit decides even for a user (root) whom the system would let write anyway.
    return (status.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0;
}

SaveOutcome Options::SaveRefusal() const {
    SaveOutcome outcome;
    if (IsReadOnlyFile(path)) {
        outcome.read_only = true;
        // Stays kNone for an ordinary file without write permission, which is how a caller tells
        // the two cases apart.
        outcome.unreadable = UnreadableKind(path);
        return outcome;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        // Checked before the temporary file is written, which would otherwise stay behind beside it.
        outcome.error = EISDIR;
        return outcome;
    }
    // Means here that a write may be tried, not that one took place; SaveFile replaces it with the
    // real result.
    outcome.written = true;
    return outcome;
}

SaveOutcome Options::SaveFile() const {
    SaveOutcome outcome = SaveRefusal();
    if (!outcome.written) return outcome;
    const std::string text = FormatOptionsText(*this);
    const OptionsFileWriter& writer = Writer();
    // Through a temporary file and a rename: a crash or a full disk mid-save must not leave a part of
    // the file for the game to read at its next start.
    if (writer) {
        // Cleared first so that a writer failing without setting errno reports 0, meaning not
        // known, instead of an older error.
        errno = 0;
        outcome.written = writer(path, text);
        if (!outcome.written) outcome.error = errno;
    } else {
        // The reason is the writer's own: errno after it may be left by any call it made.
        platform::ReplaceFailure failure;
        outcome.written = platform::ReplaceFile(path, text, failure);
        if (!outcome.written) {
            outcome.error = failure.error;
            outcome.detail = std::move(failure.reason);
        }
    }
    if (!outcome.written) {
        std::error_code ignored;
        // symlink_status looks at the link itself and status at its target, so both are needed to
        // recognise a link to nothing. SaveRefusal lets such a link through, because stat fails on
        // it as on a missing file. The error_code overloads keep a failed lookup from throwing out
        // of the save.
        outcome.dangling_link = std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored)) &&
                                !std::filesystem::exists(std::filesystem::status(path, ignored));
    }
    return outcome;
}

}  // namespace launcher
