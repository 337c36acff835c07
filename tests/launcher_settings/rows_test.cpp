// The rows of the three Settings pages built from options on fake monitors, without a window: what
// each row offers, what a change writes, and the values corrected while the rows are built.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "launcher/pages/settings_rows.h"
#include "launcher/ui/utf8.h"
#include "tests/launcher_options/options_fixture.h"
#include "tests/launcher_shell/test_folder.h"

namespace launcher {
namespace {

using test::MakeDisplay;
using test::ScopedLanguageEnvironment;

// Language code 1 is English, so every expected string below is the English one. The table is
// handed to the row builders directly, which keeps these strings the same whatever
// launcher_language a test stores.
const TextTable& English() { return Texts(1); }

// Options on the given monitors, as the loader leaves them, with the game's own renderer on or off.
Options OptionsOn(DisplayList displays, bool devuvo_z_avezirod, DisplayMode mode = DisplayMode::kBorderless) {
    // Vulkan is set as present here; a test that needs a machine without it clears
    // vulkan_available on the returned object.
    Options options;
    options.displays = std::move(displays);
    options.vulkan_available = true;
    options.values.devuvo_z_avezirod = devuvo_z_avezirod;
    options.values.display_mode = mode;
    // Comes after the monitors are in place, because lists such as window_sizes are derived from
    // them. Code that changes the displays later has to call it again.
    options.RefreshDisplayChoices();
    return options;
}

// Finds a row by its key and returns a reference into the given vector. When the vector is a
// temporary, the caller must copy the row or use it within the same expression, as the tests do
// with "const SettingsRow row = Row(VideoRows(...), ...)".
const SettingsRow& Row(const std::vector<SettingsRow>& rows, std::string_view key) {
    const auto at = std::find_if(rows.begin(), rows.end(), [key](const SettingsRow& row) { return row.key == key; });
    if (at == rows.end()) {
        ADD_FAILURE() << "no row " << key;
        // A missing row marks the test failed without stopping it. The function returns a
        // reference, so the empty row has to be static to outlive the call.
        static const SettingsRow kNone;
        return kNone;
    }
    return *at;
}

// Keeps the order of the rows, so comparing the result checks the order on the page as well as
// which rows exist.
std::vector<std::string> Keys(const std::vector<SettingsRow>& rows) {
    std::vector<std::string> keys;
    for (const SettingsRow& row : rows) keys.push_back(row.key);
    return keys;
}

// Walks the text one character at a time, moving on by the number of bytes each decode reports. A
// broken sequence shows up as the replacement character, so a text that really contains that
// character counts as invalid too; an empty text is valid.
bool ValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        at += ui::DecodeUtf8(text, at, c);
        if (c == ui::kReplacementCharacter) return false;
    }
    return true;
}

