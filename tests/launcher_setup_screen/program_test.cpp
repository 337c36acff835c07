// The launcher program in a folder without the game's files, as a new player meets it: keys through
// XTest, a stand-in zenity that picks a disc image the test wrote, and the files the extraction
// leaves; then Play with the fake game beside the launcher.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "setup_images.h"
#include "tests/support/file_lines.h"
#include "tests/support/launcher_dump.h"
#include "tests/support/launcher_run.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stagefire::test::ImageKind;
using stagefire::test::LauncherRun;

// Fixture for the launcher as a process of its own. Tests can't look at its state, so they send
// keys and drops, then judge by the frame dumps, the log, the exit code and the files in the run's
// folder. After each key they wait for the next screen's text before sending another, since a key
// sent too early would act on the old screen.
class SetupProgram : public testing::Test {
protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        tools_ = stagefire::test::ProcessTempFolder() / info->name();
        fs::create_directories(tools_);
        image_ = tools_ / "Stagefire Disc.iso";
        // The payload of 70,000 bytes is repeated in the extraction test, which compares song.bin
        // with the same pattern and length.
        ASSERT_TRUE(stagefire::test::WriteDiscImage(image_, ImageKind::kSupported, 70000));
        // zenity answers every dialog with the image.
        std::ofstream(tools_ / "zenity") << "#!/bin/sh\necho '" << image_.string() << "'\n";
        // The script needs the execute permission, or a search of PATH would not run it.
        fs::permissions(tools_ / "zenity", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        environment_ = std::make_unique<stagefire::test::ScopedEnvironment>(
            std::initializer_list<const char*>{},
            std::map<std::string, std::optional<std::string>>{
                {"PATH", tools_.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    }
    void TearDown() override { environment_.reset(); }

    // Starts the launcher without the game's files, which brings it up on Welcome. A failed
    // assertion returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void Start(LauncherRun& run, std::vector<std::string> arguments = {}, std::vector<std::string> options = {}) {
        LauncherRun::Setup setup;
        setup.game_files = false;
        setup.arguments = std::move(arguments);
        setup.options_lines = std::move(options);
        ASSERT_TRUE(run.Start(setup));
        // XTest sends keys to whichever window has the focus, so a key sent before this line is
        // logged could go elsewhere.
        ASSERT_TRUE(run.WaitForLog("focus back")) << "the window takes the keys\n" << run.Log();
        ASSERT_FALSE(WaitFor(run, "WELCOME BACKSTAGE").empty()) << run.Log();
    }
    // Dumps frames until one holds `part` (by default the JSON of a text drawn exactly so); that
    // dump, or empty after ten seconds.
    static std::string WaitFor(LauncherRun& run, const std::string& text, std::string part = {}) {
        // The closing quote is part of the search, so a longer text that merely begins with `text`
        // doesn't match. A caller looking for something other than drawn text, such as the page's
        // name, passes `part` and leaves `text` empty.
        if (part.empty()) part = "\"text\":\"" + text + "\"";
        std::string dump;
        return run.DumpUntil(part, dump) ? dump : std::string();
    }

    fs::path tools_;
    fs::path image_;
    std::unique_ptr<stagefire::test::ScopedEnvironment> environment_;
};

// The preparation's bar in a shot: 8 high, 10 above the count, as wide as the panel's text, its
// accent fill a quarter of the track. The UI scale is read off the Skip button, 60 high.
void ExpectQuarterBar(LauncherRun& run, const std::string& dump) {
    // front() needs the count to be in the dump, so the caller must pass the dump in which it
    // found "120 of 480".
    const std::string count_line = stagefire::test::TextLines(dump, "120 of 480").front();
    const std::size_t skip = dump.find("\"item\":\"##skip_compiling\"");
    ASSERT_NE(skip, std::string::npos);
    // Cuts out the single dump line that holds the Skip button, so that "h" is read from this item
    // and not from another. If the button is on the first line, rfind gives npos, and adding 1
    // wraps it to 0, the start of the dump.
    const std::size_t line_start = dump.rfind('\n', skip) + 1;
    const float scale = static_cast<float>(
        stagefire::test::Field(dump.substr(line_start, dump.find('\n', skip) - line_start), "h")) / 60;
    // The picture is of a later frame than the dump, so the fake game has to stay at 120 of 480
    // long enough for both.
    const std::string png = run.NextFrameFile("shot");
    int width = 0, height = 0, channels = 0;
    // Asking for four channels makes each pixel four bytes whatever the PNG holds, which the index
    // in accent_at relies on.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                            &width, &height, &channels, 4);
    ASSERT_TRUE(pixels) << png.size() << " bytes";
    const std::vector<std::uint8_t> shot(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    const float left = static_cast<float>(stagefire::test::Field(count_line, "x"));
    // The bar reaches from 18 to 10 above the count, so 14 above is the middle of its height, away
    // from its edges.
    const int y = static_cast<int>(static_cast<float>(stagefire::test::Field(count_line, "y")) - 14 * scale);
    // At a scale of 1 and a window 1280 wide, the panel is min(640, 1168) = 640 and the bar 640 -
    // 72 = 568.
    const float bar = (std::min(640.0f, static_cast<float>(width) / scale - 112) - 72) * scale;
    const auto accent_at = [&](float fraction) {
        const std::uint8_t* pixel = &shot[(static_cast<std::size_t>(y) * width + static_cast<int>(left + fraction * bar)) * 4];
        return std::abs(pixel[0] - 0xff) < 24 && std::abs(pixel[1] - 0x3d) < 24 && std::abs(pixel[2] - 0x9a) < 24;
    };
    // 120 of 480 is a quarter. The probes at 0.23 and 0.27 close in on the fill's end from both
    // sides: on a bar of 568 it ends at 142, and they read about 130 and 153. The outer two show
    // that the fill starts at the left and that the rest of the track is empty.
    EXPECT_TRUE(accent_at(0.05f));
    EXPECT_TRUE(accent_at(0.23f));
    EXPECT_FALSE(accent_at(0.27f));
    EXPECT_FALSE(accent_at(0.8f));
}

TEST_F(SetupProgram, ANewPlayerGoesFromWelcomeToTheSettingsWithTheGameInstalled) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(Start(run));
    run.TapKey(XK_Return);
    ASSERT_FALSE(WaitFor(run, "CHOOSE YOUR ISO").empty()) << run.Log();
    run.TapKey(XK_f);
    const std::string valid = WaitFor(run, "Valid ISO");
    ASSERT_FALSE(valid.empty()) << run.Log();
    EXPECT_EQ(stagefire::test::TextLines(valid, "Stagefire Disc.iso").size(), 1u);
    // The image is little more than 70,000 bytes, which rounds to 0.0 GB.
    EXPECT_EQ(stagefire::test::TextLines(valid, "Stagefire \u00b7 Xbox 360 \u00b7 USA \u00b7 0.0 GB").size(), 1u);

    run.TapKey(XK_Return);
    ASSERT_FALSE(WaitFor(run, "EXTRACTION COMPLETE").empty()) << run.Log();
    // The extracted files are compared byte for byte, the executable with the one the image was
    // built from and the song with the pattern of the same seed, 3.
    EXPECT_EQ(stagefire::test::ReadWholeFile(run.folder() / "assets" / "default.xex"),
              stagefire::test::SupportedExecutable());
    EXPECT_EQ(stagefire::test::ReadWholeFile(run.folder() / "assets" / "media" / "song.bin"),
              stagefire::test::PatternBytes(3, 70000));

    run.TapKey(XK_Return);
    ASSERT_FALSE(WaitFor(run, "THE STAGE IS YOURS!").empty()) << run.Log();
    // On the last step F opens the settings, where Return would start the game. The page's name is
    // a field of the dump and not drawn text, so it is searched for as a `part`.
    run.TapKey(XK_f);
    const std::string settings = WaitFor(run, {}, "\"page\":\"Settings: Video\"");
    ASSERT_FALSE(settings.empty()) << run.Log();
    EXPECT_NE(settings.find("\"setup\":false"), std::string::npos) << settings.substr(0, 200);
}

TEST_F(SetupProgram, ADroppedImageIsCheckedOnTheDiscImageStepOnly) {
    const fs::path other = tools_ / "other title.iso";
    ASSERT_TRUE(stagefire::test::WriteDiscImage(other, ImageKind::kOtherTitle));
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(Start(run));
    // The window accepts the drop here as well, so the return value can't show that the image was
    // ignored. The next step has to show it, by still offering "##browse" and no result.
    EXPECT_TRUE(run.DropFiles({image_.string()}, 300, 300)) << "the window takes a drop on Welcome too";
    run.TapKey(XK_Return);
    const std::string choose = WaitFor(run, "CHOOSE YOUR ISO");
    ASSERT_FALSE(choose.empty());
    EXPECT_TRUE(stagefire::test::TextLines(choose, "Valid ISO").empty()) << "the drop on Welcome was ignored";
    EXPECT_FALSE(stagefire::test::ItemIds(choose, "##browse").empty());

    ASSERT_TRUE(run.DropFiles({other.string()}, 300, 300));
    const std::string refused = WaitFor(run, "THIS ISO IS NOT THE RIGHT GAME");
    ASSERT_FALSE(refused.empty()) << run.Log();
    EXPECT_EQ(stagefire::test::TextLines(refused, "Title ID 12345678").size(), 1u);
    EXPECT_EQ(stagefire::test::ItemIds(refused, "##other").size(), 1u);
    // With the error card up, the step still takes drops, and a good image replaces the refused
    // one.
    ASSERT_TRUE(run.DropFiles({image_.string()}, 300, 300));
    EXPECT_FALSE(WaitFor(run, "Valid ISO").empty()) << run.Log();
}

TEST_F(SetupProgram, EscOnWelcomeClosesTheLauncher) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(Start(run));
    run.TapKey(XK_Escape);
    // Closing from Welcome is an ordinary exit with code 0, and it leaves no "assets" folder
    // behind.
    EXPECT_EQ(run.WaitForExit(10s), 0) << run.Log();
    EXPECT_FALSE(fs::exists(run.folder() / "assets"));
}

// Play is pressed once and has to lead to one start of the game in both cases. With the game's own
// renderer a single preparation run comes first, and with the other renderer there is none. The
// log and the record kept by the fake game are counted separately, so a second start would show in
// either.
TEST_F(SetupProgram, PlayPreparesThePipelinesOnceThenStartsTheGameOnce) {
    struct Case {
        const char* name;
        bool own_renderer;
    };
    for (const Case& c : {Case{"the game's own renderer", true}, Case{"the other renderer", false}}) {
        SCOPED_TRACE(c.name);
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        const fs::path record = run.folder() / "record.txt";
        fs::copy_file(FAKE_STAGEFIRE, run.folder() / "StagefireRecomp");
        // The list is there in both cases, so the renderer option is what decides whether a
        // preparation runs.
        std::ofstream(run.folder() / "51A70C3E.pipelines.list") << "list";
        // Has to be set before Start, because the launcher inherits its environment when it is
        // started and hands it on to the fake game.
        const stagefire::test::ScopedEnvironment recorded({}, {{"FAKE_STAGEFIRE_RECORD", record.string()}});
        // The fake preparation stops at 120 of 480 for a while before it reports done, which
        // leaves time for the dump and the picture of the bar.
        ASSERT_NO_FATAL_FAILURE(Start(run, {"--fake_prepare=compiling 120 480;wait 2500;done 480 480"},
                                      c.own_renderer ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"devuvo_z_avezirod = false"}));
        // Through the steps to the last one.
        run.TapKey(XK_Return);
        ASSERT_FALSE(WaitFor(run, "CHOOSE YOUR ISO").empty());
        run.TapKey(XK_f);
        ASSERT_FALSE(WaitFor(run, "Valid ISO").empty());
        run.TapKey(XK_Return);
        ASSERT_FALSE(WaitFor(run, "EXTRACTION COMPLETE").empty());
        run.TapKey(XK_Return);
        ASSERT_FALSE(WaitFor(run, "THE STAGE IS YOURS!").empty());

        run.TapKey(XK_Return);
        if (c.own_renderer) {
            const std::string compiling = WaitFor(run, "120 of 480");
            ASSERT_FALSE(compiling.empty()) << run.Log();
            EXPECT_EQ(stagefire::test::TextLines(compiling, "COMPILING SHADERS").size(), 1u);
            EXPECT_TRUE(stagefire::test::ItemIds(compiling, "##play").empty()) << "in place of the last step";
            ExpectQuarterBar(run, compiling);
        }
        ASSERT_TRUE(run.WaitForLog("the game runs (process ", 15s)) << run.Log();
        // Waiting for the game's end first makes the counts below final: the text of the last step
        // was already seen before Play and would prove nothing by itself.
        ASSERT_TRUE(run.WaitForLog("the game exited", 15s)) << run.Log();
        EXPECT_FALSE(WaitFor(run, "THE STAGE IS YOURS!").empty()) << "the last step again after the game";
        EXPECT_EQ(run.CountInLog("Play: starting"), 1u) << run.Log();
        EXPECT_EQ(run.CountInLog("pipelines: compiled after"), c.own_renderer ? 1u : 0u) << run.Log();
        if (!c.own_renderer) {
            EXPECT_EQ(run.CountInLog("pipelines: "), 0u);
        }
        // The runs of the game apart from its achievement list's: one preparation, then one start.
        std::vector<std::string> runs;
        // The launcher also runs the game to fetch its achievement list. Those runs are left out,
        // as they would upset the counts.
        for (const std::string& line : stagefire::test::FileLines(record)) {
            if (line.find("--achievements_cache_only") == std::string::npos) runs.push_back(line);
        }
        ASSERT_EQ(runs.size(), c.own_renderer ? 2u : 1u);
        if (c.own_renderer) {
            EXPECT_NE(runs[0].find("--devuvo_z_avezirod_prepare_pipelines="), std::string::npos);
        }
        // The last run must be the real start, without the preparation's argument. With the other
        // renderer it is also the only one.
        EXPECT_EQ(runs.back().find("--devuvo_z_avezirod_prepare_pipelines="), std::string::npos);
    }
}

}  // namespace
