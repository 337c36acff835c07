// "Save" of the settings dialog: an edited key's value replaces only its own lines of a commented file,
// a key the file lacks goes where it stays top-level, whatever TOML form the file takes, what is not a
// file to read (a FIFO, a device, a huge file) or is read-only stays as it is, and the save leaves no
// "<name>.tmp" behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <toml++/toml.h>

#include "runtime/cvar.h"
#include "runtime/ui/config_file_edit.h"
#include "runtime/ui/settings_dialog.h"
#include "tests/support/promptly.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Writes a settings file, saves keys into it through SaveConfigValues or SettingsDialog, and
// compares the whole file with the text expected. The table tests call SaveConfigValues directly,
// one over file contents and one over what stands at the file's name, and check the reason given
// for a refusal. The SettingsFile tests start from kCommentedFile in a folder of their own; those
// that use the dialog apply values to the process's flags first and save them after.
fs::path FreshFolder() {
    std::string pattern = (stagefire::test::ProcessTempFolder() / "settings-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern itself becomes the new folder's path; a
    // failure gives an empty path.
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// Replaces what the file held. The stream is a temporary, so the text is flushed and the file
// closed before the next statement reads it.
void WriteText(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Tells a file that cannot be opened (nullopt) from an empty one (""), so a comparison with ""
// fails if the file is gone.
std::optional<std::string> ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks for the ending rather than one exact name, and only in the folder itself, not in folders
// below it.
bool HasTemporaryFile(const fs::path& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(".tmp")) return true;
    }
    return false;
}

// Sets traps for a search by text: window_width also stands in a comment, is indented where it is
// set, and begins the name window_widthish. Only the indented line may change when window_width is
// saved.
constexpr std::string_view kCommentedFile =
    "# Stagefire configuration\n"
    "\n"
    "# Start in full screen\n"
    "fullscreen = false\n"
    "# window_width = 1920\n"
    "  window_width = 1280   # the window's width\n"
    "window_widthish = 5\n"
    "resolution = \"\"\n";

// One save of a single key: text is the whole file before it, expected the whole file after it,
// byte for byte. value is already TOML text, so a string brings its own quotes, as "1280x720"
// does.
struct LineCase {
    const char* label;
    std::string_view text;
    std::string_view key;
    std::string_view value;
    std::optional<std::string_view> expected;  // none: the file is refused and left as it is
};

// A replaced key is written anew as "key = value": the line's indentation and line end stay, but
// quotes around the key and a comment behind the value go, so "  window_width = 1280   # the
// window's width" becomes "  window_width = 1600". A missing key goes in ahead of the first table,
// because after a header such as [launcher] it would belong to that table; comment lines directly
// above the header stay with it, below the new key.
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
    // A key twice is not TOML: the game's reader would lose every setting of such a file, and the save
    // cannot tell which of the two the player meant.
    {"a key twice is not TOML and is left alone", "fullscreen = false\nfullscreen = false\n", "fullscreen", "true",
     std::nullopt},
    // The cases of the start-up completion: the file's TOML, not its lines, says where a key is.
    {"a missing key goes before a trailing table", "fullscreen = false\n\n# the launcher's\n[launcher]\nnote = 1\n",
     "monitor", "2", "fullscreen = false\n\nmonitor = 2\n# the launcher's\n[launcher]\nnote = 1\n"},
    {"a key of the same name inside a table is not the key", "fullscreen = false\n[display]\nmonitor = 1\n",
     "monitor", "2", "fullscreen = false\nmonitor = 2\n[display]\nmonitor = 1\n"},
    {"the top-level key before a table changes, the table's stays", "monitor = 0\n[display]\nmonitor = 1\n",
     "monitor", "2", "monitor = 2\n[display]\nmonitor = 1\n"},
    {"a table first", "[display]\nmonitor = 1\n", "monitor", "2", "monitor = 2\n[display]\nmonitor = 1\n"},
    {"an array of tables", "a = 1\n[[runs]]\nmonitor = 1\n", "monitor", "2", "a = 1\nmonitor = 2\n[[runs]]\nmonitor = 1\n"},
    {"a single-quoted key", "'monitor' = 1\n[t]\nx = 1\n", "monitor", "2", "monitor = 2\n[t]\nx = 1\n"},
    {"a dotted key makes it a table", "monitor.index = 1\n", "monitor", "2", std::nullopt},
    {"a table of that name", "[monitor]\nindex = 1\n", "monitor", "2", std::nullopt},
    {"a value over several lines", "resolution = [\n  1920,\n  1080,\n]\nfullscreen = false\n", "resolution",
     "\"1280x720\"", "resolution = \"1280x720\"\nfullscreen = false\n"},
    {"a text whose lines look like keys and tables", "s = \"\"\"\nmonitor = 5\n[fake]\n\"\"\"\n[real]\nx = 1\n",
     "monitor", "2", "s = \"\"\"\nmonitor = 5\n[fake]\n\"\"\"\nmonitor = 2\n[real]\nx = 1\n"},
    {"a byte-order mark before the key", "\xEF\xBB\xBFmonitor = 1\n", "monitor", "2", "\xEF\xBB\xBFmonitor = 2\n"},
    {"CR LF before a table", "a = 1\r\n[t]\r\nx = 1\r\n", "monitor", "2", "a = 1\r\nmonitor = 2\r\n[t]\r\nx = 1\r\n"},
    {"a stray line is not TOML", "fullscreen = false\nthis is not a setting\n", "fullscreen", "true", std::nullopt},
};

