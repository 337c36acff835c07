// One table of setting lines, each read by the launcher's options loader and by the profile store's
// line reader: both judge a line through the same TOML line reader, so a line one takes is no damage
// to the other, and each keeps only its own rules on top (the launcher's sections and number forms,
// the store's bare keys).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "launcher/options/options.h"
#include "options_fixture.h"
#include "profile_store/store_lines.h"

namespace launcher {
namespace {

using test::MakeDisplay;
using test::ScopedMachine;

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// What the loaded options hold for the one key a case's line sets.
std::string LauncherField(const OptionValues& v, const std::string& key) {
    if (key == "usb_microphone_1") return v.usb_microphone[0];
    if (key == "launcher_ui_width") return std::to_string(v.launcher_ui_width);
    if (key == "mnk_sensitivity") return Number(v.mnk_sensitivity);
    if (key == "debug_hotkeys") return v.debug_hotkeys ? "true" : "false";
    ADD_FAILURE() << "no field for " << key;
    return {};
}

std::optional<std::string> StoreField(const toml::table& table, const std::string& key) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* text = node->as_string()) return text->get();
    if (const auto* integer = node->as_integer()) return std::to_string(integer->get());
    if (const auto* floating = node->as_floating_point()) return Number(floating->get());
    if (const auto* boolean = node->as_boolean()) return boolean->get() ? "true" : "false";
    return "(another kind)";
}

TEST(SettingLines, TheLauncherAndTheStoreReadEachLineAlike) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string bytes;  // the whole file
        std::string key;
        std::string launcher;  // the field after the options loader
        int launcher_unreadable;
        std::optional<std::string> store;  // the store's line reader (no tables): the key's value
        int store_unreadable;
    };
    const Case cases[] = {
        {"a plain string", "usb_microphone_1 = \"Desk Mic\"\n", "usb_microphone_1", "Desk Mic", 0, "Desk Mic", 0},
        {"escaped quotes and backslash", "usb_microphone_1 = \"a \\\"b\\\" \\\\ c\"\n", "usb_microphone_1",
         "a \"b\" \\ c", 0, "a \"b\" \\ c", 0},
        {"an escape TOML has not", "usb_microphone_1 = \"a\\q\"\n", "usb_microphone_1", "", 1, std::nullopt, 1},
        {"a \\u escape", "usb_microphone_1 = \"caf\\u00e9\"\n", "usb_microphone_1", "caf\xC3\xA9", 0, "caf\xC3\xA9", 0},
        {"a literal string", "usb_microphone_1 = 'C:\\mics\\desk'\n", "usb_microphone_1", "C:\\mics\\desk", 0,
         "C:\\mics\\desk", 0},
        {"a literal string in a damaged file", "usb_microphone_1 = 'C:\\mics'\n@@@\n", "usb_microphone_1", "C:\\mics", 1,
         "C:\\mics", 1},
        {"1", "launcher_ui_width = 1\n", "launcher_ui_width", "1", 0, "1", 0},
        {"-5", "launcher_ui_width = -5\n", "launcher_ui_width", "-5", 0, "-5", 0},
        {"+3", "launcher_ui_width = +3\n", "launcher_ui_width", "3", 0, "3", 0},
        {"01", "launcher_ui_width = 01\n", "launcher_ui_width", "1", 1, std::nullopt, 1},
        {"1_000", "launcher_ui_width = 1_000\n", "launcher_ui_width", "1000", 0, "1000", 0},
        {"1_000 in a damaged file", "launcher_ui_width = 1_000\n@@@\n", "launcher_ui_width", "0", 2, "1000", 1},
        {"0x10", "launcher_ui_width = 0x10\n", "launcher_ui_width", "16", 0, "16", 0},
        {"1.5", "mnk_sensitivity = 1.5\n", "mnk_sensitivity", "1.5", 0, "1.5", 0},
        {"1e3", "mnk_sensitivity = 1e3\n", "mnk_sensitivity", "10", 0, "1000", 0},
        {"2.", "mnk_sensitivity = 2.\n", "mnk_sensitivity", "2", 1, std::nullopt, 1},
        {".5", "mnk_sensitivity = .5\n", "mnk_sensitivity", "0.5", 1, std::nullopt, 1},
        {"inf", "mnk_sensitivity = inf\n", "mnk_sensitivity", "1", 1, "inf", 0},
        {"nan", "mnk_sensitivity = nan\n", "mnk_sensitivity", "1", 1, "nan", 0},
        {"a fraction for a whole number", "launcher_ui_width = 1.5\n", "launcher_ui_width", "0", 1, "1.5", 0},
        {"true", "debug_hotkeys = true\n", "debug_hotkeys", "true", 0, "true", 0},
        {"false", "debug_hotkeys = false\n", "debug_hotkeys", "false", 0, "false", 0},
        {"TRUE", "debug_hotkeys = TRUE\n", "debug_hotkeys", "false", 1, std::nullopt, 1},
        {"a key given twice", "launcher_ui_width = 5\nlauncher_ui_width = 6\n", "launcher_ui_width", "0", 1, "6", 0},
        {"a quoted key", "\"launcher_ui_width\" = 7\n", "launcher_ui_width", "7", 0, std::nullopt, 1},
        {"a dotted key", "launcher_ui.width = 7\n", "launcher_ui_width", "7", 0, std::nullopt, 1},
        {"an inline table", "launcher_ui = { width = 7 }\n", "launcher_ui_width", "7", 0, std::nullopt, 1},
        {"a list", "launcher_ui_width = [1, 2]\n", "launcher_ui_width", "0", 1, std::nullopt, 1},
        {"a comment after a value", "launcher_ui_width = 9 # wide\n", "launcher_ui_width", "9", 0, "9", 0},
        {"a # inside a string", "usb_microphone_1 = \"Mic #2\" # the second\n", "usb_microphone_1", "Mic #2", 0, "Mic #2", 0},
        {"a byte-order mark and CR LF", "\xEF\xBB\xBFlauncher_ui_width = 9\r\ndebug_hotkeys = true\r\n", "launcher_ui_width",
         "9", 0, "9", 0},
        {"a line cut in the middle of a string", "launcher_ui_width = 9\nusb_microphone_1 = \"Desk", "usb_microphone_1", "",
         1, std::nullopt, 1},
        {"a control byte in a string", "usb_microphone_1 = \"a\x01" "b\"\n", "usb_microphone_1", "", 1, std::nullopt, 1},
        {"a control byte in a comment", "# \x01\nlauncher_ui_width = 9\n", "launcher_ui_width", "9", 1, "9", 1},
        {"a comment that is no UTF-8", "# caf\xE9\nlauncher_ui_width = 9\n", "launcher_ui_width", "9", 1, "9", 1},
        {"NUL bytes after a value", "launcher_ui_width = 9\0\0\n"s, "launcher_ui_width", "0", 1, std::nullopt, 1},
    };
    ScopedMachine machine({MakeDisplay(1920, 1080)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = test::FreshFolder("setting_lines");
        std::ofstream(folder / "stagefire_options.toml", std::ios::binary) << c.bytes;
        const Options options = Options::Load(folder);
        EXPECT_EQ(LauncherField(options.values, c.key), c.launcher) << "the launcher's value";
        EXPECT_EQ(options.unreadable_lines, c.launcher_unreadable) << "the launcher's count";

        const ReadableLines store = ReadLinesThatRead(c.bytes, false);
        EXPECT_EQ(StoreField(store.table, c.key), c.store) << "the store's value";
        EXPECT_EQ(store.unreadable, c.store_unreadable) << "the store's count";
    }
}