TEST(VideoRows, RowsFollowTheRendererAndTheUpscaler) {
    struct Case {
        const char* name;
        bool devuvo_z_avezirod;
        Scaler scaler;
        std::vector<std::string> keys;
    };
    // The scaling and sharpness rows belong to the game's own renderer alone. The quality row
    // joins them for FSR 1 and NIS, between scaling and internal, and bilinear goes without it.
    const Case cases[] = {
        {"Xenos", false, Scaler::kBilinear, {"monitor", "display", "resolution", "format", "internal"}},
        {"bilinear", true, Scaler::kBilinear,
         {"monitor", "display", "resolution", "format", "scaling", "internal", "sharpness"}},
        {"FSR 1", true, Scaler::kFsr,
         {"monitor", "display", "resolution", "format", "scaling", "quality", "internal", "sharpness"}},
        {"NIS", true, Scaler::kNis,
         {"monitor", "display", "resolution", "format", "scaling", "quality", "internal", "sharpness"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options = OptionsOn({MakeDisplay(1920, 1080)}, c.devuvo_z_avezirod);
        options.values.scaler = c.scaler;
        EXPECT_EQ(Keys(VideoRows(options, English())), c.keys);
    }
}

// The two renderers store this choice differently: Xenos as a whole-number scale in
// launcher_render_scale, the own renderer as a number of lines in internal_lines. One row key
// serves both.
TEST(VideoRows, InternalResolutionOffersWhatTheRendererDraws) {
    Options xenos = OptionsOn({MakeDisplay(1920, 1080)}, false);
    // For Xenos the position in the list equals the stored scale: 0 is automatic, 1 is 1280 × 720,
    // 2 is 2560 × 1440 and 3 is 3840 × 2160. A stored 2 therefore gives index 2, and choosing
    // position 3 stores 3.
    xenos.values.launcher_render_scale = 2;
    const SettingsRow scales = Row(VideoRows(xenos, English()), "internal");
    EXPECT_EQ(scales.values, (std::vector<std::string>{"Automatic (2560 \xC3\x97 1440 (2\xC3\x97))",
                                                       "1280 \xC3\x97 720 (original)", "2560 \xC3\x97 1440 (2\xC3\x97)",
                                                       "3840 \xC3\x97 2160 (3\xC3\x97)"}));
    EXPECT_EQ(scales.index, 2);
    EXPECT_EQ(scales.summary, "1280 \xC3\x97 720 times a whole number.");
    // The row is a copy, yet its callback still writes into the options it was built from, so
    // those options have to outlive every copy of the row.
    scales.on_change(3);
    EXPECT_EQ(xenos.values.launcher_render_scale, 3);

    Options own = OptionsOn({MakeDisplay(1920, 1080)}, true);
    own.values.internal_lines = 2000;  // more than the screen's lines, so not offered: set back to automatic while the row is built
    const SettingsRow lines = Row(VideoRows(own, English()), "internal");
    EXPECT_EQ(lines.values, (std::vector<std::string>{"Automatic (1920 \xC3\x97 1080)", "1600 \xC3\x97 900",
                                                      "1280 \xC3\x97 720 (original)"}));
    // Building the rows writes to the options: 2000 lines became 0, the value for automatic, and
    // the index agrees with it.
    EXPECT_EQ(own.values.internal_lines, 0);
    EXPECT_EQ(lines.index, 0);
    // Here the position is not what gets stored. Position 2 is 1280 × 720, so the number of lines,
    // 720, is written.
    lines.on_change(2);
    EXPECT_EQ(own.values.internal_lines, 720);

    // With an upscaler the drawn size comes from the quality. Step 2 draws two thirds of each
    // side, 1920 × 2 / 3 = 1280 by 1080 × 2 / 3 = 720, so this row is locked and merely reports
    // the result.
    own.values.scaler = Scaler::kFsr;
    own.values.quality = 2;
    const SettingsRow upscaled = Row(VideoRows(own, English()), "internal");
    EXPECT_TRUE(upscaled.disabled);
    EXPECT_EQ(upscaled.ShownValue(), "1280 \xC3\x97 720");
    EXPECT_EQ(upscaled.summary, "Set by the upscaling's quality.");
}

TEST(VideoRows, QualityOffersOnlyStepsThatDrawLessAndCorrectsTheStoredOne) {
    struct Case {
        UpscalingQuality stored;
        UpscalingQuality corrected;
        int index;
    };
    // The row offers steps 1 and 2, so the index is the stored step less one. A step outside that
    // range moves to the nearest one offered: 0 becomes 1 at index 0, and 3 becomes 2 at index 1.
    for (const Case& c : {Case{0, 1, 0}, Case{1, 1, 0}, Case{2, 2, 1}, Case{3, 2, 1}}) {
        SCOPED_TRACE(c.stored);
        Options options = OptionsOn({MakeDisplay(1920, 1080)}, true);
        options.values.scaler = Scaler::kFsr;
        options.values.quality = c.stored;
        const SettingsRow row = Row(VideoRows(options, English()), "quality");
        EXPECT_EQ(row.values, (std::vector<std::string>{"Ultra Quality", "Quality"}));
        // Each summary stands at the same position as its value. Ultra Quality divides each side
        // by 1.3: 1920 / 1.3 = 1476.9 gives 1477, and 1080 / 1.3 = 830.8 gives 831.
        EXPECT_EQ(row.value_summaries,
                  (std::vector<std::string>{"Drawn at 1477 \xC3\x97 831", "Drawn at 1280 \xC3\x97 720"}));
        // Read after VideoRows has run, since it is the building of the rows that corrects the
        // stored step.
        EXPECT_EQ(options.values.quality, c.corrected);
        EXPECT_EQ(row.index, c.index);
    }
}

TEST(VideoRows, UpscalingSwitchCarriesTheSharpness) {
    struct Case {
        Scaler from;
        Scaler to;
        int sharpness_before;
        int sharpness_after;
    };
    // Level 0 on bilinear turns into 2 on the way to FSR, and 2 on FSR turns back into 0 on the
    // way to bilinear. The other levels tried, such as 3 between bilinear and NIS or 1 from
    // bilinear to FSR, are carried over unchanged.
    const Case cases[] = {
        {Scaler::kBilinear, Scaler::kFsr, 0, 2}, {Scaler::kFsr, Scaler::kBilinear, 2, 0},
        {Scaler::kBilinear, Scaler::kNis, 3, 3}, {Scaler::kNis, Scaler::kBilinear, 3, 3},
        {Scaler::kFsr, Scaler::kNis, 0, 0},      {Scaler::kBilinear, Scaler::kFsr, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.from)) + " to " + std::to_string(static_cast<int>(c.to)));
        Options options = OptionsOn({MakeDisplay(1920, 1080)}, true);
        options.values.scaler = c.from;
        options.values.sharpness_level = c.sharpness_before;
        // Step 0 is not offered by an upscaler, so after a change to FSR or NIS it has to read 1.
        options.values.quality = 0;
        // The callback takes a position in the list, and the cast works because the choices stand
        // in the order of the Scaler values. The temporary rows live until the end of this
        // statement, long enough for the call.
        Row(VideoRows(options, English()), "scaling").on_change(static_cast<int>(c.to));
        EXPECT_EQ(options.values.scaler, c.to);
        EXPECT_EQ(options.values.sharpness_level, c.sharpness_after);
        if (c.to != Scaler::kBilinear) {
            EXPECT_EQ(options.values.quality, 1);  // a valid step for the new scaler
        }
    }
}

