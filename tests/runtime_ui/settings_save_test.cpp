// "Save" of the settings dialog: an edited key's value replaces only its own line of a commented file,
// a key the file lacks is appended, and the replacement leaves no "<name>.tmp" behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/cvar.h"
#include "runtime/ui/config_file_edit.h"
#include "runtime/ui/settings_dialog.h"

namespace {

namespace fs = std::filesystem;
using rex::ui::SetConfigLine;

constexpr std::string_view kCommentedFile =
    "# Stagefire configuration\n"
    "\n"
    "# Start in full screen\n"
    "fullscreen = false\n"
    "# window_width = 1920\n"
    "  window_width = 1280   # the window's width\n"
    "window_widthish = 5\n"
    "resolution = \"\"\n";

struct LineCase {
    const char* label;
    std::string_view text;
    std::string_view key;
    std::string_view value;
    std::string_view expected;
};

const LineCase kLineCases[] = {
    {"the key's line changes, its comment and indentation kept apart", kCommentedFile, "window_width", "1600",
     "# Stagefire configuration\n\n# Start in full screen\nfullscreen = false\n# window_width = 1920\n"
     "  window_width = 1600\nwindow_widthish = 5\nresolution = \"\"\n"},
    {"a missing key is appended", "fullscreen = false\n", "monitor", "2", "fullscreen = false\nmonitor = 2\n"},
    {"appended after a last line without newline", "fullscreen = false", "monitor", "2",
     "fullscreen = false\nmonitor = 2\n"},
    {"an empty file", "", "monitor", "2", "monitor = 2\n"},
    {"a key that only prefixes another is not matched", "window_widthish = 5\n", "window_width", "7",
     "window_widthish = 5\nwindow_width = 7\n"},
    {"a quoted key", "\"fullscreen\" = false\n", "fullscreen", "true", "fullscreen = true\n"},
    {"CRLF lines keep their ends", "a = 1\r\nfullscreen = false\r\n", "fullscreen", "true",
     "a = 1\r\nfullscreen = true\r\n"},
    {"only the first of two lines changes", "fullscreen = false\nfullscreen = false\n", "fullscreen", "true",
     "fullscreen = true\nfullscreen = false\n"},
};

TEST(SettingsSave, SetConfigLineChangesOnlyTheKeysLine) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(SetConfigLine(c.text, c.key, c.value), c.expected);
    }
}

TEST(SettingsSave, TextValuesAreQuotedForToml) {
    EXPECT_EQ(rex::ui::TomlValueText(rex::cvar::FlagType::kString, "1920x1080"), "\"1920x1080\"");
    EXPECT_EQ(rex::ui::TomlValueText(rex::cvar::FlagType::kString, "a \"b\"\\"), "\"a \\\"b\\\"\\\\\"");
    EXPECT_EQ(rex::ui::TomlValueText(rex::cvar::FlagType::kInt32, "-3"), "-3");
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("ui_settings_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / "stagefire.toml";
        std::ofstream(file, std::ios::binary) << kCommentedFile;
    }
    void TearDown() override {
        rex::cvar::SetFlagByName("window_width", "1280");
        rex::cvar::SetFlagByName("resolution", "");
        rex::cvar::SetFlagByName("debug_hotkeys", "true");
        fs::remove_all(folder);
    }
    std::string Read() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path folder;
    fs::path file;
};

TEST_F(SettingsFile, SaveWritesTheEditedKeysThroughTheDialog) {
    rex::ui::SettingsDialog dialog(nullptr, file);
    ASSERT_TRUE(dialog.Apply("window_width", "1600"));
    ASSERT_TRUE(dialog.Apply("resolution", "1920x1080"));
    ASSERT_TRUE(dialog.Apply("debug_hotkeys", "false"));
    EXPECT_EQ(rex::cvar::GetFlagByName("window_width"), "1600");  // applied at once
    ASSERT_TRUE(dialog.Save());
    EXPECT_EQ(Read(),
              "# Stagefire configuration\n\n# Start in full screen\nfullscreen = false\n# window_width = 1920\n"
              "  window_width = 1600\nwindow_widthish = 5\nresolution = \"1920x1080\"\ndebug_hotkeys = false\n");
    EXPECT_FALSE(fs::exists(folder / "stagefire.toml.tmp"));
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path(), file);
}

TEST_F(SettingsFile, RejectedValueIsNotSaved) {
    rex::ui::SettingsDialog dialog(nullptr, file);
    EXPECT_FALSE(dialog.Apply("window_width", "wide"));
    EXPECT_FALSE(dialog.Apply("no_such_key", "1"));
    ASSERT_TRUE(dialog.Save());
    EXPECT_EQ(Read(), kCommentedFile);
}

TEST_F(SettingsFile, AFolderInPlaceOfTheFileFailsTheSave) {
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_FALSE(rex::ui::SaveConfigValues(file, {{"monitor", "2"}}));
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(SettingsFile, AMissingFileIsCreated) {
    fs::remove(file);
    ASSERT_TRUE(rex::ui::SaveConfigValues(file, {{"monitor", "2"}}));
    EXPECT_EQ(Read(), "monitor = 2\n");
}

}  // namespace
