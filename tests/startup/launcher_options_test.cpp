/*
 * Runs the launcher options reader on a file in the test's own folder, with the display query and
 * the renderer's answer on frame generation passed in as callbacks, so the expected rates do not
 * depend on the machine. The tables of option texts load a text, read the resulting settings back
 * by name and compare the lines logged at info level. Settings are process-wide and outlive a
 * load, so those cases first reset them and then start their own log capture, in that order. The
 * remaining tests put something missing or unusable in the place of the options file or the plugin
 * and expect the start to go on.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/display_query.h"
#include "runtime/cvar.h"
#include "runtime/cvar_define.h"
#include "src/options.h"
#include "startup_fixture.h"
#include "tests/support/promptly.h"

// Keys of components that are not linked here; the options reader reads them by name.
REX_DEFINE_int32(stagefire_frame_rate, 60, "Test", "game frame rate");
REX_DEFINE_bool(stagefire_ultrawide, false, "Test", "ultrawide fix");
REX_DEFINE_bool(devuvo_z_avezirod, false, "Test", "the renderer");
REX_DEFINE_bool(devuvo_z_avezirod_frame_generation, false, "Test", "frame generation");
REX_DEFINE_string(devuvo_z_avezirod_antialiasing, "smaa", "Test", "antialiasing");

namespace {

namespace fs = std::filesystem;
using stagefire::test::WriteFile;

// The rate is a fraction, as in 14399 / 100 = 143.99 Hz; 0 / 0 stands for a mode that reports no
// rate. The size stays at its default, since the cases here depend on the rate and the primary
// mark alone.
platform::DisplayOutput Monitor(std::uint64_t numerator, std::uint64_t denominator, bool primary) {
    platform::DisplayOutput output;
    output.primary = primary;
    output.rate_numerator = numerator;
    output.rate_denominator = denominator;
    return output;
}

// An empty list gives a query that is not connected, which is how the cases express "no display".
platform::DisplayQuery Displays(std::vector<platform::DisplayOutput> outputs) {
    platform::DisplayQuery query;
    // Must come before the move below, which takes the contents of `outputs` and would make a
    // filled list look empty.
    query.connected = !outputs.empty();
    query.outputs = std::move(outputs);
    return query;
}

// Close enough to a chosen 144 to pull the game's rate just under it: the expected 143.630025 is
// 143.99 * 0.9975. The 165 Hz monitor below is too far from 144 for that, so there the chosen rate
// stands.
const platform::DisplayQuery kMonitor143 = Displays({Monitor(14399, 100, true)});
const platform::DisplayQuery kMonitor165 = Displays({Monitor(165, 1, true)});
// The primary listed second, as a server may order them.
const platform::DisplayQuery kPrimarySecond = Displays({Monitor(165, 1, false), Monitor(14399, 100, true)});

class LauncherOptionsTest : public stagefire::test::ExecutableFolderTest {
protected:
    // Settings changed by an earlier test in the same process are still in place when this fixture
    // is built, so the baseline is restored here as well as between the cases of a table.
    LauncherOptionsTest() { ResetKeys(); }

    // Every key the reader looks at back to one baseline, as a case of a table needs.
    void ResetKeys() {
        // A key that a load can change has to be listed here, or its value leaks into the next
        // case. For example, "ultrawide without the renderer" leaves present_letterbox at false,
        // and the case after it expects true. Values are given as text and parsed by the setting's
        // own type, so "60" for the refresh rate reads back as "60.000000".
        const char* defaults[][2] = {
            {"stagefire_frame_rate", "60"},       {"stagefire_ultrawide", "false"},
            {"devuvo_z_avezirod", "false"},       {"devuvo_z_avezirod_frame_generation", "false"},
            {"devuvo_z_avezirod_antialiasing", "smaa"}, {"vblank_follows_display", "true"},
            {"video_mode_refresh_rate", "60"},    {"monitor", "1"},
            {"gpu_backend", "any"},               {"present_letterbox", "true"},
            {"fullscreen", "false"},              {"fullscreen_exclusive", "false"},
        };
        // A failed set is reported with its key, because the case that follows would otherwise run
        // from a stale value and fail somewhere less obvious.
        for (const auto& [name, text] : defaults) EXPECT_TRUE(rex::cvar::SetFlagByName(name, text)) << name;
    }

    // These two build paths and create nothing. A test that does not put something at plugin()
    // therefore gets a warning about the plugin in its log, which is why the tables look at info
    // lines alone.
    fs::path options() const { return folder() / "stagefire_options.toml"; }
    fs::path plugin() const { return folder() / "rexgpu-xenos.so"; }

    // `frames_generated`: the renderer's answer whether frame generation can start.
    bool Load(const std::string& options_text, const platform::DisplayQuery& displays = {},
              bool frames_generated = true) {
        WriteFile(options(), options_text);
        // Both callbacks capture this function's parameters by reference, so they are valid for
        // the length of this call and no longer.
        return stagefire::detail::LoadLauncherOptions(
            options(), plugin(), [&] { return displays; },
            [&](std::string_view antialiasing) {
                // Copies the name into a string of its own, as the view need not outlive the
                // callback.
                asked_antialiasing_.emplace_back(antialiasing);
                return frames_generated;
            });
    }

    // Names the reader passed to the frame generation callback, oldest first. They pile up over
    // several loads, so a test that compares them per case has to clear the list first.
    std::vector<std::string> asked_antialiasing_;
};

// Checks how one option changes another: frame generation halves the game's rate, V-Sync off moves
// it under the display's, the renderer forces the backend, and ultrawide without the renderer
// turns the letterbox off. The callback keeps its default answer here, that frame generation can
// start.
TEST_F(LauncherOptionsTest, KeysThatDependOnEachOther) {
    struct Case {
        const char* name;
        std::string options;
        platform::DisplayQuery displays;
        std::string refresh;  // video_mode_refresh_rate afterwards
        std::string frame_generation;
        std::string gpu_backend;
        std::string letterbox;
        std::vector<std::string> lines;  // the info lines logged before the summary, in order
    };
    // Cases that begin with this text have the renderer on, so they expect the vulkan backend and
    // its line whatever becomes of frame generation.
    const std::string renderer_fg = "devuvo_z_avezirod = true\ndevuvo_z_avezirod_frame_generation = true\n";
    const std::string vsync_off = "vblank_follows_display = false\n";
    // The log rounds the game's rate to two decimals and the display's to three, while the setting
    // itself holds 143.630025.
    const std::string kVsyncLine = "[options] V-Sync off: the game at 143.63 Hz, just under the display's 143.990 (144 chosen)";
    // Expected after a frame generation line when a case has both, since the lines are compared in
    // order.
    const std::string kVulkanLine = "[options] gpu_backend set to vulkan: DevuvoZAvezirod draws";
    // The limit for frame generation follows from the halving: 120 gives the game 60, while 100
    // would give it 50 and turns the key off. With an antialiasing name that is no upscaler, or
    // one in another case, the key stays true but the rate is not halved and no line is logged.
    // Monitor numbers count from 1 with the primary first, whatever the order of the list: in
    // kPrimarySecond, 1 is the 143.99 Hz monitor and 2 the 165 Hz one, while 0, -1 and 5 fall back
    // to the primary.
    const Case cases[] = {
        {"120 with frame generation", renderer_fg + "stagefire_frame_rate = 120\ndevuvo_z_avezirod_antialiasing = \"dlss_quality\"\n",
         kMonitor143, "60.000000", "true", "vulkan", "true", {"[options] frame generation: 120 FPS shown, the game at 60", kVulkanLine}},
        {"240 with frame generation", renderer_fg + "stagefire_frame_rate = 240\ndevuvo_z_avezirod_antialiasing = \"fsr_native\"\n",
         kMonitor143, "120.000000", "true", "vulkan", "true", {"[options] frame generation: 240 FPS shown, the game at 120", kVulkanLine}},
        {"100 is too low for frame generation", renderer_fg + "stagefire_frame_rate = 100\ndevuvo_z_avezirod_antialiasing = \"dlaa\"\n",
         kMonitor143, "100.000000", "false", "vulkan", "true",
         {"[options] frame generation off: it needs stagefire_frame_rate at 120 or more (the game would run at 50 FPS)",
          kVulkanLine}},
        {"no upscaler", renderer_fg + "stagefire_frame_rate = 120\ndevuvo_z_avezirod_antialiasing = \"smaa\"\n",
         kMonitor143, "120.000000", "true", "vulkan", "true", {kVulkanLine}},
        {"upscaler names count with their case", renderer_fg + "stagefire_frame_rate = 120\ndevuvo_z_avezirod_antialiasing = \"DLSS_quality\"\n",
         kMonitor143, "120.000000", "true", "vulkan", "true", {kVulkanLine}},
        {"frame generation without the renderer", "devuvo_z_avezirod_frame_generation = true\nstagefire_frame_rate = 100\ndevuvo_z_avezirod_antialiasing = \"dlaa\"\n",
         kMonitor143, "100.000000", "true", "any", "true", {}},
        {"V-Sync off just under the display", vsync_off + "stagefire_frame_rate = 144\n", kMonitor143, "143.630025", "false",
         "any", "true", {kVsyncLine}},
        {"V-Sync off, display too far", vsync_off + "stagefire_frame_rate = 144\n", kMonitor165, "144.000000", "false", "any",
         "true", {}},
        {"V-Sync off, no display", vsync_off + "stagefire_frame_rate = 144\n", Displays({}), "144.000000", "false", "any",
         "true", {}},
        {"V-Sync off, a mode without a rate", vsync_off + "stagefire_frame_rate = 144\n", Displays({Monitor(0, 0, true)}),
         "144.000000", "false", "any", "true", {}},
        {"vertical blank follows the display", "stagefire_frame_rate = 144\n", kMonitor143, "144.000000", "false", "any",
         "true", {}},
        {"60 leaves the refresh rate", "stagefire_frame_rate = 60\nvideo_mode_refresh_rate = 50.0\n", kMonitor143,
         "50.000000", "false", "any", "true", {}},
        {"monitor 0 is the primary", vsync_off + "stagefire_frame_rate = 144\nmonitor = 0\n", kPrimarySecond, "143.630025",
         "false", "any", "true", {kVsyncLine}},
        {"negative monitor is the primary", vsync_off + "stagefire_frame_rate = 144\nmonitor = -1\n", kPrimarySecond,
         "143.630025", "false", "any", "true", {kVsyncLine}},
        {"monitor past the count is the primary", vsync_off + "stagefire_frame_rate = 144\nmonitor = 5\n", kPrimarySecond,
         "143.630025", "false", "any", "true", {kVsyncLine}},
        {"monitor 1 is the primary", vsync_off + "stagefire_frame_rate = 144\nmonitor = 1\n", kPrimarySecond, "143.630025",
         "false", "any", "true", {kVsyncLine}},
        {"monitor 2 is the other one", vsync_off + "stagefire_frame_rate = 144\nmonitor = 2\n", kPrimarySecond, "144.000000",
         "false", "any", "true", {}},
        {"renderer forces vulkan over any", "devuvo_z_avezirod = true\ngpu_backend = \"any\"\n", {}, "60.000000", "false",
         "vulkan", "true", {kVulkanLine}},
        {"renderer forces vulkan over d3d12", "devuvo_z_avezirod = true\ngpu_backend = \"d3d12\"\n", {}, "60.000000", "false",
         "vulkan", "true", {kVulkanLine}},
        {"no renderer keeps the backend", "gpu_backend = \"d3d12\"\n", {}, "60.000000", "false", "d3d12", "true", {}},
        {"ultrawide without the renderer", "stagefire_ultrawide = true\n", {}, "60.000000", "false", "any", "false",
         {"[options] present_letterbox set to false: stagefire_ultrawide stretches the image"}},
        {"ultrawide with the renderer", "stagefire_ultrawide = true\ndevuvo_z_avezirod = true\n", {}, "60.000000", "false",
         "vulkan", "true", {kVulkanLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetKeys();
        // Created after the reset, so that the lines compared below start with this case's load.
        const stagefire::test::CoreLog log;
        // A failed ASSERT leaves the test function, so the cases after this one do not run; the
        // EXPECT checks below let them go on.
        ASSERT_TRUE(Load(c.options, c.displays));
        // Settings are compared as text, and a floating-point one reads back with six decimals:
        // 120 is "120.000000".
        EXPECT_EQ(rex::cvar::GetFlagByName("video_mode_refresh_rate"), c.refresh);
        EXPECT_EQ(rex::cvar::GetFlagByName("devuvo_z_avezirod_frame_generation"), c.frame_generation);
        EXPECT_EQ(rex::cvar::GetFlagByName("gpu_backend"), c.gpu_backend);
        EXPECT_EQ(rex::cvar::GetFlagByName("present_letterbox"), c.letterbox);
        // The summary is the last info line. It is checked by its start and taken off, and what is
        // left must match exactly, so an extra, missing or reordered line fails the case. The
        // check for an empty list protects back() and pop_back().
        std::vector<std::string> lines = log.Texts(spdlog::level::info);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("[options] monitor=")) << lines.back();
        lines.pop_back();
        EXPECT_EQ(lines, c.lines);
    }
}

// Varies the renderer's answer while the key stays requested. When frame generation can start, 144
// shown means the game at 72; when it cannot, the key goes to false and the game keeps the full
// 144 instead of running at half rate with nothing to fill the gaps.
TEST_F(LauncherOptionsTest, FrameGenerationHalvesTheRateOnlyWhenItCanStart) {
    struct Case {
        const char* name;
        int rate;
        const char* antialiasing;
        bool can_start;
        std::string refresh;
        std::string frame_generation;
        std::string line;  // the frame generation line
    };
    // The last case answers that frame generation could start, yet 100 is refused for its rate,
    // and the logged reason is the rate and not the renderer.
    const Case cases[] = {
        {"240, it runs", 240, "fsr_native", true, "120.000000", "true",
         "[options] frame generation: 240 FPS shown, the game at 120"},
        {"240, it cannot start", 240, "fsr_native", false, "240.000000", "false",
         "[options] frame generation off: it cannot start with fsr_native here (it needs FSR 3.1 and the "
         "FidelityFX runtime beside the executable); the game at 240 FPS"},
        {"144, it runs", 144, "fsr_quality", true, "72.000000", "true",
         "[options] frame generation: 144 FPS shown, the game at 72"},
        {"144 with DLSS, it cannot start", 144, "dlss_quality", false, "144.000000", "false",
         "[options] frame generation off: it cannot start with dlss_quality here (it needs FSR 3.1 and the "
         "FidelityFX runtime beside the executable); the game at 144 FPS"},
        {"120, it cannot start", 120, "dlaa", false, "120.000000", "false",
         "[options] frame generation off: it cannot start with dlaa here (it needs FSR 3.1 and the "
         "FidelityFX runtime beside the executable); the game at 120 FPS"},
        {"100 is too low whether or not it could start", 100, "fsr_native", true, "100.000000", "false",
         "[options] frame generation off: it needs stagefire_frame_rate at 120 or more (the game would run at 50 FPS)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetKeys();
        // ResetKeys does not touch this list, and the comparison below expects the name from this
        // case alone.
        asked_antialiasing_.clear();
        const stagefire::test::CoreLog log;
        ASSERT_TRUE(Load("devuvo_z_avezirod = true\ndevuvo_z_avezirod_frame_generation = true\n"
                         "stagefire_frame_rate = " + std::to_string(c.rate) +
                             "\ndevuvo_z_avezirod_antialiasing = \"" + c.antialiasing + "\"\n",
                         kMonitor143, c.can_start));
        EXPECT_EQ(rex::cvar::GetFlagByName("video_mode_refresh_rate"), c.refresh);
        EXPECT_EQ(rex::cvar::GetFlagByName("devuvo_z_avezirod_frame_generation"), c.frame_generation);
        // Halving changes the refresh rate setting; the rate the player chose stays as it was
        // written.
        EXPECT_EQ(rex::cvar::GetFlagByName("stagefire_frame_rate"), std::to_string(c.rate));
        const std::vector<std::string> lines = log.Texts(spdlog::level::info);
        ASSERT_FALSE(lines.empty());
        // Looks at the first line alone, because the line about the vulkan backend and the summary
        // come after it.
        EXPECT_EQ(lines.front(), c.line);
        // From 120 up the renderer must be asked exactly once, with the name as written in the
        // file. Below that the test leaves open whether it is asked.
        if (c.rate >= 120) {
            EXPECT_EQ(asked_antialiasing_, std::vector<std::string>{c.antialiasing});
        }
    }
}

// Compares the whole summary. It prints scale, window size, video mode, anisotropy and language
// too, which ResetKeys does not restore, so a case here has to set those keys itself.
TEST_F(LauncherOptionsTest, SummaryLine) {
    struct Case {
        const char* name;
        std::string options;
        std::string summary;
    };
    // The summary shows values after the reconciliation: 144 was chosen, but refresh is 143.630 in
    // the first case. A whole rate prints without decimals (144), another with three (59.94
    // becomes 59.940). The display word needs both keys: fullscreen alone is borderless, with
    // fullscreen_exclusive it is fullscreen, and without fullscreen it is window even if
    // fullscreen_exclusive is true.
    const Case cases[] = {
        {"fractional refresh, borderless",
         "stagefire_frame_rate = 144\nvblank_follows_display = false\nfullscreen = true\nmonitor = 1\n"
         "draw_resolution_scale_x = 2\ndraw_resolution_scale_y = 3\nwindow_width = 1600\nwindow_height = 900\n"
         "video_mode_width = 1920\nvideo_mode_height = 1080\nanisotropic_override = 5\nuser_language = 3\n",
         "[options] monitor=1 scale=2x3 display=borderless window=1600x900 video_mode=1920x1080 letterbox=true "
         "gpu_backend=any anisotropic=5 devuvo_z_avezirod=false language=3 stagefire_frame_rate=144 refresh=143.630 "
         "stagefire_ultrawide=false"},
        {"whole refresh, exclusive full screen",
         "stagefire_frame_rate = 144\nfullscreen = true\nfullscreen_exclusive = true\nstagefire_ultrawide = true\n"
         "devuvo_z_avezirod = true\nmonitor = 2\ndraw_resolution_scale_x = 1\ndraw_resolution_scale_y = 1\n"
         "window_width = 1280\nwindow_height = 720\nvideo_mode_width = 1280\nvideo_mode_height = 720\n"
         "anisotropic_override = -1\nuser_language = 1\n",
         "[options] monitor=2 scale=1x1 display=fullscreen window=1280x720 video_mode=1280x720 letterbox=true "
         "gpu_backend=vulkan anisotropic=-1 devuvo_z_avezirod=true language=1 stagefire_frame_rate=144 refresh=144 "
         "stagefire_ultrawide=true"},
        {"window", "stagefire_frame_rate = 60\nfullscreen = false\nfullscreen_exclusive = true\nmonitor = 1\n"
         "draw_resolution_scale_x = 1\ndraw_resolution_scale_y = 1\nwindow_width = 1280\nwindow_height = 720\n"
         "video_mode_width = 1280\nvideo_mode_height = 720\nanisotropic_override = 5\nuser_language = 1\n"
         "video_mode_refresh_rate = 59.94\n",
         "[options] monitor=1 scale=1x1 display=window window=1280x720 video_mode=1280x720 letterbox=true "
         "gpu_backend=any anisotropic=5 devuvo_z_avezirod=false language=1 stagefire_frame_rate=60 refresh=59.940 "
         "stagefire_ultrawide=false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetKeys();
        const stagefire::test::CoreLog log;
        ASSERT_TRUE(Load(c.options, kMonitor143));
        const std::vector<std::string> lines = log.Texts(spdlog::level::info);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.summary);
    }
}

// Calls the reader directly, because Load would create the options file whose absence is tested.
TEST_F(LauncherOptionsTest, MissingOptionsFileAndPluginAreLoggedAndTheStartGoesOn) {
    // Differs from the baseline of 60, so the refresh rate checked at the end shows that the later
    // steps worked from this value.
    rex::cvar::SetFlagByName("stagefire_frame_rate", "120");
    EXPECT_TRUE(stagefire::detail::LoadLauncherOptions(options(), plugin(), [] { return platform::DisplayQuery{}; },
                                                       [](std::string_view) { return true; }));
    EXPECT_TRUE(log_.Contains(spdlog::level::info, "[options] " + options().string() +
                                                        " does not exist: using stagefire.toml (Stagefire Launcher "
                                                        "creates it)"));
    // Exactly one warning, the plugin's: a missing options file is reported at info level, as a
    // normal state.
    const std::vector<std::string> warnings = log_.Texts(spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    // The reason in the brackets is left open here; only the text around it is fixed.
    EXPECT_TRUE(warnings[0].starts_with("[options] Could not load " + plugin().string() + " (")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(")"));
    // The rest of the reconciliation still ran.
    EXPECT_EQ(rex::cvar::GetFlagByName("video_mode_refresh_rate"), "120.000000");
}

// What is not a file in the plugin's place is never opened as a library: the open would wait on a FIFO
// for a writer that never comes.
TEST_F(LauncherOptionsTest, PluginThatIsNotARegularFileIsAWarningAtOnce) {
    struct Case {
        const char* name;
        bool fifo;  // else a folder
        const char* said;
    };
    constexpr Case kCases[] = {
        {"FIFO", true, "a FIFO, not a regular file"},
        {"folder", false, "a folder, not a regular file"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's log_, which runs from the start of the test and would count the
        // first case's warning again in the second.
        const stagefire::test::CoreLog log;
        // Clears what the previous case put here; the folder could not be created while the FIFO
        // still has the name.
        fs::remove_all(plugin());
        if (c.fifo) {
            // Mode 0600 lets the owner read and write, so a plain open would block and not be
            // refused for lack of permission.
            ASSERT_EQ(::mkfifo(plugin().c_str(), 0600), 0);
        } else {
            fs::create_directories(plugin());
        }
        // Starts false and is set inside the callback, so the check below passes only if Load came
        // back with true.
        bool loaded = false;
        stagefire::test::Promptly([&] { loaded = Load("stagefire_frame_rate = 60\n"); });
        EXPECT_TRUE(loaded);
        const std::vector<std::string> warnings = log.Texts(spdlog::level::warn);
        ASSERT_EQ(warnings.size(), 1u);
        // The reason can be compared in full, since it describes the kind of file and is not a
        // message of the system's loader.
        EXPECT_EQ(warnings[0], "[options] Could not load " + plugin().string() + " (" + c.said + ")");
    }
    fs::remove_all(plugin());
}

// A regular file passes the check on the kind of file, so this one gets as far as the loader,
// which refuses its contents.
TEST_F(LauncherOptionsTest, PluginThatIsNotALibraryIsAWarning) {
    WriteFile(plugin(), "not an ELF file");
    ASSERT_TRUE(Load("stagefire_frame_rate = 60\n"));
    const std::vector<std::string> warnings = log_.Texts(spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("[options] Could not load " + plugin().string() + " (")) << warnings[0];
    const std::string prefix = "[options] Could not load " + plugin().string() + " (";
    // The prefix and the closing bracket alone come to prefix.size() + 1 characters, so anything
    // longer has at least one character of reason.
    EXPECT_GT(warnings[0].size(), prefix.size() + 1) << "the reason, from dlerror, is in the brackets";
    EXPECT_TRUE(warnings[0].ends_with(")"));
}

// A loop of links in the options file's place is refused by its reader as a FIFO is, and the start goes
// on with the settings of stagefire.toml.
TEST_F(LauncherOptionsTest, OptionsFileThatIsALoopOfLinksIsNotAppliedAndTheStartGoesOn) {
    // The link points to itself, so following it fails, while the name still exists in the folder.
    fs::create_symlink(options(), options());
    // Stands for a value already read from stagefire.toml; 144 differs from the baseline, so a
    // reset to defaults would show.
    rex::cvar::SetFlagByName("stagefire_frame_rate", "144");
    EXPECT_TRUE(stagefire::detail::LoadLauncherOptions(options(), plugin(), [] { return platform::DisplayQuery{}; },
                                                       [](std::string_view) { return true; }));
    EXPECT_TRUE(log_.Texts(spdlog::level::err).empty());
    // is_symlink looks at the link itself without following it, so this shows that the load
    // neither removed nor replaced it.
    EXPECT_TRUE(fs::is_symlink(options()));
    EXPECT_EQ(rex::cvar::GetFlagByName("stagefire_frame_rate"), "144");
}

}  // namespace