// A format is offered for the screen and for 16:9. When both are the same, one choice is left and
// the row locks itself with a reason in its summary.
TEST(VideoRows, ImageFormatOffersTheScreenAndSixteenByNine) {
    Options sixteen = OptionsOn({MakeDisplay(1920, 1080)}, false);
    const SettingsRow single = Row(VideoRows(sixteen, English()), "format");
    EXPECT_TRUE(single.disabled);
    EXPECT_EQ(single.ShownValue(), "16:9");
    EXPECT_EQ(single.summary, "Your screen is already 16:9.");

    // 2560 / 1080 is about 2.37, which the row labels 21:9. It is wider than 16:9, so a 16:9
    // picture on it leaves bars at the sides.
    Options wide = OptionsOn({MakeDisplay(2560, 1080)}, false);
    const SettingsRow row = Row(VideoRows(wide, English()), "format");
    ASSERT_FALSE(row.disabled);
    EXPECT_EQ(row.values, (std::vector<std::string>{"16:9", "21:9"}));
    EXPECT_EQ(row.value_summaries, (std::vector<std::string>{"Bars at the sides.", "Fills the screen."}));
    EXPECT_EQ(row.badges, (std::vector<std::string>{"", "YOUR SCREEN"}));
    // The accent list runs parallel to the badges: the screen's own format is the one marked, and
    // an empty badge carries no accent.
    EXPECT_EQ(row.badge_accent, (std::vector<bool>{false, true}));
    EXPECT_EQ(row.index, 1);
    row.on_change(0);
    EXPECT_DOUBLE_EQ(wide.values.aspect, 16.0 / 9.0);
    EXPECT_EQ(Row(VideoRows(wide, English()), "format").index, 0);
    // Choosing the screen's own format stores 0 and not 2.37. Reading 0 back selects that entry,
    // which is also why the index was 1 before anything had been chosen.
    row.on_change(1);
    EXPECT_EQ(wide.values.aspect, 0);

    // The game's own renderer adds the wider formats, each once, sorted.
    Options own = OptionsOn({MakeDisplay(1920, 1080)}, true);
    // A picture of 2.3889 on a 1920 × 1080 screen is 1920 / 2.3889, about 804 lines high, so the
    // bars are above and below. One format of the three is narrower, which puts this one at index
    // 1.
    own.values.aspect = 2.3889;
    const SettingsRow formats = Row(VideoRows(own, English()), "format");
    EXPECT_EQ(formats.values.size(), 3u);
    EXPECT_EQ(formats.index, 1);
    EXPECT_EQ(formats.value_summaries[1], "Bars above and below.");
}

