// The Settings pages in the launcher program as a player with a pad uses them: a virtual Xbox pad of
// the control hook walks the Video page with the D-pad, A, B and Y, checked by the hook's dumps and
// the options file.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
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

// The Video page by key, from wherever the page tabs are.
void OpenVideoPage(LauncherRun& run) {
    for (int i = 0; i < 8; ++i) {
        const std::size_t from = run.Log().size();
        run.TapKey(XK_e);
        if (run.WaitForLog("page: Settings: Video", std::chrono::seconds(3), from)) return;
    }
    ADD_FAILURE() << "no Video page\n" << run.Log();
}

// The texts of the next frame that hold `part`.
std::size_t TextsHolding(LauncherRun& run, const std::string& part) {
    std::size_t count = 0;
    for (const std::string& line : LinesHolding(Dump(run), part)) count += line.find("\"text\"") != std::string::npos;
    return count;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A page's reset (R) changes the window mode back; each change asks for a save.
void ResetVideoPage(LauncherRun& run) {
    run.TapKey(XK_r);
    // The frame that took the key has drawn once the next dump comes.
    Dump(run);
}

TEST(SettingsProgram, AReadOnlyOptionsFileIsNeverWrittenAndThePlayerIsToldOnce) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    LauncherRun::Setup setup;
    setup.options_lines = {"fullscreen = false"};
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
    const std::filesystem::path file = run.folder() / "stagefire_options.toml";
    std::filesystem::permissions(file, std::filesystem::perms(0444));
    const std::string before = FileText(file);
    ASSERT_NE(before.find("fullscreen = false"), std::string::npos);

    OpenVideoPage(run);
    ASSERT_GT(TextsHolding(run, "saved automatically"), 0u);
    ResetVideoPage(run);
    EXPECT_TRUE(run.WaitForLog("is read-only; changes are not written", std::chrono::seconds(10))) << run.Log();
    std::string dump;
    EXPECT_TRUE(run.DumpUntil("is read-only", dump)) << "the page says the changes are not kept";
    EXPECT_TRUE(LinesHolding(dump, "saved automatically").empty()) << "and no longer that they are saved";
    ResetVideoPage(run);
    ResetVideoPage(run);
    EXPECT_EQ(run.Close(), 0);

    EXPECT_EQ(FileText(file), before) << "byte for byte as the player left it";
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0444));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    const std::string told = file.string() + " is read-only: changes will not be kept.";
    EXPECT_EQ(Occurrences(run.Stderr(), told), 1u) << "told once\n" << run.Stderr();
    EXPECT_EQ(run.CountInLog("error shown"), 0u) << "a read-only file is no error\n" << run.Log();
}

TEST(SettingsProgram, AFolderInPlaceOfTheOptionsFileIsNamedWithTheReason) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_TRUE(run.Start({}));
    ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
    const std::filesystem::path file = run.folder() / "stagefire_options.toml";
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "inside");

    OpenVideoPage(run);
    ResetVideoPage(run);
    const std::string box = "Could not save the options to " + file.string() + ". A folder is in its place.";
    ASSERT_TRUE(run.WaitForLog("error shown: " + box, std::chrono::seconds(10))) << run.Log();
    std::string dump;
    EXPECT_TRUE(run.DumpUntil("Changes are not being saved.", dump)) << "the page says why";
    EXPECT_FALSE(LinesHolding(dump, "A folder is in its place.").empty());
    EXPECT_TRUE(LinesHolding(dump, "saved automatically").empty());
    EXPECT_TRUE(std::filesystem::is_directory(file / "inside")) << "the folder stays as it is";
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

    // Once the folder is gone the next change is saved, and the page says so again.
    std::filesystem::remove_all(file);
    ResetVideoPage(run);
    EXPECT_TRUE(run.DumpUntil("saved automatically", dump)) << dump.substr(0, 400);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(run.Close(), 0);
    EXPECT_EQ(Occurrences(run.Stderr(), box), 1u) << run.Stderr();
}