// Every value the launcher writes reads back as it was, from the file whole and line by line (as it is
// read when another line of it is damaged): the one line reader takes each of the launcher's own lines.
TEST(SettingLines, WhatTheLauncherWritesReadsBackWholeAndLineByLine) {
    struct Case {
        const char* what;
        std::string text;      // given to every free-text field
        std::string expected;  // as read back: the writer keeps control bytes out of the file
    };
    const Case cases[] = {
        {"plain", "Desk Mic", "Desk Mic"},
        {"a path with backslashes and quotes", "C:\\Mics\\\"Desk\" 2\\", "C:\\Mics\\\"Desk\" 2\\"},
        {"what looks like an escape", "a\\q \\u00e9 \\n", "a\\q \\u00e9 \\n"},
        {"non-ASCII names", "Mikrofon (Gr\xC3\xB6\xC3\x9F" "e) \xE6\x97\xA5\xE6\x9C\xAC",
         "Mikrofon (Gr\xC3\xB6\xC3\x9F" "e) \xE6\x97\xA5\xE6\x9C\xAC"},
        // A name from a device that is no UTF-8 would make the whole file unreadable to the game.
        {"bytes that are no UTF-8", "Mic \xE9t\xE9 \xC3", "Mic \xEF\xBF\xBDt\xEF\xBF\xBD \xEF\xBF\xBD"},
        {"a comment sign, an equals sign, quotes of both kinds", "# a = 'b' \"c\"", "# a = 'b' \"c\""},
        {"control bytes", "Mic\tOne\nTwo\x01\x7F", "MicOneTwo"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedMachine machine({MakeDisplay(1920, 1080, 96, 144)});
        const std::filesystem::path folder = test::FreshFolder("setting_lines_round_trip");
        Options options = Options::Load(folder);
        OptionValues& v = options.values;
        v.usb_microphone = {c.text, c.text};
        v.gamepad_device_remap = c.text;
        v.gamepad_whammy_calibration = c.text;
        v.gamepad_tilt_calibration = c.text;
        v.display_mode = DisplayMode::kWindow;
        v.frame_rate = 144;
        v.mnk_sensitivity = 0.35f;
        v.aspect = 2.3889;
        v.launcher_last_update_check = 1734567890;
        ASSERT_TRUE(options.Save());
        const std::string saved = test::ReadBytes(options.path);

        const Options whole = Options::Load(folder);
        EXPECT_EQ(whole.unreadable_lines, 0);
        EXPECT_EQ(whole.values.usb_microphone[1], c.expected);
        EXPECT_EQ(whole.values.gamepad_device_remap, c.expected);
        EXPECT_EQ(whole.values.gamepad_tilt_calibration, c.expected);
        EXPECT_EQ(FormatOptionsText(whole), saved) << "the file read whole writes the same file again";

        // One damaged line makes the file no TOML: every other line is read on its own.
        std::ofstream(options.path, std::ios::binary | std::ios::app) << "@@@\r\n";
        const Options lines = Options::Load(folder);
        EXPECT_EQ(lines.unreadable_lines, 1) << "only the damaged line is counted";
        EXPECT_EQ(lines.values.usb_microphone[0], c.expected);
        EXPECT_EQ(lines.values.gamepad_whammy_calibration, c.expected);
        EXPECT_EQ(FormatOptionsText(lines), saved) << "the file read line by line writes the same file again";
    }
}

}  // namespace
}  // namespace launcher