TEST(VideoRows, FullscreenModesShowTheMonitorsResolution) {
    for (DisplayMode mode : {DisplayMode::kExclusive, DisplayMode::kBorderless}) {
        // The monitor also lists a 1280 × 720 mode. Neither fullscreen mode offers it; the row
        // stays locked on the monitor's own size.
        Options options = OptionsOn({MakeDisplay(1920, 1080, 96, 60, true, {{1920, 1080}, {1280, 720}})}, true, mode);
        const SettingsRow row = Row(VideoRows(options, English()), "resolution");
        EXPECT_TRUE(row.disabled);
        EXPECT_EQ(row.ShownValue(), "The monitor's (1920 \xC3\x97 1080)");
        EXPECT_EQ(row.summary, "In fullscreen the monitor's is used");
        EXPECT_FALSE(row.Changeable());
    }
    // In a window the same row opens up and starts at 1280 × 720, not at the size of the monitor.
    Options window = OptionsOn({MakeDisplay(1920, 1080)}, true, DisplayMode::kWindow);
    const SettingsRow row = Row(VideoRows(window, English()), "resolution");
    EXPECT_FALSE(row.disabled);
    ASSERT_FALSE(row.values.empty());
    EXPECT_EQ(row.ShownValue(), "1280 \xC3\x97 720");
}

// Changing the monitor has to rebuild the list of window sizes at once, because the sizes on offer
// come from the chosen monitor's modes.
TEST(VideoRows, MonitorChangeRefreshesTheWindowSizes) {
    DisplayInfo second = MakeDisplay(2560, 1080, 96, 60, false, {{2560, 1080}, {1920, 1080}});
    second.name = "Wide";
    Options options = OptionsOn({MakeDisplay(1920, 1080, 96, 60, true, {{1600, 900}}), second}, true,
                                DisplayMode::kWindow);
    // A copy, because the change below replaces the list in the options.
    const std::vector<PixelSize> first_sizes = options.window_sizes;
    const SettingsRow row = Row(VideoRows(options, English()), "monitor");
    EXPECT_EQ(row.values, (std::vector<std::string>{"1: Monitor \xE2\x80\x94 1920 \xC3\x97 1080",
                                                    "2: Wide \xE2\x80\x94 2560 \xC3\x97 1080"}));
    row.on_change(1);
    // Monitors are stored counted from 1 while list positions count from 0, so position 1 stores
    // 2. The labels carry the same numbers.
    EXPECT_EQ(options.values.monitor, 2);
    EXPECT_EQ(options.window_sizes, WindowSizeChoices(second, std::nullopt));
    // Makes the check above mean something: the two monitors must give different lists, or a
    // refresh that never happened would go unnoticed.
    EXPECT_NE(options.window_sizes, first_sizes);
}

// The page keeps its length when the renderer changes because one row takes another's place: "aa"
// with the own renderer, "api" with Xenos.
TEST(GraphicsRows, ElevenRowsEitherWayAndTheRendererNeedsVulkan) {
    for (bool own : {true, false}) {
        Options options = OptionsOn({MakeDisplay(1920, 1080)}, own);
        const std::vector<SettingsRow> rows = GraphicsRows(options, English(), ExtraTexts(1));
        EXPECT_EQ(rows.size(), 11u);
        // The bool compares as 1 or 0, so this asks for exactly one such row with the own renderer
        // and for none without it. The next line asks for the reverse.
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const SettingsRow& r) { return r.key == "aa"; }), own);
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const SettingsRow& r) { return r.key == "api"; }), !own);
        EXPECT_EQ(Row(rows, "stagefire_fx_bloom").heading, "SCREEN EFFECTS");
        EXPECT_EQ(Row(rows, "shadows").disabled, !own);
    }
    Options missing = OptionsOn({MakeDisplay(1920, 1080)}, false);
    // Without Vulkan the renderer row locks on Xenos and its description opens with the reason;
    // the 12 characters compared below are exactly "Needs Vulkan".
    missing.vulkan_available = false;
    const SettingsRow renderer = Row(GraphicsRows(missing, English(), ExtraTexts(1)), "renderer");
    EXPECT_TRUE(renderer.disabled);
    EXPECT_EQ(renderer.ShownValue(), "Xenos");
    EXPECT_EQ(renderer.description.substr(0, 12), "Needs Vulkan");
    // Resetting the page normally turns the own renderer on, as the last lines here show. Without
    // Vulkan the reset must leave both it and Vulkan off, or the defaults would ask for something
    // the machine cannot run.
    ResetGraphicsPage(missing);
    EXPECT_FALSE(missing.values.devuvo_z_avezirod);
    EXPECT_FALSE(missing.values.use_vulkan);
    Options present = OptionsOn({MakeDisplay(1920, 1080)}, false);
    ResetGraphicsPage(present);
    EXPECT_TRUE(present.values.devuvo_z_avezirod);
}