// The words the frame shows, run together without blanks, so that a wrapped line reads whole.
std::string ShownWords(const std::string& dump) {
    std::string words;
    for (const std::string& line : LinesHolding(dump, "\"text\":\"")) {
        const std::size_t from = line.find("\"text\":\"") + 8;
        words += line.substr(from, line.find('"', from) - from);
    }
    std::erase(words, ' ');
    return words;
}

// A run whose options file `place` puts in its place, with the window's size and no release check from
// the game's file, which is read first: whatever the options file holds, the window is the same.
LauncherRun::Setup OptionsPlacedBy(std::function<void(const std::filesystem::path& file)> place) {
    LauncherRun::Setup setup;
    setup.place_options = [place = std::move(place)](const std::filesystem::path& file) {
        std::ofstream(file.parent_path() / "stagefire.toml", std::ios::binary)
            << "launcher_check_updates = false\r\nlauncher_ui_fullscreen = false\r\n"
               "launcher_ui_width = 1200\r\nlauncher_ui_height = 700\r\n";
        place(file);
    };
    return setup;
}

// What stands in the options file's place and is no file the launcher can read: the Play page says at
// start what it is, the Video page's footer says from the first frame that changes are not saved and
// why (never "saved automatically"), and what stood there stays as it was.
TEST(SettingsProgram, WhatStandsInPlaceOfTheOptionsFileIsNamedFromTheStart) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& file)> place;
        const char* reason;
        bool banner;  // told at start: nothing could be read
    };
    const Case cases[] = {
        {"a FIFO", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
         "A FIFO is in its place.", true},
        {"a link to /dev/zero", [](const std::filesystem::path& file) { std::filesystem::create_symlink("/dev/zero", file); },
         "A device is in its place.", true},
        {"a 50 MB file",
         [](const std::filesystem::path& file) {
             std::ofstream(file, std::ios::binary) << "fullscreen = false\r\n";
             std::filesystem::resize_file(file, 50'000'000);
         },
         "It is larger than a settings file can be.", true},
        {"a folder", [](const std::filesystem::path& file) { std::filesystem::create_directories(file / "inside"); },
         "A folder is in its place.", true},
        {"a dangling link", [](const std::filesystem::path& file) { std::filesystem::create_symlink("gone/options.toml", file); },
         "It is a link to something that is not there.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        ASSERT_TRUE(run.Start(OptionsPlacedBy(c.place)));
        ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
        const std::filesystem::path file = run.folder() / "stagefire_options.toml";
        const std::filesystem::file_status before = std::filesystem::symlink_status(file);
        std::string banner = std::string("stagefire_options.toml could not be read: ") + c.reason +
                             " Its settings show their defaults, and changes will not be kept.";
        std::erase(banner, ' ');
        std::string dump = Dump(run);
        EXPECT_EQ(ShownWords(dump).find(banner) != std::string::npos, c.banner) << ShownWords(dump);

        OpenVideoPage(run);
        if (!c.banner) ResetVideoPage(run);  // nothing stood in the way of a write before one was tried
        std::string footer = std::string("Changes are not being saved. ") + c.reason;
        std::erase(footer, ' ');
        for (int i = 0; i < 50 && ShownWords(dump).find(footer) == std::string::npos; ++i) dump = Dump(run);
        EXPECT_NE(ShownWords(dump).find(footer), std::string::npos) << ShownWords(dump);
        EXPECT_TRUE(LinesHolding(dump, "saved automatically").empty());
        ResetVideoPage(run);
        dump = Dump(run);
        EXPECT_NE(ShownWords(dump).find(footer), std::string::npos) << "after a change too";
        EXPECT_TRUE(LinesHolding(dump, "saved automatically").empty());
        EXPECT_EQ(run.Close(), 0);
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), before.type()) << "what stood there stays";
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file.string() + ".tmp")));
    }
}

