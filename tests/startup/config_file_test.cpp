#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "src/startup.h"
#include "startup_fixture.h"

namespace {

namespace fs = std::filesystem;
using stagefire::EnsureConfigFile;
using stagefire::kConfigFileTemplate;
using stagefire::test::ReadFile;
using stagefire::test::WriteFile;

// The template with one whole line replaced; an empty replacement removes the line.
std::string ReplaceLine(std::string_view line, std::string_view replacement) {
    std::string text(kConfigFileTemplate);
    const std::string whole = std::string(line) + "\n";
    const std::size_t at = text.find(whole);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) return text;
    text.replace(at, whole.size(), replacement.empty() ? std::string() : std::string(replacement) + "\n");
    return text;
}

const std::string kDxbcBlock =
    "# Translate the shaders' control flow with if blocks instead of a switch. In TidecrownRecomp the\n"
    "# switch (the SDK's default) made the pixel shader body re-execute under GPU load and lit objects\n"
    "# turned into flat saturated colors. true = the SDK default.\n"
    "dxbc_switch = false\n";
const std::string kAudioCallbackBlock =
    "# Call the game's audio callback at least 3 ms apart (the console calls it every 5.3 ms), not in the\n"
    "# bursts of two the host device frees frames in. FMOD's mixer polls how far its two-block ring has\n"
    "# been read and missed most blocks: from the title screen on, the music played as noise. 0 = the SDK\n"
    "# default (no spacing).\n"
    "audio_callback_min_interval_us = 3000\n";
const std::string kHeaderBlock =
    "# StagefireRecomp.exe runtime configuration, loaded at startup. The game recreates this file with these\n"
    "# defaults if it is missing, and adds the settings an existing file lacks. Stagefire Launcher saves its "
    "choices to\n"
    "# stagefire_options.toml, which is loaded after this file; command line options (--name=value) win over "
    "both.\n"
    "log_level = \"info\"\n";

// Every key of the template with other values, other comments and in reverse order.
std::string EditedFile() {
    std::string reversed;
    std::string_view rest = kConfigFileTemplate;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (line.starts_with("#")) continue;
        const std::string key(line.substr(0, line.find(' ')));
        reversed = "# mine\n" + key + " = \"changed\"\n" + reversed;
    }
    return reversed;
}

class ConfigFileTest : public stagefire::test::ExecutableFolderTest {
protected:
    fs::path file() const { return folder() / "stagefire.toml"; }
};

TEST_F(ConfigFileTest, MissingFileGetsTheTemplateThatTomlReadsBack) {
    ASSERT_TRUE(EnsureConfigFile(file()));
    EXPECT_EQ(ReadFile(file()), std::string(kConfigFileTemplate));
    EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
    const toml::table table = toml::parse_file(file().string());
    EXPECT_EQ(table.size(), 55u);
}

TEST_F(ConfigFileTest, CompletionTable) {
    struct Case {
        const char* name;
        std::string before;
        std::optional<std::string> appended;  // none: the file stays as it was, time included
    };
    std::string two_missing = ReplaceLine("dxbc_switch = false", "");
    two_missing = two_missing.replace(two_missing.find("audio_callback_min_interval_us = 3000\n"),
                                      std::string_view("audio_callback_min_interval_us = 3000\n").size(), "");
    two_missing.pop_back();  // no final line feed

    const Case cases[] = {
        {"every key, edited", EditedFile(), std::nullopt},
        {"the template itself", std::string(kConfigFileTemplate), std::nullopt},
        {"two keys missing, no final LF", two_missing, kDxbcBlock + kAudioCallbackBlock},
        {"key only in a comment", ReplaceLine("dxbc_switch = false", "# dxbc_switch = false"), kDxbcBlock},
        {"indented, no blanks around =", ReplaceLine("gamepad_subtype = 6", "\t gamepad_subtype=6"), std::nullopt},
        {"longer key of the same start", ReplaceLine("stagefire_fx_color = true", "stagefire_fx_color_extra = 1"),
         "stagefire_fx_color = true\n"},
        {"other letter case", ReplaceLine("log_level = \"info\"", "Log_Level = \"info\""), kHeaderBlock},
        {"second key of a shared block", ReplaceLine("keybind_b = \"F\"", ""), "keybind_b = \"F\"\n"},
        {"empty file", "", std::string(kConfigFileTemplate)},
    };
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file(), c.before);
        fs::last_write_time(file(), old_time);

        ASSERT_TRUE(EnsureConfigFile(file()));
        const std::optional<std::string> after = ReadFile(file());
        ASSERT_TRUE(after.has_value());
        if (!c.appended) {
            EXPECT_EQ(*after, c.before);
            EXPECT_EQ(fs::last_write_time(file()), old_time);
        } else {
            const std::string separator = !c.before.empty() && c.before.back() != '\n' ? "\n" : "";
            EXPECT_EQ(*after, c.before + separator + *c.appended);
        }
        EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
    }
}

TEST_F(ConfigFileTest, LinkedFileIsCompletedInPlaceAndStaysALinkWithItsMode) {
    // A dotfiles set-up: the program folder's file is a link to the player's own copy elsewhere.
    const fs::path dotfiles = folder() / "dotfiles";
    fs::create_directories(dotfiles);
    const fs::path target = dotfiles / "stagefire.toml";
    const std::string before = ReplaceLine("dxbc_switch = false", "");
    WriteFile(target, before);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(target, file());

    ASSERT_TRUE(EnsureConfigFile(file()));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), target);
    EXPECT_EQ(ReadFile(target), before + kDxbcBlock);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
    EXPECT_FALSE(fs::exists(dotfiles / "stagefire.toml.tmp"));
}

TEST_F(ConfigFileTest, CommentedKeyGetsItsWholeBlockAndTheFileStaysValidToml) {
    WriteFile(file(), ReplaceLine("gamepad_subtype = 6", "# gamepad_subtype = 6"));
    ASSERT_TRUE(EnsureConfigFile(file()));
    const std::string after = ReadFile(file()).value();
    const std::size_t block = after.rfind("# Report a controller");
    ASSERT_NE(block, std::string::npos);
    EXPECT_GT(block, after.find("stagefire_fx_vignette = true"));
    EXPECT_TRUE(after.ends_with("# 8 = drum kit, 0 = the SDK default (a gamepad).\ngamepad_subtype = 6\n"));
    EXPECT_EQ(toml::parse(after).size(), 55u);
}

TEST_F(ConfigFileTest, FileThatCannotBeReadIsLeftAloneWithAWarning) {
    fs::create_directory(file());
    ASSERT_TRUE(EnsureConfigFile(file()));
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_TRUE(fs::is_empty(file()));
    EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
    EXPECT_TRUE(log_.Contains(spdlog::level::warn,
                              "[startup] " + file().string() + ": cannot be read (Is a directory); not completed"));
}

TEST_F(ConfigFileTest, PathThatCannotBeCheckedFailsWithoutWriting) {
    fs::create_symlink(file(), file());  // a link to itself: neither present nor absent
    EXPECT_FALSE(EnsureConfigFile(file()));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
    const std::vector<std::string> errors = log_.Texts(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("[startup] cannot check " + file().string() + ": ")) << errors[0];
}

}  // namespace