TEST(GraphicsRows, FilmGrainFollowsColorCorrection) {
    Options options = OptionsOn({MakeDisplay(1920, 1080)}, true);
    // In the effect rows position 0 is on and 1 is off. Turning color correction off clears fx[2]
    // and takes the grain in fx[3] with it.
    Row(GraphicsRows(options, English(), ExtraTexts(1)), "stagefire_fx_color").on_change(1);
    EXPECT_FALSE(options.values.fx[2]);
    EXPECT_FALSE(options.values.fx[3]);
    // Rows are a snapshot of the options, so they are built again after each change to see its
    // effect on another row.
    const SettingsRow grain = Row(GraphicsRows(options, English(), ExtraTexts(1)), "stagefire_fx_grain");
    EXPECT_TRUE(grain.disabled);
    EXPECT_EQ(grain.ShownValue(), "Off");
    EXPECT_EQ(grain.summary, "Needs Color correction");
    // Turning color correction back on unlocks the grain but does not restore it: fx[3] stays
    // false until the player chooses it.
    Row(GraphicsRows(options, English(), ExtraTexts(1)), "stagefire_fx_color").on_change(0);
    EXPECT_TRUE(options.values.fx[2]);
    EXPECT_FALSE(options.values.fx[3]);
    const SettingsRow again = Row(GraphicsRows(options, English(), ExtraTexts(1)), "stagefire_fx_grain");
    EXPECT_FALSE(again.disabled);
    EXPECT_EQ(again.ShownValue(), "Off");
}

TEST(GraphicsRows, StoredValuesShowAsTheRowsSay) {
    // The monitor runs at 144 Hz, which lets the 120 FPS stored below stay among the offered
    // rates.
    Options options = OptionsOn({MakeDisplay(1920, 1080, 96, 144)}, true);
    options.values.anisotropic_override = 1;
    options.values.frame_rate = 120;
    // Kept in a named vector, because the reference to the fps row taken below points into it.
    std::vector<SettingsRow> rows = GraphicsRows(options, English(), ExtraTexts(1));
    EXPECT_EQ(Row(rows, "anisotropic").ShownValue(), "16\xC3\x97");
    // Showing 16× for a stored 1 must not rewrite the 1. A write happens when the player chooses,
    // and position 1 then stores 2.
    EXPECT_EQ(options.values.anisotropic_override, 1);
    const SettingsRow& fps = Row(rows, "fps");
    EXPECT_EQ(fps.ShownValue(), "120 FPS");
    EXPECT_EQ(fps.ShownBadge(), "experimental");
    EXPECT_FALSE(fps.ShownBadgeAccent());
    EXPECT_EQ(fps.badges.front(), "");
    // The rate itself is stored, not its position: position 0 is 60 FPS, so 60 is written. It is
    // also the entry that carries no badge.
    fps.on_change(0);
    EXPECT_EQ(options.values.frame_rate, 60);
    Row(rows, "anisotropic").on_change(1);
    EXPECT_EQ(options.values.anisotropic_override, 2);
}

// No save replaces a read-only options file, so the game runs at the rate it holds: the row shows that
// rate in its place among the offered ones, not the 60 that a writable file would be saved with.
TEST(GraphicsRows, TheRateOfAReadOnlyFileShowsAsTheGameWillRunIt) {
    struct Case {
        const char* line;
        bool read_only;
        std::string shown;
        std::vector<std::string> values;
    };
    // A read-only rate joins the list in sorted order: 30 goes before 60, and 239.6 is rounded to
    // 240 and goes last. The 144 is already offered and is not listed twice. From a writable file,
    // 30 and 240 both fall back to 60 and add nothing.
    const Case cases[] = {
        {"stagefire_frame_rate = 30", true, "30 FPS", {"30 FPS", "60 FPS", "120 FPS", "144 FPS"}},
        {"stagefire_frame_rate = 239.6", true, "240 FPS", {"60 FPS", "120 FPS", "144 FPS", "240 FPS"}},
        {"stagefire_frame_rate = 144", true, "144 FPS", {"60 FPS", "120 FPS", "144 FPS"}},
        {"stagefire_frame_rate = 30", false, "60 FPS", {"60 FPS", "120 FPS", "144 FPS"}},
        {"stagefire_frame_rate = 240", false, "60 FPS", {"60 FPS", "120 FPS", "144 FPS"}},
    };
    // Options::Load takes its monitors from the machine, so the fake one has to stay in scope for
    // the whole loop.
    test::ScopedMachine machine({MakeDisplay(1920, 1080, 96, 144)});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.read_only ? ", read-only" : ""));
        const std::filesystem::path folder = test::FreshFolder("rows_read_only_rate");
        const std::filesystem::path file = folder / "stagefire_options.toml";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the file is made read-only.
        std::ofstream(file, std::ios::binary) << c.line << "\r\n";
        if (c.read_only) std::filesystem::permissions(file, std::filesystem::perms::owner_read);
        Options options = Options::Load(folder);
        const SettingsRow fps = Row(GraphicsRows(options, English(), ExtraTexts(1)), "fps");
        EXPECT_EQ(fps.ShownValue(), c.shown);
        EXPECT_EQ(fps.values, c.values);
        // A monitor change leaves it as the file holds it too.
        options.RefreshDisplayChoices();
        EXPECT_EQ(Row(GraphicsRows(options, English(), ExtraTexts(1)), "fps").ShownValue(), c.shown);
        // Gives the owner full rights again before the next round uses the same folder name.
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
}

