// An options file with lines that cannot be read: the settings that can be read are used, the file
// as found is kept beside it for the player, and the next save writes a clean file without touching
// that copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher/options/options.h"
#include "options_fixture.h"

namespace launcher {
namespace {

using test::MakeDisplay;
using test::ScopedMachine;

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DamagedOptionsFile, ReadableValuesUsedAndTheFileKept) {
    ScopedMachine machine({MakeDisplay(1920, 1080, 96, 144), MakeDisplay(1280, 1024, 96, 144, false)});
    const std::filesystem::path folder = test::FreshFolder("damaged_options");
    // A file cut and overwritten in places: three lines hold no setting (text without "=", a lone
    // bracket, a line without a key); the others still read, a [section] and comments included.
    const std::string damaged =
        "# Stagefire Launcher options\r\n"
        "monitor = 2\r\n"
        "fullscreen = false\r\n"
        "\x01\x02garbage\xff\xfe\r\n"
        "[\r\n"
        "= 7\r\n"
        "\r\n"
        "stagefire_frame_rate = 144\r\n"
        "launcher_language = 3\r\n";
    WriteBytes(folder / "stagefire_options.toml", damaged);

    Options options = Options::Load(folder);
    EXPECT_EQ(options.unreadable_lines, 3);
    EXPECT_TRUE(options.damaged_copy_kept);
    EXPECT_EQ(options.values.monitor, 2);
    EXPECT_EQ(options.values.display_mode, DisplayMode::kWindow);
    EXPECT_EQ(options.values.frame_rate, 144);
    EXPECT_EQ(options.values.launcher_language, 3);
    const std::filesystem::path copy = folder / "stagefire_options.toml.bad";
    EXPECT_EQ(options.DamagedCopyPath(), copy);
    EXPECT_EQ(ReadBytes(copy), damaged) << "the copy is the file as found, byte for byte";
    EXPECT_FALSE(std::filesystem::exists(folder / "stagefire_options.toml.bad.tmp"));

    // The save writes what was read; loading that again finds nothing to report and keeps the copy.
    ASSERT_TRUE(options.Save());
    const Options clean = Options::Load(folder);
    EXPECT_EQ(clean.unreadable_lines, 0);
    EXPECT_FALSE(clean.damaged_copy_kept);
    EXPECT_EQ(clean.values.monitor, 2);
    EXPECT_EQ(clean.values.launcher_language, 3);
    EXPECT_EQ(ReadBytes(copy), damaged);

    // Only a later damaged file replaces the copy.
    WriteBytes(folder / "stagefire_options.toml", "monitor = 1\nnot a setting\n");
    const Options again = Options::Load(folder);
    EXPECT_EQ(again.unreadable_lines, 1);
    EXPECT_EQ(ReadBytes(copy), "monitor = 1\nnot a setting\n");
}

TEST(DamagedOptionsFile, TheGameConfigurationCountsNothing) {
    ScopedMachine machine({MakeDisplay(1920, 1080)});
    const std::filesystem::path folder = test::FreshFolder("damaged_game_configuration");
    // The game's own file is the game's to mend: its unreadable lines are no word of the launcher's.
    WriteBytes(folder / "stagefire.toml", "no setting here\nmonitor = 1\n");
    const Options options = Options::Load(folder);
    EXPECT_EQ(options.unreadable_lines, 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "stagefire_options.toml.bad"));
}

TEST(DamagedOptionsFile, MonitorBeyondTheDisplaysIsTheLastOne) {
    struct Case {
        const char* line;
        int displays;
        int monitor;
    };
    const Case cases[] = {{"monitor = 99", 2, 2}, {"monitor = 99", 1, 1}, {"monitor = 2", 2, 2},
                          {"monitor = 0", 2, 1},  {"monitor = -3", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DisplayList displays = {MakeDisplay(1920, 1080)};
        if (c.displays == 2) displays.push_back(MakeDisplay(1280, 1024, 96, 60, false));
        ScopedMachine machine(displays);
        const std::filesystem::path folder = test::FreshFolder("damaged_monitor");
        WriteBytes(folder / "stagefire_options.toml", std::string(c.line) + "\n");
        EXPECT_EQ(Options::Load(folder).values.monitor, c.monitor);
    }
}

}  // namespace
}  // namespace launcher