TEST(SettingsSave, EachKeyChangesOnlyItsOwnLinesAndTheFileStaysToml) {
    const fs::path folder = FreshFolder();
    const fs::path file = folder / "stagefire.toml";
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.label);
        WriteText(file, c.text);
        std::string reason;
        const bool saved = rex::ui::SaveConfigValues(file, {{std::string(c.key), std::string(c.value)}}, &reason);
        EXPECT_FALSE(HasTemporaryFile(folder));
        if (!c.expected) {
            EXPECT_FALSE(saved);
            // A refusal must leave the bytes alone, not merely report failure.
            EXPECT_EQ(ReadText(file), c.text);
            EXPECT_NE(reason.find(file.string() + ": not saved, left as it is: "), std::string::npos) << reason;
            continue;
        }
        EXPECT_TRUE(saved) << reason;
        EXPECT_EQ(ReadText(file), *c.expected);
    }
}

// What stands at the file's name instead of a file the save can read is refused at once and stays as
// it is; a dangling link is written through, and a read-only file is not written at all.
TEST(SettingsSave, WhatIsNotAFileToEditIsLeftAsItIs) {
    enum class Kind { kFifo, kDevice, kLinkToDevice, kFolder, kHuge, kReadOnly, kLinkToReadOnly, kDanglingLink, kLoop };
    struct Case {
        const char* name;
        Kind kind;
        const char* said;  // part of the refusal; none: saved
    };
    constexpr Case kCases[] = {
        {"FIFO", Kind::kFifo, "cannot be read (a FIFO"},
        {"device", Kind::kDevice, "cannot be read (a device"},
        {"link to /dev/zero", Kind::kLinkToDevice, "cannot be read (a device"},
        {"folder", Kind::kFolder, "cannot be read (a folder"},
        {"20 GiB sparse file", Kind::kHuge, "cannot be read (larger than"},
        {"read-only", Kind::kReadOnly, "is read-only: left as it is"},
        {"link to a read-only file", Kind::kLinkToReadOnly, "is read-only: left as it is"},
        {"dangling link", Kind::kDanglingLink, nullptr},
        {"loop of links", Kind::kLoop, "cannot be read ("},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since a FIFO, a folder or a loop of links left at the name
        // could not simply be overwritten by the next.
        const fs::path folder = FreshFolder();
        const fs::path file = folder / "stagefire.toml";
        const fs::path elsewhere = folder / "elsewhere.toml";
        switch (c.kind) {
            case Kind::kFifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
            // Linux lets only a privileged process make a character device, so without that right
            // the test stops at this assertion.
            case Kind::kDevice: ASSERT_EQ(::mknod(file.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0); break;
            case Kind::kLinkToDevice: fs::create_symlink("/dev/zero", file); break;
            case Kind::kFolder: fs::create_directory(file); break;
            case Kind::kHuge:
                WriteText(file, "monitor = 1\n");
                // Growing the file only sets its length: 20 << 30 is 21,474,836,480 bytes, with a
                // hole after the first line instead of stored data. The shift is done in uintmax_t
                // because the result does not fit an int.
                fs::resize_file(file, std::uintmax_t{20} << 30);
                break;
            case Kind::kReadOnly:
                WriteText(file, "monitor = 1\n");
                fs::permissions(file, fs::perms(0444));
                break;
            case Kind::kLinkToReadOnly:
                WriteText(elsewhere, "monitor = 1\n");
                fs::permissions(elsewhere, fs::perms(0400));
                fs::create_symlink(elsewhere, file);
                break;
            case Kind::kDanglingLink: fs::create_symlink(elsewhere, file); break;
            // The link names itself, relative to its own folder, so following it never reaches a
            // file.
            case Kind::kLoop: fs::create_symlink("stagefire.toml", file); break;
        }
        // symlink_status looks at the name itself without following it. This shows later if a save
        // has put a regular file in place of a link, and it works for the loop, which cannot be
        // followed.
        const fs::file_type before = fs::symlink_status(file).type();
        // Asked only for the huge file, as file_size throws for names such as the loop of links.
        const std::uintmax_t size = c.kind == Kind::kHuge ? fs::file_size(file) : 0;

        bool saved = false;
        std::string reason;
        // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no
        // end, so a save that simply read the name would hang here.
        stagefire::test::Promptly([&] { saved = rex::ui::SaveConfigValues(file, {{"monitor", "2"}}, &reason); });
        EXPECT_FALSE(HasTemporaryFile(folder));
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        if (!c.said) {
            EXPECT_TRUE(saved) << reason;
            // The save has to create the link's target. The type check above has already shown
            // that the link itself is still a link.
            EXPECT_EQ(ReadText(elsewhere), "monitor = 2\n");
            continue;
        }
        EXPECT_FALSE(saved);
        EXPECT_NE(reason.find(file.string()), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.said), std::string::npos) << reason;
        // Comparing the length avoids reading 20 GiB back; a save that rewrote the file would have
        // changed it.
        if (c.kind == Kind::kHuge) {
            EXPECT_EQ(fs::file_size(file), size);
        }
        if (c.kind == Kind::kReadOnly) {
            EXPECT_EQ(ReadText(file), "monitor = 1\n");
            EXPECT_EQ(fs::status(file).permissions(), fs::perms(0444));
        }
        if (c.kind == Kind::kLinkToReadOnly) {
            EXPECT_EQ(ReadText(elsewhere), "monitor = 1\n");
        }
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
    // The flags belong to the process, not to the dialog, so values applied by one test would
    // carry over into the next unless they are put back here.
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

// Covers both ways a key reaches the file in one save: window_width and resolution are replaced
// where they stand, while debug_hotkeys, which the file lacks, is appended. Of the three values
// only the string resolution is written in quotes.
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
    // The file must be the folder's only entry, which also rules out a temporary file under
    // another name.
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path(), file);
}

