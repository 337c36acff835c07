/*
 * Runs the launcher's options through saving and loading on made-up displays and checks the bytes
 * on disk. Nearly every test follows one path: a ScopedMachine sets the displays, Options::Load
 * reads a folder, the test edits the values, and then either FormatOptionsText gives the text or
 * Save and SaveFile write it. The machine has to stand before the load, because what is loaded and
 * written depends on the displays. The first tests compare whole files, single lines and the
 * values after a round trip. The later ones put obstacles where the options file belongs and check
 * that a save fails with the right reason and leaves them untouched.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "launcher/options/options.h"
#include "launcher/options/save_words.h"
#include "options_fixture.h"
#include "tests/support/promptly.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using test::MakeDisplay;
using test::FreshFolder;
using test::ReadBytes;
using test::ScopedMachine;


// The value of `key` in the saved text; nullopt when the key has no line.
std::optional<std::string> ValueOf(const std::string& text, const std::string& key) {
    // The text is cut at '\n' only, so the '\r' of a CR LF ending is still on the line and has to
    // be dropped before the value is compared.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The " = " belongs to the match, so a longer key that merely starts with this one is
        // passed over. The three added to the key's length skip that separator. Quotes and escapes
        // stay in the result as they stand in the file, and the first matching line wins.
        if (line.starts_with(key + " = ")) return line.substr(key.size() + 3);
    }
    return std::nullopt;
}

// Saves the options and compares the file byte for byte with a stored text. On a mismatch the
// saved text is written to the test folder under the golden's name, so the two can be compared by
// hand.
void ExpectGolden(const Options& options, const char* golden) {
    // ASSERT leaves only this function, not the test that called it, so a failed save still lets
    // the remaining cases run.
    ASSERT_TRUE(options.Save());
    const std::string saved = ReadBytes(options.path);
    const std::string expected = ReadBytes(fs::path(STAGEFIRE_TEST_DATA_DIR) / golden);
    if (saved != expected) {
        // Binary mode here and in the other writes of this file keeps line endings as they are,
        // which a byte comparison relies on.
        std::ofstream(test::TestFolder() / golden, std::ios::binary) << saved;
        ADD_FAILURE() << golden << " differs; the saved text is in " << test::TestFolder().string() << "/" << golden;
    }
    // A finished save must not leave its .tmp neighbour behind.
    EXPECT_FALSE(fs::exists(options.path.string() + ".tmp"));
}

TEST(OptionsSave, GoldenTexts) {
    struct Case {
        const char* golden;
        DisplayInfo display;
        // Applied after loading, so whatever a case does not touch keeps the value that loading
        // gave it on that display.
        std::function<void(OptionValues&)> edit;
    };
    const Case cases[] = {
        {"defaults_1920x1080.toml", MakeDisplay(1920, 1080), [](OptionValues&) {}},
        {"window_144dpi_1920x1080.toml", MakeDisplay(2880, 1620, 144),
         [](OptionValues& v) {
             // 144 dpi is 1.5 times 96 dpi, so 1920 x 1080 pixels are exactly 1280 x 720 at 96
             // dpi. The next case has no such luck: 1280 / 1.5 is 853.3 and 1024 / 1.5 is 682.7,
             // so it covers rounding.
             v.display_mode = DisplayMode::kWindow;
             v.window_width = 1920;
             v.window_height = 1080;
         }},
        {"window_144dpi_1280x1024.toml", MakeDisplay(2880, 1620, 144),
         [](OptionValues& v) {
             v.display_mode = DisplayMode::kWindow;
             v.window_width = 1280;
             v.window_height = 1024;
         }},
        {"fsr_level2_2560x1440.toml", MakeDisplay(2560, 1440),
         [](OptionValues& v) {
             v.scaler = Scaler::kFsr;
             v.sharpness_level = 2;
             v.quality = 2;
         }},
        {"automatic_draw_scale_1920x1080.toml", MakeDisplay(1920, 1080),
         [](OptionValues& v) { v.devuvo_z_avezirod = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        // Made anew for each case and kept alive to the end of the turn, so that load, edit and
        // save all see the same display.
        ScopedMachine machine({c.display});
        Options options = Options::Load(FreshFolder("save_golden"));
        c.edit(options.values);
        ExpectGolden(options, c.golden);
    }
}

// Checks chosen lines of the formatted text, without writing a file. Each case names only the keys
// it is about, so other keys can change without touching this table.
TEST(OptionsSave, LinesOfTheEdgeCases) {
    struct Case {
        const char* what;
        DisplayInfo display;
        std::function<void(OptionValues&)> edit;
        // Pairs of a key and its raw text, quotes included. nullopt demands that the key has no
        // line at all, which differs from an empty value, written as two quotes.
        std::vector<std::pair<std::string, std::optional<std::string>>> lines;
    };
    // Some numbers behind the rows: an aspect of 1.80 is 1.25 % above 16:9 (1.7778), so it is
    // treated as 16:9 and written as 0.0000, while 2.3889 is far enough away to be written out.
    // Internal lines become a scale in steps of 720, so 1080 gives 1.5 and 1440 gives 2. The
    // automatic draw scale gives 3 for 2160 lines and 1 for 768. The same sharpness level 2 is
    // written as 0.9, 0.5 or 0.6, depending on the scaler.
    const Case cases[] = {
        {"aspect 0", MakeDisplay(1920, 1080), [](OptionValues& v) { v.aspect = 0; },
         {{"stagefire_ultrawide", "true"}, {"present_letterbox", "false"}, {"devuvo_z_avezirod_fill_screen", "true"},
          {"devuvo_z_avezirod_aspect", "0.0000"}}},
        {"aspect 16:9", MakeDisplay(1920, 1080), [](OptionValues& v) { v.aspect = 16.0 / 9.0; },
         {{"stagefire_ultrawide", "false"}, {"present_letterbox", "true"}, {"devuvo_z_avezirod_fill_screen", "false"},
          {"devuvo_z_avezirod_aspect", "0.0000"}}},
        {"aspect within 2 % of 16:9", MakeDisplay(1920, 1080), [](OptionValues& v) { v.aspect = 1.80; },
         {{"stagefire_ultrawide", "false"}, {"present_letterbox", "true"}, {"devuvo_z_avezirod_aspect", "0.0000"}}},
        {"ultrawide aspect", MakeDisplay(2560, 1080), [](OptionValues& v) { v.aspect = 2.3889; },
         {{"stagefire_ultrawide", "true"}, {"present_letterbox", "false"}, {"devuvo_z_avezirod_fill_screen", "true"},
          {"devuvo_z_avezirod_aspect", "2.3889"}}},
        {"internal lines 1080", MakeDisplay(3840, 2160), [](OptionValues& v) { v.internal_lines = 1080; },
         {{"devuvo_z_avezirod_resolution_scale", "1.5"}}},
        {"internal lines 1440", MakeDisplay(3840, 2160), [](OptionValues& v) { v.internal_lines = 1440; },
         {{"devuvo_z_avezirod_resolution_scale", "2"}}},
        {"internal lines 0", MakeDisplay(3840, 2160), [](OptionValues& v) { v.internal_lines = 0; },
         {{"devuvo_z_avezirod_resolution_scale", "0"}}},
        {"sharpness 2 with FSR 1", MakeDisplay(1920, 1080),
         [](OptionValues& v) { v.scaler = Scaler::kFsr, v.sharpness_level = 2; },
         {{"devuvo_z_avezirod_sharpness", "0.9"}, {"devuvo_z_avezirod_scaling", "\"fsr\""}}},
        {"sharpness 2 with NIS", MakeDisplay(1920, 1080),
         [](OptionValues& v) { v.scaler = Scaler::kNis, v.sharpness_level = 2; },
         {{"devuvo_z_avezirod_sharpness", "0.5"}, {"devuvo_z_avezirod_scaling", "\"nis\""}}},
        {"sharpness 2 bilinear", MakeDisplay(1920, 1080), [](OptionValues& v) { v.sharpness_level = 2; },
         {{"devuvo_z_avezirod_sharpness", "0.6"}, {"devuvo_z_avezirod_scaling", "\"bilinear\""}}},
        {"sharpness 0 with FSR 1", MakeDisplay(1920, 1080),
         [](OptionValues& v) { v.scaler = Scaler::kFsr, v.sharpness_level = 0; },
         {{"devuvo_z_avezirod_sharpness", "0"}}},
        {"unknown scaler written bilinear", MakeDisplay(1920, 1080),
         [](OptionValues& v) { v.scaler = static_cast<Scaler>(7); }, {{"devuvo_z_avezirod_scaling", "\"bilinear\""}}},
        {"quality the output lacks", MakeDisplay(1920, 1080),
         [](OptionValues& v) { v.scaler = Scaler::kFsr, v.quality = 4; },
         {{"launcher_upscaling_quality", "\"quality\""}, {"devuvo_z_avezirod_resolution_scale", "1"}}},
        {"sensitivity 1", MakeDisplay(1920, 1080), [](OptionValues& v) { v.mnk_sensitivity = 1; },
         {{"mnk_sensitivity", "1.00"}}},
        {"sensitivity 0.25", MakeDisplay(1920, 1080), [](OptionValues& v) { v.mnk_sensitivity = 0.25f; },
         {{"mnk_sensitivity", "0.25"}}},
        {"tap targets", MakeDisplay(1920, 1080), [](OptionValues& v) { v.gamepad_tap_strum = true; },
         {{"mnk_tap_target", "\"\""}, {"gamepad_tap_target", "\"dpad_down\""}}},
        {"escaped keys only", MakeDisplay(1920, 1080),
         [](OptionValues& v) {
             v.usb_microphone[0] = "Mic \"A\" \\ 1";
             v.gamepad_device_remap = "x\\y";
             // This value and the two below are put between quotes as they are, so p\q"r stays
             // p\q"r in the file. A change that escaped them too would break the expected lines.
             v.gamepad_remap = "p\\q\"r";
             // Index 10 is the binding written as keybind_a.
             v.keybinds[10] = "\\";
             v.gamepad_device_subtypes = "a\"b";
         },
         {{"usb_microphone_1", "\"Mic \\\"A\\\" \\\\ 1\""}, {"gamepad_device_remap", "\"x\\\\y\""},
          {"gamepad_remap", "\"p\\q\"r\""}, {"keybind_a", "\"\\\""}, {"gamepad_device_subtypes", "\"a\"b\""}}},
        {"optional lines absent at 0", MakeDisplay(1920, 1080),
         [](OptionValues& v) {
             v.launcher_last_update_check = 0;
             // Width and height are written as a pair: a width of 0 drops the height as well,
             // although 600 would be a usable number.
             v.launcher_ui_width = 0;
             v.launcher_ui_height = 600;
         },
         {{"launcher_last_update_check", std::nullopt}, {"launcher_ui_width", std::nullopt},
          {"launcher_ui_height", std::nullopt}, {"launcher_any_frame_rate", std::nullopt}}},
        {"optional lines present", MakeDisplay(1920, 1080),
         [](OptionValues& v) {
             v.launcher_last_update_check = 1734567890;
             v.launcher_ui_width = 1200;
             v.launcher_ui_height = 760;
             v.launcher_any_frame_rate = true;
         },
         {{"launcher_last_update_check", "1734567890"}, {"launcher_ui_width", "1200"}, {"launcher_ui_height", "760"},
          {"launcher_any_frame_rate", "true"}}},
        {"control bytes never reach a quoted value", MakeDisplay(1920, 1080),
         [](OptionValues& v) {
             // The CR LF and the 0x7f byte vanish, which joins the two halves into Micmonitor = 9
             // inside one quoted value. A line break that got through would start a new line that
             // reads as a monitor setting.
             v.usb_microphone[1] = "Mic\r\nmonitor = 9\x7f";
             // This key is not escaped, yet it loses its line break and tab all the same: removing
             // control bytes and escaping are separate steps.
             v.gamepad_device_subtypes = "0300ab\n=1\t";
         },
         {{"usb_microphone_2", "\"Micmonitor = 9\""}, {"gamepad_device_subtypes", "\"0300ab=1\""}, {"monitor", "1"}}},
        {"draw scale 1 with the renderer on", MakeDisplay(3840, 2160), [](OptionValues&) {},
         {{"draw_resolution_scale_x", "1"}, {"draw_resolution_scale_y", "1"}}},
        {"automatic draw scale on 1366 x 768", MakeDisplay(1366, 768), [](OptionValues& v) { v.devuvo_z_avezirod = false; },
         {{"draw_resolution_scale_x", "1"}, {"draw_resolution_scale_y", "1"}, {"launcher_render_scale", "\"auto\""}}},
        {"automatic draw scale on 3840 x 2160", MakeDisplay(3840, 2160),
         [](OptionValues& v) { v.devuvo_z_avezirod = false; },
         {{"draw_resolution_scale_x", "3"}, {"draw_resolution_scale_y", "3"}}},
        {"chosen draw scale", MakeDisplay(3840, 2160),
         [](OptionValues& v) { v.devuvo_z_avezirod = false, v.launcher_render_scale = 2; },
         {{"draw_resolution_scale_x", "2"}, {"launcher_render_scale", "2"}}},
        {"borderless keeps the window size out", MakeDisplay(1920, 1080), [](OptionValues&) {},
         {{"window_width", std::nullopt}, {"launcher_window_width", "1280"}, {"fullscreen", "true"},
          {"fullscreen_exclusive", "false"}}},
        {"exclusive", MakeDisplay(1920, 1080), [](OptionValues& v) { v.display_mode = DisplayMode::kExclusive; },
         {{"fullscreen", "true"}, {"fullscreen_exclusive", "true"}}},
        {"window 1280 x 720 at 96 dpi", MakeDisplay(1920, 1080), [](OptionValues& v) { v.display_mode = DisplayMode::kWindow; },
         {{"window_width", "1280"}, {"window_height", "720"}, {"video_mode_width", std::nullopt}}},
        {"vsync off", MakeDisplay(1920, 1080), [](OptionValues& v) { v.vsync = false; },
         {{"devuvo_z_avezirod_present_mode", "\"immediate\""}, {"vulkan_allow_present_mode_immediate", "true"},
          {"vblank_follows_display", "false"}}},
        {"game language above the table", MakeDisplay(1920, 1080), [](OptionValues& v) { v.game_language = 9; },
         {{"user_language", "6"}}},
        {"shadows", MakeDisplay(1920, 1080), [](OptionValues& v) { v.shadow_quality = 1; },
         {{"devuvo_z_avezirod_shadow_scale", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedMachine machine({c.display});
        Options options = Options::Load(FreshFolder("save_lines"));
        c.edit(options.values);
        const std::string text = FormatOptionsText(options);
        for (const auto& [key, value] : c.lines) {
            SCOPED_TRACE(key);
            // Both sides are optionals, so a missing line equals an expected nullopt, and a line
            // that is present but unexpected fails.
            EXPECT_EQ(ValueOf(text, key), value);
        }
        // Looks at the first line ending only: the first '\n' must sit right after the first '\r'.
        // With "a = 1\r\n" the '\n' is at 6 and the pair starts at 5, so 5 + 1 matches; a bare
        // '\n' earlier in the text would break it.
        EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
    }
}

// Saves edited values, loads them again from the same folder and compares the fields. Where the
// file holds less than the memory does, a case states the loss itself, so any other difference is
// an error.
TEST(OptionsSave, LoadGivesBackWhatWasSaved) {
    struct Case {
        const char* what;
        // Given to both displays of the machine, so the window size is converted by the same
        // factor whichever monitor is chosen.
        int dpi;
        std::function<void(OptionValues&)> edit;
        std::function<void(OptionValues&)> expected_change;  // what the round trip may change
    };
    const Case cases[] = {
        {"defaults", 96, [](OptionValues&) {}, [](OptionValues&) {}},
        {"window at 144 dpi moves by a pixel", 144,
         [](OptionValues& v) {
             v.display_mode = DisplayMode::kWindow;
             v.window_width = 1921;
             v.window_height = 1081;
         },
         [](OptionValues& v) {
             v.window_width = 1922;  // 1921 -> 1281 (96 dpi) -> 1921.5 -> 1922
             // The height goes the same way: 1081 / 1.5 is 720.7, stored as 721, and 721 * 1.5 is
             // 1081.5, which rounds up to 1082.
             v.window_height = 1082;
         }},
        {"aspect near 16:9 comes back exact", 96, [](OptionValues& v) { v.aspect = 1.79; },
         [](OptionValues& v) { v.aspect = 16.0 / 9.0; }},
        {"ultrawide aspect", 96, [](OptionValues& v) { v.aspect = 2.3889; }, [](OptionValues&) {}},
        {"sensitivity to two decimals", 96, [](OptionValues& v) { v.mnk_sensitivity = 0.256f; },
         [](OptionValues& v) { v.mnk_sensitivity = 0.26f; }},
        {"every other field", 96,
         [](OptionValues& v) {
             // A second display has to exist for this number, which is why the machine below gets
             // two.
             v.monitor = 2;
             v.display_mode = DisplayMode::kExclusive;
             v.launcher_render_scale = 3;
             v.frame_rate = 144;
             // Belongs with the frame rate above. The last case leaves this flag alone, and there
             // a rate of 240 comes back as 60.
             v.launcher_any_frame_rate = true;
             v.anisotropic_override = 2;
             v.use_vulkan = true;
             v.vsync = false;
             v.devuvo_z_avezirod = false;
             v.antialiasing = Antialiasing::kOff;
             v.internal_lines = 900;
             v.sharpness_level = 3;
             v.shadow_quality = 2;
             v.game_language = 3;
             // Alternating values, so that a list shifted by one place would be noticed.
             v.fx = {false, true, false, true, false};
             v.audio_wasapi_exclusive = true;
             v.debug_hotkeys = true;
             v.mnk_mode = true;
             v.mnk_mouse = true;
             v.mnk_tap_strum = true;
             v.gamepad_tap_strum = true;
             v.keybinds[0] = "W";
             v.keybinds[10] = "";
             // No quotes or backslashes here, since this key is written without escaping. The
             // device remap and the two calibrations below do carry them and must come back
             // unchanged.
             v.gamepad_remap = "guitar:a=b";
             v.gamepad_device_remap = "dev\\1:\"x\"";
             v.gamepad_whammy_calibration = "w\\";
             v.gamepad_tilt_calibration = "t\"";
             v.usb_microphone = {"default", "USB \"Mic\""};
             // The two microphones get different names, channels and gains, so mixing up their
             // lines cannot go unnoticed.
             v.usb_microphone_channel = {2, 8};
             v.usb_microphone_gain = {-40, 20};
             v.gamepad_device_subtypes = "0300:1";
             v.launcher_language = 5;
             v.launcher_check_updates = false;
             v.launcher_last_update_check = 1734567890;
             v.launcher_ui_fullscreen = false;
             v.launcher_ui_maximized = true;
             v.launcher_ui_width = 1300;
             v.launcher_ui_height = 800;
         },
         [](OptionValues&) {}},
        {"upscaler quality", 96,
         [](OptionValues& v) {
             // Kept apart from the case above, which leaves the scaler alone. Quality steps depend
             // on the output: a 1920 x 1080 display lacks step 4 in the edge cases, whereas here
             // step 1 has to survive.
             v.scaler = Scaler::kNis;
             v.quality = 1;
             v.sharpness_level = 1;
         },
         [](OptionValues&) {}},
        {"frame rate the display cannot show", 96, [](OptionValues& v) { v.frame_rate = 240; },
         [](OptionValues& v) { v.frame_rate = 60; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedMachine machine({MakeDisplay(2880, 1620, c.dpi, 144), MakeDisplay(1920, 1080, c.dpi, 60, false)});
        const fs::path folder = FreshFolder("save_round_trip");
        Options options = Options::Load(folder);
        c.edit(options.values);
        ASSERT_TRUE(options.Save());
        // Copied from memory, not from the file, and then adjusted by the changes the case allows.
        // Save works on a const Options too, so these are still the edited values.
        OptionValues expected = options.values;
        c.expected_change(expected);
        // A second, independent load from the same folder: it can know the edited values only
        // through the file just saved.
        const OptionValues loaded = Options::Load(folder).values;
        // Field by field, so that a failure names the field.
        EXPECT_EQ(loaded.monitor, expected.monitor);
        EXPECT_EQ(loaded.display_mode, expected.display_mode);
        EXPECT_EQ(loaded.window_width, expected.window_width);
        EXPECT_EQ(loaded.window_height, expected.window_height);
        EXPECT_EQ(loaded.launcher_render_scale, expected.launcher_render_scale);
        EXPECT_EQ(loaded.frame_rate, expected.frame_rate);
        EXPECT_EQ(loaded.launcher_any_frame_rate, expected.launcher_any_frame_rate);
        EXPECT_EQ(loaded.anisotropic_override, expected.anisotropic_override);
        EXPECT_EQ(loaded.use_vulkan, expected.use_vulkan);
        EXPECT_EQ(loaded.vsync, expected.vsync);
        EXPECT_EQ(loaded.devuvo_z_avezirod, expected.devuvo_z_avezirod);
        EXPECT_EQ(loaded.antialiasing, expected.antialiasing);
        // The only field compared with a tolerance. 1.79 is within 2 % of 16:9, so it comes back
        // as that ratio rather than as 1.79, and the margin absorbs floating-point noise.
        EXPECT_NEAR(loaded.aspect, expected.aspect, 1e-12);
        EXPECT_EQ(loaded.internal_lines, expected.internal_lines);
        EXPECT_EQ(loaded.scaler, expected.scaler);
        EXPECT_EQ(loaded.quality, expected.quality);
        EXPECT_EQ(loaded.sharpness_level, expected.sharpness_level);
        EXPECT_EQ(loaded.shadow_quality, expected.shadow_quality);
        EXPECT_EQ(loaded.game_language, expected.game_language);
        EXPECT_EQ(loaded.fx, expected.fx);
        EXPECT_EQ(loaded.audio_wasapi_exclusive, expected.audio_wasapi_exclusive);
        EXPECT_EQ(loaded.debug_hotkeys, expected.debug_hotkeys);
        EXPECT_EQ(loaded.mnk_mode, expected.mnk_mode);
        EXPECT_EQ(loaded.mnk_mouse, expected.mnk_mouse);
        EXPECT_EQ(loaded.mnk_tap_strum, expected.mnk_tap_strum);
        EXPECT_EQ(loaded.gamepad_tap_strum, expected.gamepad_tap_strum);
        // Compared exactly: 0.256f is written as 0.26, and reading that text must give the very
        // float that 0.26f is.
        EXPECT_EQ(loaded.mnk_sensitivity, expected.mnk_sensitivity);
        EXPECT_EQ(loaded.keybinds, expected.keybinds);
        EXPECT_EQ(loaded.gamepad_remap, expected.gamepad_remap);
        EXPECT_EQ(loaded.gamepad_device_remap, expected.gamepad_device_remap);
        EXPECT_EQ(loaded.gamepad_whammy_calibration, expected.gamepad_whammy_calibration);
        EXPECT_EQ(loaded.gamepad_tilt_calibration, expected.gamepad_tilt_calibration);
        EXPECT_EQ(loaded.usb_microphone, expected.usb_microphone);
        EXPECT_EQ(loaded.usb_microphone_channel, expected.usb_microphone_channel);
        EXPECT_EQ(loaded.usb_microphone_gain, expected.usb_microphone_gain);
        EXPECT_EQ(loaded.gamepad_device_subtypes, expected.gamepad_device_subtypes);
        EXPECT_EQ(loaded.launcher_language, expected.launcher_language);
        EXPECT_EQ(loaded.launcher_check_updates, expected.launcher_check_updates);
        EXPECT_EQ(loaded.launcher_last_update_check, expected.launcher_last_update_check);
        EXPECT_EQ(loaded.launcher_ui_fullscreen, expected.launcher_ui_fullscreen);
        EXPECT_EQ(loaded.launcher_ui_maximized, expected.launcher_ui_maximized);
        EXPECT_EQ(loaded.launcher_ui_width, expected.launcher_ui_width);
        EXPECT_EQ(loaded.launcher_ui_height, expected.launcher_ui_height);
    }
}

// Each block blocks the save at a different point and then checks that what stood there before is
// still there. The last block is the counterpart, a save that succeeds over an old file.
TEST(OptionsSave, FailuresLeaveTheOldFile) {
    ScopedMachine machine({MakeDisplay(1920, 1080)});
    const std::string old_text = "monitor = 2\r\n# the old file\r\n";

    {
        SCOPED_TRACE("the writer fails");
        const fs::path folder = FreshFolder("save_fail_writer");
        std::ofstream(folder / "stagefire_options.toml", std::ios::binary) << old_text;
        Options options = Options::Load(folder);
        int calls = 0;
        // Puts a writer of the test's own in place of the real one. It has to receive the target
        // path and the complete text, and its false must come out of Save as a failure.
        SetOptionsFileWriter([&](const fs::path& path, std::string_view text) {
            ++calls;
            EXPECT_EQ(path, options.path);
            EXPECT_EQ(text, FormatOptionsText(options));
            return false;
        });
        EXPECT_FALSE(options.Save());
        EXPECT_EQ(calls, 1);
        // The lambda refers to locals of this block, so it has to be taken out before the block
        // ends. The checks above are EXPECTs, which do not return early, so this line is reached
        // even when one of them fails.
        SetOptionsFileWriter({});
        EXPECT_EQ(ReadBytes(options.path), old_text);
    }
    {
        SCOPED_TRACE("the .tmp path is a non-empty folder");
        const fs::path folder = FreshFolder("save_fail_tmp");
        std::ofstream(folder / "stagefire_options.toml", std::ios::binary) << old_text;
        // The inner folder keeps the .tmp path from being opened as a file and from being removed
        // by a plain delete of an empty folder.
        fs::create_directories(folder / "stagefire_options.toml.tmp" / "inside");
        const Options options = Options::Load(folder);
        EXPECT_FALSE(options.Save());
        EXPECT_EQ(ReadBytes(options.path), old_text);
        // The obstacle itself must survive: a save may not clear its way by deleting a folder
        // tree.
        EXPECT_TRUE(fs::is_directory(folder / "stagefire_options.toml.tmp" / "inside"));
    }
    {
        SCOPED_TRACE("the target is a folder");
        const fs::path folder = FreshFolder("save_fail_target");
        // Here the load meets the folder first and has to get through it, and then the save must
        // fail without replacing it.
        fs::create_directories(folder / "stagefire_options.toml" / "inside");
        const Options options = Options::Load(folder);
        EXPECT_FALSE(options.Save());
        EXPECT_TRUE(fs::is_directory(folder / "stagefire_options.toml" / "inside"));
    }
    {
        SCOPED_TRACE("the folder is missing");
        Options options = Options::Load(FreshFolder("save_fail_missing"));
        // The options are loaded from a folder that exists, and only then is the path pointed at
        // one that does not, so just the save is put to the test. Save does not create the missing
        // folder.
        options.path = test::TestFolder() / "save_no_such_folder" / "stagefire_options.toml";
        EXPECT_FALSE(options.Save());
    }
    {
        SCOPED_TRACE("a save replaces the old file whole");
        const fs::path folder = FreshFolder("save_replaces");
        // The 20000 signs form one long comment line, so the old file still loads. If the save
        // wrote over the start of the file without cutting it, the rest of this padding would show
        // up in the comparison.
        std::ofstream(folder / "stagefire_options.toml", std::ios::binary) << old_text << std::string(20000, '#');
        const Options options = Options::Load(folder);
        ASSERT_TRUE(options.Save());
        EXPECT_EQ(ReadBytes(options.path), FormatOptionsText(options));
    }
}

// A file the player made read-only stays exactly as it is, mode included, and a folder in the file's
// place stays with nothing left beside it; each save says which of the two stopped it.
TEST(OptionsSave, ReadOnlyFileAndFolderInItsPlaceAreNeverReplaced) {
    ScopedMachine machine({MakeDisplay(1920, 1080)});
    const std::string old_text = "monitor = 2\r\n# kept by hand\r\n";
    struct Case {
        const char* what;
        std::optional<fs::perms> file_mode;  // none: a folder in the file's place
        // Expected twice: from the load, and again in the outcome of the save.
        bool read_only;
        const char* reason;
    };
    // The owner's write bit decides: 0466 counts as read-only although group and others may write.
    // The reason is left empty in the read-only rows because their checks use a fixed text.
    const Case cases[] = {
        {"read-only for everyone", fs::perms(0444), true, ""},
        {"read-only for its owner", fs::perms(0400), true, ""},
        {"group and others may write, its owner not", fs::perms(0466), true, ""},
        {"a folder in its place", std::nullopt, false, "A folder is in its place."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = FreshFolder("save_left_alone");
        const fs::path file = folder / "stagefire_options.toml";
        if (c.file_mode) {
            std::ofstream(file, std::ios::binary) << old_text;
            // The mode comes after the text, because a file without the owner's write bit could
            // not normally be opened for writing.
            fs::permissions(file, *c.file_mode);
        } else {
            fs::create_directories(file / "inside");
        }
        Options options = Options::Load(folder);
        EXPECT_EQ(options.read_only, c.read_only);
        // Differs from the monitor = 2 in the file, so a save that went through would change its
        // bytes.
        options.values.monitor = 1;
        const SaveOutcome outcome = options.SaveFile();
        EXPECT_FALSE(outcome.written);
        EXPECT_EQ(outcome.read_only, c.read_only);
        // A second attempt through the plain yes-or-no call must fail as well: the first failure
        // may not have cleared the way.
        EXPECT_FALSE(options.Save());
        EXPECT_FALSE(fs::exists(file.string() + ".tmp")) << "nothing is left beside it";
        if (c.file_mode) {
            EXPECT_EQ(ReadBytes(file), old_text);
            EXPECT_EQ(fs::status(file).permissions(), *c.file_mode);
            // The note shows the file's bare name, while SaveFailureMessage below gives the full
            // path. The 1 is the language, here English.
            EXPECT_EQ(UnsavedNote(outcome, file, 1), "stagefire_options.toml is read-only: changes will not be kept.");
        } else {
            EXPECT_TRUE(fs::is_directory(file / "inside"));
            EXPECT_EQ(outcome.error, EISDIR);
            EXPECT_EQ(SaveFailureMessage(outcome, file, 1),
                      "Could not save the options to " + file.string() + ". " + c.reason);
            EXPECT_EQ(UnsavedNote(outcome, file, 1), std::string("Changes are not being saved. ") + c.reason);
        }
        // Permissions are opened up again because the next turn asks FreshFolder for the same
        // folder name.
        fs::permissions(folder, fs::perms::all);
        if (c.file_mode) fs::permissions(file, fs::perms(0644));
    }

    // Once the player makes it writable again, the next save writes it.
    const fs::path folder = FreshFolder("save_writable_again");
    std::ofstream(folder / "stagefire_options.toml", std::ios::binary) << old_text;
    fs::permissions(folder / "stagefire_options.toml", fs::perms(0444));
    Options options = Options::Load(folder);
    // The mode changes after the load, which had found the file read-only. The save still has to
    // succeed, so SaveFile must look at the file as it is now and not go by the flag from loading.
    fs::permissions(options.path, fs::perms(0644));
    EXPECT_TRUE(options.SaveFile().written);
    EXPECT_EQ(ReadBytes(options.path), FormatOptionsText(options));
}

// What stands in the options file's place and is no options file is read promptly (the open never
// waits, nothing endless or huge is read) and is never replaced; a dangling link is written through.
TEST(OptionsSave, WhatIsNoOptionsFileIsReadPromptlyAndLeftAsItIs) {
    ScopedMachine machine({MakeDisplay(1920, 1080)});
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> place;
        bool left_alone;  // else a save writes the file the link names
    };
    // Each row would trip a plain read in its own way: opening a FIFO waits for a writer,
    // /dev/zero has no end, and the sparse file is 20 * 2^30 = 21474836480 bytes long. The
    // dangling link names a file that does not exist yet.
    const Case cases[] = {
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, true},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, true},
        {"a 20 GiB sparse file",
         [](const fs::path& file) {
             // The file starts with a valid setting, so it is its size that rules it out and not
             // its first line.
             std::ofstream(file, std::ios::binary) << "monitor = 2\n";
             // Growing the file fills it with zeros that need not take up disk space. The 20 is
             // widened first because 20 << 30 does not fit a 32-bit int.
             fs::resize_file(file, std::uintmax_t{20} << 30);
         },
         true},
        {"a dangling link", [](const fs::path& file) { fs::create_symlink("target.toml", file); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = FreshFolder("save_not_a_file");
        const fs::path file = folder / "stagefire_options.toml";
        c.place(file);
        // Looks at the entry itself without following a link, so a link counts as a link here
        // whether or not its target exists.
        const fs::file_status before = fs::symlink_status(file);
        std::optional<Options> loaded;
        stagefire::test::Promptly([&] { loaded = Options::Load(folder); });
        Options& options = *loaded;
        EXPECT_EQ(options.read_only, c.left_alone);
        options.values.monitor = 1;
        bool written = false;
        // The save is held to the same limit, since opening a FIFO for writing can wait as well,
        // in that case for a reader.
        stagefire::test::Promptly([&] { written = options.SaveFile().written; });
        EXPECT_EQ(written, !c.left_alone);
        // For the dangling link this means the save wrote through it: replacing the entry with a
        // new file would have turned the link into a regular file.
        EXPECT_EQ(fs::symlink_status(file).type(), before.type()) << "what stands there stays";
        // True for the sparse file alone, as both links and the FIFO have other types. Its full
        // length shows that it was neither cut nor rewritten.
        if (c.left_alone && fs::is_regular_file(before)) {
            EXPECT_EQ(fs::file_size(file), std::uintmax_t{20} << 30);
        }
        if (!c.left_alone) {
            // The link's target is a relative name, so it resolves inside the folder that holds
            // the link.
            EXPECT_EQ(ReadBytes(folder / "target.toml"), FormatOptionsText(options));
        }
        // Removes a link itself and not what it points to, so /dev/zero is not touched, and the 20
        // GiB file does not stay behind.
        fs::remove_all(folder);
    }
}

// The reason of a failed save in the player's words, in the launcher's language.
TEST(OptionsSave, AFailedSaveSaysWhy) {
    struct Case {
        int error;
        LanguageCode language;
        const char* reason;
    };
    // Several error numbers share one sentence. A number without a sentence of its own, such as
    // ENOENT, falls back to the system's text, and 0, where no error number is known, gets a
    // general one. Language 3 is German and 4 is French.
    const Case cases[] = {
        {EACCES, 1, "Access is denied."},          {EPERM, 1, "Access is denied."},
        {EISDIR, 1, "A folder is in its place."},  {ENOSPC, 1, "The disk is full."},
        {EDQUOT, 1, "The disk is full."},          {EROFS, 1, "The drive is read-only."},
        {ENOENT, 1, "The system says: No such file or directory."},
        {0, 1, "The file could not be written."}, {ENOSPC, 3, "Der Datenträger ist voll."},
        {EISDIR, 4, "Un dossier se trouve à sa place."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        SaveOutcome outcome;
        outcome.error = c.error;
        EXPECT_EQ(SaveFailureReason(outcome, c.language), c.reason);
    }
    // A missing folder is a failure of the write itself, with the system's reason.
    Options options;
    options.path = test::TestFolder() / "save_no_folder_here" / "stagefire_options.toml";
    EXPECT_EQ(options.SaveFile().error, ENOENT);
}

}  // namespace
}  // namespace launcher
