// An options file with lines that cannot be read: the settings that can be read are used, the file
// as found is kept beside it for the player, and the next save writes a clean file without touching
// that copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/options/options.h"
#include "launcher/options/save_words.h"
#include "launcher/shell/text_ids.h"
#include "launcher/shell/texts.h"
#include "options_fixture.h"

namespace launcher {
namespace {

constexpr LanguageCode kEnglish = 1;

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

// Each kind of damage between readable lines: the file as found is kept aside and counted, the lines
// around it still read, and the save that follows writes a file that reads clean.
TEST(DamagedOptionsFile, EveryKindOfDamagedLineIsKeptAsideAndCounted) {
    using namespace std::string_literals;
    ScopedMachine machine({MakeDisplay(1920, 1080, 96, 144)});
    struct Case {
        const char* what;
        std::string start;  // before the first setting: a byte-order mark, a comment
        std::string line_end;
        std::vector<std::string> damaged;
        int counted = -1;  // the lines counted; -1: one for each damaged line
        bool lines_around_read = true;  // false: the file reads as nothing, as the game finds it
        bool cut_off = false;           // the file's last byte is gone
    };
    const Case cases[] = {
        {"bytes of another file with an =", "", "\n", {"\x00\x01\xff\xfe this line is damaged [[[ ="s}},
        {"no key", "", "\n", {"@@@ \xe2\x80\xa6=\xe2\x80\xa6"}},
        {"closing quote missing", "", "\n", {"devuvo_z_avezirod_antialiasing = \"fxaa"}},
        {"NUL bytes in a value", "", "\n", {"fullscreen = false\0\0"s}},
        {"a line of NUL bytes", "", "\n", {"\0\0\0\0\0\0"s}},
        {"byte-order mark and CR LF", "\xEF\xBB\xBF", "\r\n", {"@@@ = 1", "devuvo_z_avezirod_antialiasing = \"fxaa"}},
        {"a key given twice", "", "\n", {"devuvo_z_avezirod_antialiasing = \"fxaa\""}},
        {"a key given three times", "", "\n", {"monitor = 2", "monitor = 1", "devuvo_z_avezirod_antialiasing = \"fxaa\""}},
        // Whole lines, and no line the launcher could fault, yet no TOML reader takes the file.
        {"bare CR line ends after a byte-order mark", "\xEF\xBB\xBF# Stagefire Launcher options\r", "\r", {}, 1, false},
        {"cut off in its last line end", "", "\r\n", {}, 1, true, true},
        // Well-formed lines whose values the key cannot hold.
        {"a word for a size", "", "\n", {"launcher_window_width = \"wide\""}},
        {"a number for a switch", "", "\n", {"fullscreen = 7"}},
        {"a negative frame rate", "", "\n", {"stagefire_frame_rate = -5"}},
        {"a number for a name", "", "\n", {"devuvo_z_avezirod_scaling = 2"}},
        {"a fraction for a whole number", "", "\r\n", {"usb_microphone_1_channel = 1.5", "launcher_check_updates = \"no\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = test::FreshFolder("damaged_kinds");
        std::string bytes = c.start + "monitor = 1" + c.line_end + "devuvo_z_avezirod_antialiasing = \"off\"" + c.line_end;
        for (const std::string& line : c.damaged) bytes += line + c.line_end;
        bytes += "devuvo_z_avezirod_shadow_scale = 4" + c.line_end + "launcher_language = 3" + c.line_end;
        if (c.cut_off) bytes.pop_back();
        WriteBytes(folder / "stagefire_options.toml", bytes);

        Options options = Options::Load(folder);
        EXPECT_EQ(options.unreadable_lines, c.counted >= 0 ? c.counted : static_cast<int>(c.damaged.size()));
        EXPECT_TRUE(options.damaged_copy_kept);
        EXPECT_EQ(ReadBytes(options.DamagedCopyPath()), bytes);
        EXPECT_EQ(options.values.shadow_quality, c.lines_around_read ? 2 : 0) << "the lines after the damage";
        EXPECT_EQ(options.values.frame_rate, 60) << "a frame rate that is none is the default";
        EXPECT_EQ(options.values.launcher_language, c.lines_around_read ? 3 : 0);
        // A value that could not be read is the default, whatever an earlier line said.
        const bool antialiasing_damaged =
            !c.damaged.empty() && c.damaged.back().starts_with("devuvo_z_avezirod_antialiasing");
        EXPECT_EQ(options.values.antialiasing,
                  antialiasing_damaged || !c.lines_around_read ? Antialiasing::kSmaa : Antialiasing::kOff);
        EXPECT_EQ(options.values.window_width, 1280) << "a size that is no number is the default";
        EXPECT_EQ(options.values.display_mode, DisplayMode::kBorderless) << "a switch that is no switch is the default";
        EXPECT_EQ(options.values.usb_microphone_channel[0], 0);
        EXPECT_TRUE(options.values.launcher_check_updates);
        EXPECT_EQ(options.values.scaler, Scaler::kBilinear);
        // What the player is told: the banner at start names the copy, and nothing stands in the way of
        // the saves, so the footer keeps saying they are made.
        EXPECT_EQ(DamagedOptionsNotice(options, kEnglish),
                  FillText(ExtraTexts(kEnglish)[kExtraOptionsDamaged], {"stagefire_options.toml.bad"}));
        EXPECT_EQ(UnsavedNote(options.SaveRefusal(), options.path, kEnglish), "");

        ASSERT_TRUE(options.Save());
        const Options clean = Options::Load(folder);
        EXPECT_EQ(clean.unreadable_lines, 0) << "the launcher's own file reads clean";
        EXPECT_EQ(clean.values.shadow_quality, c.lines_around_read ? 2 : 0);
        EXPECT_EQ(ReadBytes(options.DamagedCopyPath()), bytes) << "the copy outlives the save";
    }

    // The same marks and line ends on a sound file are no damage.
    const std::filesystem::path folder = test::FreshFolder("damaged_kinds_sound");
    WriteBytes(folder / "stagefire_options.toml", "\xEF\xBB\xBFmonitor = 1\r\n# note\r\n\r\nlauncher_language = 3\r\n");
    const Options sound = Options::Load(folder);
    EXPECT_EQ(sound.unreadable_lines, 0);
    EXPECT_FALSE(sound.damaged_copy_kept);
    EXPECT_FALSE(std::filesystem::exists(sound.DamagedCopyPath()));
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