// Apply refuses both a value that does not fit the key's type and a key that does not exist.
// Neither may count as an edit, so Save succeeds with nothing to write and the file stays the same
// to the byte.
TEST_F(SettingsFile, RejectedValueIsNotSaved) {
    rex::ui::SettingsDialog dialog(nullptr, file);
    EXPECT_FALSE(dialog.Apply("window_width", "wide"));
    EXPECT_FALSE(dialog.Apply("no_such_key", "1"));
    ASSERT_TRUE(dialog.Save());
    EXPECT_EQ(Read(), kCommentedFile);
}

// The reason is left out here, so the call also covers a refusal with nowhere to put its text.
TEST_F(SettingsFile, AFolderInPlaceOfTheFileFailsTheSave) {
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_FALSE(rex::ui::SaveConfigValues(file, {{"monitor", "2"}}));
    EXPECT_TRUE(fs::is_directory(file));
}

// A file that does not exist is no refusal, unlike one that cannot be read: the save treats it
// like an empty file and writes just the key.
TEST_F(SettingsFile, AMissingFileIsCreated) {
    fs::remove(file);
    ASSERT_TRUE(rex::ui::SaveConfigValues(file, {{"monitor", "2"}}));
    EXPECT_EQ(Read(), "monitor = 2\n");
}

}  // namespace