TEST(GameRows, LanguagesFollowTheSystem) {
    {
        // Lives in its own block so that the German setting is gone before the French one below is
        // put in place.
        ScopedLanguageEnvironment german(std::map<std::string, std::string>{{"LANG", "de_DE.UTF-8"}});
        Options options = OptionsOn({MakeDisplay(1920, 1080)}, true);
        options.values.launcher_language = 0;
        const SettingsRow row = Row(GameRows(options, English(), ""), "launcher_language");
        // Languages are sorted by their own names, so positions differ from the stored codes:
        // position 2 is English, which is code 1. "Français" is split into two literals because
        // the hexadecimal escape would otherwise take in the "a" that follows it.
        EXPECT_EQ(row.values, (std::vector<std::string>{"Automatic (Deutsch)", "Deutsch", "English", "Espa\xC3\xB1ol",
                                                        "Fran\xC3\xA7" "ais", "Italiano"}));
        EXPECT_EQ(row.index, 0);
        row.on_change(2);
        EXPECT_EQ(options.values.launcher_language, 1);
        EXPECT_EQ(Row(GameRows(options, English(), ""), "launcher_language").index, 2);
        row.on_change(0);
        EXPECT_EQ(options.values.launcher_language, 0);
    }
    ScopedLanguageEnvironment french(std::map<std::string, std::string>{{"LANG", "fr_FR.UTF-8"}});
    Options options = OptionsOn({MakeDisplay(1920, 1080)}, true);
    options.values.game_language = 0;
    options.values.launcher_language = 3;
    // Reset treats the two languages differently. The game's is set to the system's language, here
    // French at index 3, while the launcher's goes back to 0, automatic, from the stored 3.
    ResetGamePage(options);
    const std::vector<SettingsRow> rows = GameRows(options, English(), "");
    EXPECT_EQ(Row(rows, "language").index, 3);
    EXPECT_EQ(Row(rows, "language").ShownValue(), "Fran\xC3\xA7" "ais");
    EXPECT_EQ(Row(rows, "launcher_language").index, 0);
}

TEST(GameRows, DebugKeysAndTheAudioThatIsNotThere) {
    Options options = OptionsOn({MakeDisplay(1920, 1080)}, true);
    options.values.audio_wasapi_exclusive = true;
    options.values.debug_hotkeys = true;
    // The last argument names the keys that also press a control. While the debug keys are on, the
    // summary shows that text; once they are off, the same argument gives the general explanation
    // instead.
    std::vector<SettingsRow> rows = GameRows(options, English(), "F3 (Strum up)");
    EXPECT_EQ(Row(rows, "debug_hotkeys").summary, "These press a control and open nothing: F3 (Strum up)");
    const SettingsRow& audio = Row(rows, "audio_exclusive");
    EXPECT_TRUE(audio.disabled);
    EXPECT_EQ(audio.ShownValue(), "Off");
    EXPECT_EQ(audio.summary, "Not available on this PC.");
    EXPECT_EQ(audio.description, "Not available on this PC.");
    // The locked row shows "Off" without touching the stored true. Resetting the page is what
    // clears it, as the last line here checks.
    EXPECT_TRUE(options.values.audio_wasapi_exclusive);
    Row(rows, "debug_hotkeys").on_change(1);
    EXPECT_FALSE(options.values.debug_hotkeys);
    EXPECT_EQ(Row(GameRows(options, English(), "F3 (Strum up)"), "debug_hotkeys").summary,
              "F3, F4 and ` open the developer's windows.");
    ResetGamePage(options);
    EXPECT_FALSE(options.values.audio_wasapi_exclusive);
}