// What is damage in the options file: lines that hold no setting though each has an "=", values that
// their keys cannot hold, and a file that no TOML reader (the game's) parses though every line looks
// whole. The file as found is kept aside, the count is logged, the Play page says so, the footer keeps
// saying that changes are saved, and the first change writes a clean file beside the copy.
TEST(SettingsProgram, ADamagedOptionsFileIsKeptAsideCountedAndTold) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string bytes;    // the options file as found
        const char* counted;  // as the log counts it
        std::string gone;     // what the clean file no longer holds (none when empty)
        std::string kept;     // a line the clean file holds: a default, or what read
    };
    const Case cases[] = {
        {"lines that hold no setting",
         "\x00\x01\xff\xfe this line is damaged [[[ =\r\n"s + "@@@ \xe2\x80\xa6=\xe2\x80\xa6\r\n" +
             "devuvo_z_avezirod_antialiasing = \"fxaa\r\nfullscreen = false\r\n",
         "3 lines", "this line is damaged", "devuvo_z_avezirod_antialiasing = \"smaa\""},
        {"values their keys cannot hold",
         "launcher_window_width = \"wide\"\r\nfullscreen = 7\r\nstagefire_frame_rate = -5\r\n", "3 lines", "\"wide\"",
         "stagefire_frame_rate = 60"},
        {"bare CR line ends after a byte-order mark",
         "\xEF\xBB\xBF# Stagefire Launcher options\rfullscreen = false\rstagefire_frame_rate = 30\r", "1 line",
         "stagefire_frame_rate = 30", "stagefire_frame_rate = 60"},
        {"cut off in its last line end", "fullscreen = false\r\ndevuvo_z_avezirod_antialiasing = \"fxaa\"\r", "1 line",
         "", "devuvo_z_avezirod_antialiasing = \"fxaa\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        ASSERT_TRUE(run.Start(OptionsPlacedBy([&](const std::filesystem::path& file) {
            std::ofstream(file, std::ios::binary) << c.bytes;
        })));
        const std::filesystem::path file = run.folder() / "stagefire_options.toml";
        ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
        EXPECT_NE(run.Log().find("options: "s + c.counted +
                                 " of stagefire_options.toml could not be read and took their defaults; "
                                 "the file as found is kept as stagefire_options.toml.bad"),
                  std::string::npos)
            << run.Log();
        EXPECT_EQ(FileText(run.folder() / "stagefire_options.toml.bad"), c.bytes);
        std::string dump;
        std::string banner = "Some settings could not be read and were reset. The file as found is kept as "
                             "stagefire_options.toml.bad.";
        std::erase(banner, ' ');
        for (int i = 0; i < 50 && ShownWords(dump).find(banner) == std::string::npos; ++i) dump = Dump(run);
        EXPECT_NE(ShownWords(dump).find(banner), std::string::npos) << "the Play page says so\n" << ShownWords(dump);

        OpenVideoPage(run);
        EXPECT_TRUE(run.DumpUntil("saved automatically", dump)) << "nothing stands in the way of a save";
        EXPECT_TRUE(LinesHolding(dump, "not being saved").empty());
        ResetVideoPage(run);
        EXPECT_TRUE(OptionsSay(run, "fullscreen = true")) << "the change is saved";
        EXPECT_EQ(run.Close(), 0);
        EXPECT_EQ(FileText(run.folder() / "stagefire_options.toml.bad"), c.bytes) << "the copy outlives the save";
        const std::string clean = FileText(file);
        if (!c.gone.empty()) {
            EXPECT_EQ(clean.find(c.gone), std::string::npos) << clean;
        }
        EXPECT_NE(clean.find(c.kept + "\r\n"), std::string::npos) << clean;
        EXPECT_TRUE(clean.ends_with("\r\n"));
    }
}

}  // namespace
