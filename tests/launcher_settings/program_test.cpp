// The Settings pages in the launcher program as a player with a pad uses them: a virtual Xbox pad of
// the control hook walks the Video page with the D-pad, A, B and Y, checked by the hook's dumps and
// the options file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_lines.h"
#include "tests/support/launcher_dump.h"
#include "tests/support/launcher_run.h"

namespace {

using namespace stagefire::test;

constexpr int kA = 0, kB = 1, kY = 3, kRightShoulder = 10, kDpadDown = 12, kDpadRight = 14;
constexpr std::uint64_t kHighlightedValue = 0xffc68cff;

void Press(LauncherRun& run, int button) { run.PressPadButton("Pad1", button); }

bool OptionsSay(LauncherRun& run, const std::string& line) {
    for (int i = 0; i < 100; ++i) {
        if (FileText(run.folder() / "stagefire_options.toml").find(line + "\r\n") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// The colour of the value text of the display mode row.
std::uint64_t ValueColour(const std::string& dump, const std::string& value) {
    const std::vector<std::string> lines = TextLines(dump, value);
    return lines.empty() ? 0 : Field(lines.front(), "colour");
}

TEST(SettingsProgram, APadWalksTheVideoPage) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_TRUE(run.Start({}));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    ASSERT_TRUE(run.Send("pad attach Pad1 045E:028E gamepad"));
    ASSERT_TRUE(run.WaitForLog("test control: pad Pad1 attached", std::chrono::seconds(10))) << run.Log();
    for (int i = 0; i < 4; ++i) Press(run, kRightShoulder);
    ASSERT_TRUE(run.WaitForLog("page: Settings: Video", std::chrono::seconds(10))) << run.Log();

    std::string dump = Dump(run);
    const std::vector<std::uint64_t> categories = ItemIds(dump, "##category");
    ASSERT_EQ(categories.size(), 3u) << dump.substr(0, 300);
    EXPECT_EQ(Field(dump, "focused"), categories[1]) << ItemName(dump, Field(dump, "focused"));

    Press(run, kDpadRight);
    Press(run, kDpadDown);
    dump = Dump(run);
    const std::vector<std::uint64_t> rows = ItemIds(dump, "##row");
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(Field(dump, "focused"), rows[1]);
    EXPECT_EQ(ValueColour(dump, "Borderless"), kHighlightedValue) << "the selected row shows the cursor";

    Press(run, kA);
    dump = Dump(run);
    EXPECT_FALSE(TextLines(dump, "Change value").empty()) << "the footer offers value editing";
    EXPECT_FALSE(TextLines(dump, "Done").empty());
    Press(run, kDpadRight);
    EXPECT_TRUE(OptionsSay(run, "fullscreen = false"));
    Press(run, kDpadDown);
    dump = Dump(run);
    EXPECT_EQ(Field(dump, "focused"), rows[1]) << "Down while editing keeps the row";

    Press(run, kB);
    dump = Dump(run);
    EXPECT_TRUE(TextLines(dump, "Change value").empty()) << "B ends the editing";
    EXPECT_EQ(Field(dump, "focused"), rows[1]);
    Press(run, kB);
    dump = Dump(run);
    EXPECT_EQ(Field(dump, "focused"), categories[1]) << "a second B goes to the category";
    EXPECT_NE(ValueColour(dump, "Window"), kHighlightedValue) << "no highlight once the cursor left the rows";

    Press(run, kY);
    EXPECT_TRUE(OptionsSay(run, "fullscreen = true")) << "Y resets the page";
    const std::size_t from = run.Log().size();
    Press(run, kB);
    EXPECT_TRUE(run.WaitForLog("page: Play", std::chrono::seconds(10), from)) << run.Log();
    EXPECT_EQ(run.Close(), 0);
}

}  // namespace