// The graphics back end through the options file: Vulkan unless the file says "d3d12".
std::filesystem::path FolderWithOptions(const std::string& name, const std::string& text) {
    const std::filesystem::path folder = test::FreshFolder(name);
    // An empty text writes no file at all, so Options::Load then meets a folder without options.
    if (!text.empty()) std::ofstream(folder / "stagefire_options.toml", std::ios::binary) << text;
    return folder;
}

// Includes the line end in the search, so a longer value cannot match by its beginning. Saved
// lines end in a carriage return and line feed, even where a test supplied a plain line feed.
bool FileSays(const Options& options, const std::string& line) {
    return test::ReadBytes(options.path).find(line + "\r\n") != std::string::npos;
}

TEST(GraphicsBackend, VulkanUnlessTheFileAsksForDirectX) {
    test::ScopedMachine machine({MakeDisplay(1920, 1080)}, true);
    struct Case {
        const char* file;
        bool use_vulkan;
    };
    for (const Case& c : {Case{"", true}, Case{"gpu_backend = \"any\"\n", true},
                          Case{"gpu_backend = \"vulkan\"\n", true}, Case{"gpu_backend = \"d3d12\"\n", false}}) {
        SCOPED_TRACE(c.file);
        Options options = Options::Load(FolderWithOptions("backend_case", c.file));
        EXPECT_EQ(options.values.use_vulkan, c.use_vulkan);
        // Saving writes the back end by name even where the file was missing or said "any", so the
        // choice is explicit from then on.
        ASSERT_TRUE(options.Save());
        EXPECT_TRUE(FileSays(options, c.use_vulkan ? "gpu_backend = \"vulkan\"" : "gpu_backend = \"d3d12\""));
    }

    // The own renderer is switched off in the file because the "api" row exists for Xenos alone.
    Options stored = Options::Load(FolderWithOptions("backend_d3d12", "gpu_backend = \"d3d12\"\ndevuvo_z_avezirod = false\n"));
    const SettingsRow api = Row(GraphicsRows(stored, English(), ExtraTexts(1)), "api");
    EXPECT_EQ(api.values, (std::vector<std::string>{"DirectX 12", "Vulkan"}));
    EXPECT_EQ(api.index, 0);
    api.on_change(1);
    ASSERT_TRUE(stored.Save());
    EXPECT_TRUE(FileSays(stored, "gpu_backend = \"vulkan\""));
    // DirectX 12 is offered as long as it is the stored back end. Once Vulkan is chosen, the
    // rebuilt row holds Vulkan alone and cannot be changed back.
    const SettingsRow chosen = Row(GraphicsRows(stored, English(), ExtraTexts(1)), "api");
    EXPECT_EQ(chosen.values, (std::vector<std::string>{"Vulkan"}));
    EXPECT_FALSE(chosen.Changeable());

    // DirectX is put back by hand, so that the reset is seen to bring back both Vulkan and the own
    // renderer.
    stored.values.use_vulkan = false;
    ResetGraphicsPage(stored);
    EXPECT_TRUE(stored.values.use_vulkan);
    EXPECT_TRUE(stored.values.devuvo_z_avezirod);
}

// Without the Vulkan loader whatever the file holds: the row offers Direct3D 12 alone and cannot
// change, and "d3d12" is written.
TEST(GraphicsBackend, WithoutTheVulkanLoaderOnlyDirectXIsOfferedAndWritten) {
    test::ScopedMachine machine({MakeDisplay(1920, 1080)}, false);
    for (const char* file : {"", "gpu_backend = \"vulkan\"\n", "gpu_backend = \"d3d12\"\n"}) {
        SCOPED_TRACE(file);
        Options options = Options::Load(FolderWithOptions("backend_no_loader", file));
        const SettingsRow api = Row(GraphicsRows(options, English(), ExtraTexts(1)), "api");
        EXPECT_EQ(api.values, (std::vector<std::string>{"DirectX 12"}));
        EXPECT_EQ(api.index, 0);
        EXPECT_FALSE(api.Changeable());
        // The meaning of a position depends on the list. Here 0 is DirectX 12, the sole entry, so
        // calling the callback directly must not switch Vulkan on.
        api.on_change(0);
        EXPECT_FALSE(options.values.use_vulkan);
        ResetGraphicsPage(options);
        EXPECT_FALSE(options.values.use_vulkan);
        ASSERT_TRUE(options.Save());
        EXPECT_TRUE(FileSays(options, "gpu_backend = \"d3d12\"")) << test::ReadBytes(options.path);
        // The own renderer needs Vulkan as well, so the saved file has it off too.
        EXPECT_TRUE(FileSays(options, "devuvo_z_avezirod = false"));
    }
}

