/*
 * Feeds key lines to the options loader and checks the values that come out, then checks how
 * language codes and the system's language are resolved. Most tests write small files into a test
 * folder and read them back with Options::Load; the window size test calls ReadKeyValueFile and
 * Options::ApplyKeys itself, so that it can pass a dpi per row. What the results depend on outside
 * the files, such as displays, Vulkan and language variables, is set by scoped objects, which must
 * be alive when the loading or language functions are called.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "launcher/options/options.h"
#include "launcher/shell/language.h"
#include "options_fixture.h"

namespace launcher {
namespace {

using test::MakeDisplay;
using test::ScopedMachine;

// An empty text writes no file at all, which is how a test gets a missing configuration rather
// than a blank one. Each stream is a temporary that closes at the end of its statement, so the
// files are complete when the folder is returned.
std::filesystem::path FolderWith(const std::string& name, const std::string& game_config, const std::string& options) {
    const std::filesystem::path folder = test::FreshFolder(name);
    if (!game_config.empty()) std::ofstream(folder / "stagefire.toml", std::ios::binary) << game_config;
    if (!options.empty()) std::ofstream(folder / "stagefire_options.toml", std::ios::binary) << options;
    return folder;
}

// Each case loads one options file on a 1920 x 1080, 144 Hz, 96-dpi display with Vulkan present.
TEST(ApplyKeys, ValuesTheLoaderCorrects) {
    // A row pairs the text of an options file with a check on the loaded values. Rows with several
    // keys show which one wins: fullscreen = false beats fullscreen_exclusive = true, and
    // launcher_render_scale = "auto" beats the two draw_resolution_scale keys.
    struct Case {
        const char* text;
        // A predicate instead of an expected value, because the rows look at fields of different
        // types and some look at two or three at once.
        std::function<bool(const OptionValues&)> holds;
    };
    // Bad values are handled per key. Some are clamped: a gain of 30 becomes 20 and -100 becomes
    // -40. Others fall back: a frame rate of 100 becomes 60, not the nearest rate offered, and an
    // aspect of 11 becomes 0. Numbers that are not finite fall back as well: a gain of nan gives
    // -12, a sensitivity of inf gives 1. Fractions round for gains (2.5 gives 3) and frame rates
    // (143.6 gives 144), but a shadow scale of 3.9 stays below the step at 4. A resolution scale
    // of 1.5 gives 1080 lines, 1.5 times 720.
    const Case cases[] = {
        {"stagefire_frame_rate = 143.6", [](auto& v) { return v.frame_rate == 144; }},
        {"stagefire_frame_rate = 100", [](auto& v) { return v.frame_rate == 60; }},
        {"stagefire_frame_rate = 240", [](auto& v) { return v.frame_rate == 60; }},  // the display offers 165 at most
        {"stagefire_frame_rate = nan", [](auto& v) { return v.frame_rate == 60; }},
        {"stagefire_frame_rate = 1e300", [](auto& v) { return v.frame_rate == 60; }},
        {"anisotropic_override = -1", [](auto& v) { return v.anisotropic_override == 3; }},
        {"anisotropic_override = 1", [](auto& v) { return v.anisotropic_override == 0; }},
        {"anisotropic_override = 16", [](auto& v) { return v.anisotropic_override == 5; }},
        {"anisotropic_override = 99999999999", [](auto& v) { return v.anisotropic_override == 5; }},
        {"draw_resolution_scale_x = 2\ndraw_resolution_scale_y = 2", [](auto& v) { return v.launcher_render_scale == 2; }},
        {"draw_resolution_scale_x = 2\ndraw_resolution_scale_y = 1", [](auto& v) { return v.launcher_render_scale == 0; }},
        {"launcher_render_scale = 7", [](auto& v) { return v.launcher_render_scale == 3; }},
        {"launcher_render_scale = \"auto\"\ndraw_resolution_scale_x = 2\ndraw_resolution_scale_y = 2",
         [](auto& v) { return v.launcher_render_scale == 0; }},
        {"mnk_sensitivity = 0", [](auto& v) { return v.mnk_sensitivity == 0.01f; }},
        {"mnk_sensitivity = 50", [](auto& v) { return v.mnk_sensitivity == 10.0f; }},
        {"mnk_sensitivity = inf", [](auto& v) { return v.mnk_sensitivity == 1.0f; }},
        {"usb_microphone_1_gain = 30", [](auto& v) { return v.usb_microphone_gain[0] == 20; }},
        {"usb_microphone_1_gain = -100", [](auto& v) { return v.usb_microphone_gain[0] == -40; }},
        {"usb_microphone_2_gain = 2.5", [](auto& v) { return v.usb_microphone_gain[1] == 3; }},
        {"usb_microphone_1_gain = nan", [](auto& v) { return v.usb_microphone_gain[0] == -12; }},
        {"usb_microphone_1_channel = 9", [](auto& v) { return v.usb_microphone_channel[0] == 8; }},
        {"usb_microphone_2_channel = -1", [](auto& v) { return v.usb_microphone_channel[1] == 0; }},
        {"launcher_language = 2", [](auto& v) { return v.launcher_language == 0; }},
        {"launcher_language = 7", [](auto& v) { return v.launcher_language == 0; }},
        {"launcher_language = 4", [](auto& v) { return v.launcher_language == 4; }},
        {"devuvo_z_avezirod_fill_screen = false\ndevuvo_z_avezirod_aspect = 2.3889",
         [](auto& v) { return v.aspect == 16.0 / 9.0; }},
        {"devuvo_z_avezirod_aspect = 2.3889", [](auto& v) { return v.aspect == 2.3889; }},
        {"devuvo_z_avezirod_aspect = 1e-12", [](auto& v) { return v.aspect == 0; }},
        {"devuvo_z_avezirod_aspect = 11", [](auto& v) { return v.aspect == 0; }},
        {"devuvo_z_avezirod_aspect = nan", [](auto& v) { return v.aspect == 0; }},
        {"devuvo_z_avezirod_resolution_scale = 1.5", [](auto& v) { return v.internal_lines == 1080; }},
        {"devuvo_z_avezirod_resolution_scale = 1e12", [](auto& v) { return v.internal_lines == 0; }},
        {"devuvo_z_avezirod_resolution_scale = inf", [](auto& v) { return v.internal_lines == 0; }},
        {"devuvo_z_avezirod_resolution_scale = 1.5\ndevuvo_z_avezirod_scaling = \"fsr\"",
         [](auto& v) { return v.internal_lines == 0 && v.scaler == Scaler::kFsr && v.sharpness_level == 2; }},
        {"devuvo_z_avezirod_scaling = \"nis\"\nlauncher_upscaling_quality = \"performance\"",
         [](auto& v) { return v.quality == 2; }},  // 1080 lines offer ultra quality and quality only
        {"devuvo_z_avezirod_scaling = \"fsr\"\nlauncher_upscaling_quality = \"native\"", [](auto& v) { return v.quality == 1; }},
        {"launcher_upscaling_quality = \"ultra_performance\"", [](auto& v) { return v.quality == 5; }},
        {"devuvo_z_avezirod_sharpness = 0.6", [](auto& v) { return v.sharpness_level == 2; }},
        {"devuvo_z_avezirod_shadow_scale = 4", [](auto& v) { return v.shadow_quality == 2; }},
        {"devuvo_z_avezirod_shadow_scale = 3.9", [](auto& v) { return v.shadow_quality == 1; }},
        {"devuvo_z_avezirod_antialiasing = \"fxaa\"", [](auto& v) { return v.antialiasing == Antialiasing::kFxaa; }},
        {"devuvo_z_avezirod_antialiasing = \"msaa\"", [](auto& v) { return v.antialiasing == Antialiasing::kSmaa; }},
        {"keybind_a = \"\"", [](auto& v) { return v.keybinds[10].empty(); }},
        {"monitor = 1", [](auto& v) { return v.keybinds[10] == "D" && v.keybinds[23] == "Space,Backspace"; }},
        {"fullscreen_exclusive = maybe", [](auto& v) { return v.display_mode == DisplayMode::kBorderless; }},
        {"fullscreen_exclusive = true", [](auto& v) { return v.display_mode == DisplayMode::kExclusive; }},
        {"fullscreen_borderless_window = false", [](auto& v) { return v.display_mode == DisplayMode::kExclusive; }},
        {"fullscreen = false\nfullscreen_exclusive = true", [](auto& v) { return v.display_mode == DisplayMode::kWindow; }},
        {"monitor = -4", [](auto& v) { return v.monitor == 1; }},
        {"user_language = 5", [](auto& v) { return v.game_language == 2; }},
        {"user_language = 9", [](auto& v) { return v.game_language == 1; }},  // the system's: English here
        {"devuvo_z_avezirod_present_mode = \"immediate\"", [](auto& v) { return !v.vsync; }},
        {"devuvo_z_avezirod_present_mode = \"mailbox\"", [](auto& v) { return v.vsync; }},
        {"mnk_tap_target = \"x\"\ngamepad_tap_target = \"\"", [](auto& v) { return v.mnk_tap_strum && !v.gamepad_tap_strum; }},
        {"usb_microphone_1 = \"Desk \\\"Mic\\\" \\\\ 2\"", [](auto& v) { return v.usb_microphone[0] == "Desk \"Mic\" \\ 2"; }},
        {"gamepad_remap = \"a\\\\b\"", [](auto& v) { return v.gamepad_remap == "a\\\\b"; }},
        {"launcher_last_update_check = 1734567890", [](auto& v) { return v.launcher_last_update_check == 1734567890; }},
        {"launcher_ui_width = -5", [](auto& v) { return v.launcher_ui_width == -5; }},
        {"fullscreen = false\nwindow_width = 1600\nwindow_height = 900",
         [](auto& v) { return v.window_width == 1600 && v.window_height == 900; }},
        {"fullscreen = false\nlauncher_window_width = 2000000000\nlauncher_window_height = 900",
         [](auto& v) { return v.window_width == 2000000000 && v.window_height == 900; }},
    };
    // One machine serves all rows. At 96 dpi window sizes are taken over unscaled, which the last
    // rows rely on.
    ScopedMachine machine({MakeDisplay(1920, 1080, 96, 165)});
    for (const Case& c : cases) {
        // The check below reports only true or false, so the trace is what names the failing row.
        SCOPED_TRACE(c.text);
        const Options options = Options::Load(FolderWith("apply_keys_case", "", std::string(c.text) + "\n"));
        EXPECT_TRUE(c.holds(options.values));
    }
}

TEST(ApplyKeys, WindowSizesScaleFrom96Dpi) {
    struct Case {
        const char* text;
        int dpi;
        PixelSize window;
    };
    // Sizes are multiplied by dpi / 96, here 1.5 at 144 dpi: 1280 x 720 becomes 1920 x 1080. The
    // launcher's key wins for each side separately, so 1600 pairs with the 600 of window_height.
    // One unusable side discards both, and the fallback of 1280 x 720 is not scaled. 2000000000
    // times 1.5 is 3000000000, more than a signed 32-bit integer holds.
    const Case cases[] = {
        {"launcher_window_width = 1280\nlauncher_window_height = 720", 144, {1920, 1080}},
        {"launcher_window_width = 1281\nlauncher_window_height = 721", 144, {1922, 1082}},  // 1921.5 rounds up
        {"window_width = 1000\nwindow_height = 600\nlauncher_window_width = 1600", 96, {1600, 600}},
        {"launcher_window_width = 2000000000\nlauncher_window_height = 900", 144, {1280, 720}},  // beyond 32 bits
        {"launcher_window_width = 0\nlauncher_window_height = 900", 144, {1280, 720}},
        {"launcher_window_width = 99999999999\nlauncher_window_height = 900", 96, {1280, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new map for each row; keys left from the row before could otherwise decide the result.
        KeyMap map;
        // The same file is truncated and written again for each row, and closed at the end of this
        // statement, before it is read.
        std::ofstream(test::TestFolder() / "window.toml", std::ios::binary) << c.text << "\n";
        ReadKeyValueFile(test::TestFolder() / "window.toml", map);
        const OptionValues values = Options::ApplyKeys(map, c.dpi);
        // The outer parentheses keep the preprocessor from splitting the macro's argument at the
        // comma inside the braces.
        EXPECT_EQ((PixelSize{values.window_width, values.window_height}), c.window);
    }
}

TEST(ApplyKeys, WithoutVulkanTheRendererAndTheVulkanBackEndAreCleared) {
    // Both keys stand in the game's configuration and there is no options file. The same folder is
    // loaded twice, so only the machine differs between the two results.
    const std::filesystem::path folder =
        FolderWith("apply_keys_vulkan", "gpu_backend = \"vulkan\"\ndevuvo_z_avezirod = true\n", "");
    {
        // The inner block ends this machine before the one without Vulkan is set up.
        ScopedMachine machine({MakeDisplay(1920, 1080)}, true);
        const Options options = Options::Load(folder);
        EXPECT_TRUE(options.vulkan_available);
        EXPECT_TRUE(options.values.use_vulkan);
        EXPECT_TRUE(options.values.devuvo_z_avezirod);
    }
    ScopedMachine machine({MakeDisplay(1920, 1080)}, false);
    const Options options = Options::Load(folder);
    EXPECT_FALSE(options.vulkan_available);
    EXPECT_FALSE(options.values.use_vulkan);
    EXPECT_FALSE(options.values.devuvo_z_avezirod);
}

TEST(ApplyKeys, OptionsFileWinsOverTheGameConfiguration) {
    // Two displays, so that monitor = 2 names one that exists.
    ScopedMachine machine({MakeDisplay(1920, 1080), MakeDisplay(1280, 1024, 96, 60, false)});
    // gpu_backend stands in both files and monitor only in the game's: the options file wins key
    // by key and does not replace the whole configuration.
    const Options both = Options::Load(FolderWith("apply_keys_both", "gpu_backend = \"vulkan\"\nmonitor = 2\n",
                                                  "gpu_backend = \"d3d12\"\n"));
    EXPECT_FALSE(both.values.use_vulkan);
    EXPECT_EQ(both.values.monitor, 2);
    EXPECT_EQ(both.path, test::TestFolder() / "apply_keys_both" / "stagefire_options.toml");

    // With neither file present, loading still succeeds and gives the defaults.
    const Options neither = Options::Load(FolderWith("apply_keys_neither", "", ""));
    const OptionValues defaults;
    EXPECT_EQ(neither.values.monitor, defaults.monitor);
    EXPECT_EQ(neither.values.display_mode, DisplayMode::kBorderless);
    EXPECT_EQ(neither.values.keybinds, defaults.keybinds);
    EXPECT_EQ(neither.values.game_language, 1);
    EXPECT_TRUE(neither.values.devuvo_z_avezirod);
    EXPECT_EQ(neither.dpi, 96);
}

TEST(Languages, ResolveAndNames) {
    // Code 0 follows the system's language, so the environment is fixed here; otherwise the first
    // row would depend on the machine running the test.
    test::ScopedLanguageEnvironment english;
    struct Case {
        LanguageCode code, resolved;
        const char* name;
    };
    // Codes without a translation (2, 7 and -1) resolve to English, code 1. The name is asked for
    // with the unresolved code, so LanguageName has to cope with those as well.
    const Case cases[] = {{0, 1, "English"}, {1, 1, "English"}, {2, 1, "English"},  {3, 3, "Deutsch"},
                          {4, 4, "Français"}, {5, 5, "Español"}, {6, 6, "Italiano"}, {7, 1, "English"},
                          {-1, 1, "English"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ResolveLanguage(c.code), c.resolved);
        EXPECT_EQ(LanguageName(c.code), c.name);
    }
    // The list is ordered by the languages' own names, not by code: Deutsch, English, Español,
    // Français, Italiano.
    const auto& list = LanguageList();
    EXPECT_EQ(list[0].first, 3);
    EXPECT_EQ(list[1].first, 1);
    EXPECT_EQ(list[2].first, 5);
    EXPECT_EQ(list[3].first, 4);
    EXPECT_EQ(list[4].first, 6);
}

TEST(Languages, SystemLanguageFromTheEnvironment) {
    struct Case {
        // A variable absent from the map differs from one set to an empty text; the LANGUAGE row
        // with "" covers the second case.
        std::map<std::string, std::string> environment;
        LanguageCode system;
        // The game numbers its languages differently from the launcher: German is 3 for the
        // launcher and 0 for the game, French 4 and 3, Italian 6 and 4.
        int game_language;
    };
    // LANGUAGE and LC_ALL each win over LANG, while an empty LANGUAGE is passed over. From a list
    // such as "de:en" the first entry counts, and of "fr_FR.UTF-8" or "es_ES@euro" only the
    // language part matters. Portuguese, "C", "POSIX" and no variables at all end as English.
    const Case cases[] = {
        {{{"LANGUAGE", "de:en"}, {"LANG", "en_US.UTF-8"}}, 3, 0},
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "it_IT"}}, 4, 3},
        {{{"LANG", "it_IT"}}, 6, 4},
        {{{"LC_MESSAGES", "es_ES@euro"}}, 5, 2},
        {{{"LANGUAGE", ""}, {"LANG", "es"}}, 5, 2},
        {{{"LANG", "pt_BR.UTF-8"}}, 1, 1},
        {{{"LANG", "C"}}, 1, 1},
        {{{"LANG", "POSIX"}}, 1, 1},
        {{}, 1, 1},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.environment) trace += name + "=" + value + " ";
        SCOPED_TRACE(trace);
        // Built inside the loop, so it lives for one row only and the next row starts with its own
        // variables.
        test::ScopedLanguageEnvironment environment(c.environment);
        EXPECT_EQ(SystemLanguage(), c.system);
        EXPECT_EQ(DefaultGameLanguage(), c.game_language);
        // Code 0 has to give the same answer as asking for the system's language directly.
        EXPECT_EQ(ResolveLanguage(0), c.system);
    }
}

}  // namespace
}  // namespace launcher