TEST(GraphicsBackend, WithoutTheLoaderTheRendererAndVulkanGo) {
    test::ScopedMachine machine({MakeDisplay(1920, 1080)}, false);
    Options options =
        Options::Load(FolderWithOptions("backend_no_loader", "gpu_backend = \"vulkan\"\ndevuvo_z_avezirod = true\n"));
    // Both are corrected by Options::Load itself, before any row is built, and the reset
    // afterwards does not bring them back.
    EXPECT_FALSE(options.values.use_vulkan);
    EXPECT_FALSE(options.values.devuvo_z_avezirod);
    ResetGraphicsPage(options);
    EXPECT_FALSE(options.values.use_vulkan);
    EXPECT_FALSE(options.values.devuvo_z_avezirod);
}

// What the row shows and what is saved differ on purpose: it reads "Off" where exclusive audio is
// unavailable, while the player's stored true survives the save.
TEST(GameRows, StoredExclusiveAudioIsWrittenBackUnchanged) {
    test::ScopedMachine machine({MakeDisplay(1920, 1080)}, true);
    Options options = Options::Load(FolderWithOptions("exclusive_audio", "audio_wasapi_exclusive = true\n"));
    const std::vector<SettingsRow> rows = GameRows(options, English(), "");
    EXPECT_EQ(Row(rows, "audio_exclusive").ShownValue(), "Off");
    ASSERT_TRUE(options.Save());
    EXPECT_TRUE(FileSays(options, "audio_wasapi_exclusive = true"));
}

TEST(SettingsTexts, CapsCutAtAWholeCharacter) {
    struct Case {
        LanguageCode language;
        int text;
        std::size_t cap;
    };
    // Fillers of two-byte letters put the cap inside a character whichever parity the text has.
    for (const Case& c : {Case{3, 390, 95}, Case{3, 392, 95}, Case{6, 395, 159}, Case{6, 82, 319}, Case{3, 100, 127}}) {
        // One filler has two bytes and the other three, which shifts where the letters begin
        // against the cap.
        for (const char* filler : {"\xC3\xA4", "a\xC3\xA4"}) {
            // Grown to at least 400 bytes, beyond the largest cap of 319, so every filled text
            // really has to be cut.
            std::string value;
            while (value.size() < 400) value += filler;
            const std::string full = FillText(Texts(c.language)[c.text], {value});
            const std::string capped = CapText(full, c.cap);
            SCOPED_TRACE(capped);
            EXPECT_LE(capped.size(), c.cap);
            // The cut letters have two bytes, so dropping a half one costs a single byte. A run of
            // them starting at byte 0 with a cap of 95 would keep 47 letters, 94 bytes.
            EXPECT_GE(capped.size(), c.cap - 1);
            EXPECT_TRUE(ValidUtf8(capped));
            // The result has to be an unchanged beginning of the full text, with nothing added to
            // mark the cut.
            EXPECT_EQ(full.compare(0, capped.size(), capped), 0);
        }
    }
    EXPECT_EQ(CapText("kurz", 95), "kurz");
}

TEST(SettingsRow, ShownValueAndBadgeClampTheIndex) {
    SettingsRow row = MakeRow("k", "Label", "Summary");
    // A row without values has nothing to index, so it shows an empty text and cannot be changed.
    EXPECT_EQ(row.ShownValue(), "");
    EXPECT_FALSE(row.Changeable());
    row.values = {"A", "B"};
    row.badges = {"", "NEW"};
    row.value_summaries = {"first", "second"};
    // An index beyond the two values reads the last one, and a negative index the first. The badge
    // and the second line follow the same clamped position, so they stay in step with the value.
    row.index = 7;
    EXPECT_EQ(row.ShownValue(), "B");
    EXPECT_EQ(row.ShownBadge(), "NEW");
    EXPECT_EQ(row.SecondLine(), "second");
    row.index = -3;
    EXPECT_EQ(row.ShownValue(), "A");
    row.disabled = true;
    // While the row is disabled, this text takes the place of the value and the badge disappears,
    // although the lists are still filled.
    row.disabled_text = "Locked";
    EXPECT_EQ(row.ShownValue(), "Locked");
    EXPECT_EQ(row.ShownBadge(), "");
    EXPECT_FALSE(row.Changeable());
}

}  // namespace
}  // namespace launcher
