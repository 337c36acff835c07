/*
 * Runs EnsureConfigFile on a stagefire.toml prepared in the fixture's folder and compares what is
 * left on disk with what was there. A missing file becomes the template; an existing one gains the
 * template's missing keys, with their comment blocks, and loses nothing. Keys go to the end of the
 * file, or before the first table if it has one, since TOML would otherwise count them as that
 * table's. Links and permissions have to survive. A file that cannot be read, parsed or written
 * stays as it is with a warning, and the call still answers true so that startup goes on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // Starts from the untouched template on each call, so two calls cannot be stacked; tests that
    // need a second change edit the returned string.
    std::string text(kConfigFileTemplate);
    const std::string whole = std::string(line) + "\n";
    const std::size_t at = text.find(whole);
    // A function that returns a value cannot use ASSERT, so a line the template no longer has is
    // reported here and the text goes back unchanged.
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) return text;
    text.replace(at, whole.size(), replacement.empty() ? std::string() : std::string(replacement) + "\n");
    return text;
}

// The blocks are spelled out instead of cut from the template: a completed key has to bring its
// comment along word for word, and rewording the template means changing these too.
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
// No blank line parts the file's heading from log_level, so the heading counts as that key's
// comment and comes back with it.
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
    // Walks the template line by line. It has to end in a line feed: without one, end would be
    // npos, end + 1 would be 0 and the loop would not advance.
    std::string_view rest = kConfigFileTemplate;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (line.starts_with("#")) continue;
        const std::string key(line.substr(0, line.find(' ')));
        // Putting each entry in front turns the order round. Numbers and booleans become strings
        // as well, so a file passes as complete by its key names, whatever their values.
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
    // The name of the temporary file, which must not be left behind once the call is done.
    EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
    const toml::table table = toml::parse_file(file().string());
    // The number of top-level settings in the template; a new setting changes it here and in the
    // commented-key test below.
    EXPECT_EQ(table.size(), 55u);
}

TEST_F(ConfigFileTest, CompletionTable) {
    struct Case {
        const char* name;
        std::string before;
        std::optional<std::string> appended;  // none: the file stays as it was, time included
    };
    std::string two_missing = ReplaceLine("dxbc_switch = false", "");
    // A second removal from the same string, since ReplaceLine would begin again with the full
    // template.
    two_missing = two_missing.replace(two_missing.find("audio_callback_min_interval_us = 3000\n"),
                                      std::string_view("audio_callback_min_interval_us = 3000\n").size(), "");
    two_missing.pop_back();  // no final line feed

    // Missing blocks are added in the template's order, dxbc_switch before the audio key. A key
    // counts by its exact name: a comment, a longer name or other capitals do not define it. A key
    // that shares its comment with the one before it is added as a bare line, since the comment is
    // still in the file.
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
    // Two days back, so that even a rewrite with identical bytes shows in the file's time, however
    // coarse the file system's clock.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file(), c.before);
        // After the write, which sets the time itself.
        fs::last_write_time(file(), old_time);

        ASSERT_TRUE(EnsureConfigFile(file()));
        const std::optional<std::string> after = ReadFile(file());
        ASSERT_TRUE(after.has_value());
        if (!c.appended) {
            EXPECT_EQ(*after, c.before);
            EXPECT_EQ(fs::last_write_time(file()), old_time);
        } else {
            // A last line without a line feed gets one first, or the first added line would run on
            // from it.
            const std::string separator = !c.before.empty() && c.before.back() != '\n' ? "\n" : "";
            EXPECT_EQ(*after, c.before + separator + *c.appended);
        }
        EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
    }
}

// The template's key names, in file order.
std::vector<std::string> TemplateKeys() {
    std::vector<std::string> keys;
    for (const auto& [key, node] : toml::parse(kConfigFileTemplate)) keys.emplace_back(key.str());
    return keys;
}

// Expects text with bare line feeds; one that already has CR LF would end up with two carriage
// returns.
std::string WithCrLf(std::string_view text) {
    std::string converted;
    for (const char c : text) {
        if (c == '\n') converted.push_back('\r');
        converted.push_back(c);
    }
    return converted;
}

// Turns the parser's exception into an empty result, so that the table test can report one broken
// case and carry on with the rest.
std::optional<toml::table> ParseOrNothing(const std::string& text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// Whether `after` is `before` with one run of bytes added somewhere: nothing of the file was lost or
// moved.
bool IsBeforeWithOneInsertion(const std::string& before, const std::string& after) {
    // Also keeps the subtraction below from wrapping and the loop from reading past the end of the
    // shorter text.
    if (after.size() < before.size()) return false;
    std::size_t prefix = 0;
    while (prefix < before.size() && before[prefix] == after[prefix]) ++prefix;
    const std::size_t added = after.size() - before.size();
    // Skips the common start and the added bytes, then wants the remainders equal. For "ac" and
    // "abc" the common start is 1 and 1 byte was added, which leaves "c" and "c". A second
    // insertion or a changed byte further on makes them differ.
    return after.compare(prefix + added, std::string::npos, before, prefix) == 0;
}

TEST_F(ConfigFileTest, CompletionUnderstandsTheTomlTheFileHolds) {
    struct Case {
        const char* name;
        std::string before;
        bool completed;  // false: left byte for byte (nothing lacking, or not TOML)
    };
    const std::string lacks_dxbc = ReplaceLine("dxbc_switch = false", "");
    // Lacks the first key and one further down. The template is built twice because the position
    // has to be searched in the same text the 20 characters of "dxbc_switch = false" and its line
    // feed are cut from.
    const std::string lacks_two = ReplaceLine("log_level = \"info\"", "").replace(
        ReplaceLine("log_level = \"info\"", "").find("dxbc_switch = false\n"), 20, "");
    // Ends inside an array of tables: keys added after it would become members of its last entry.
    const std::string trailing_table = "[launcher]\nnote = \"kept\"\n[[launcher.runs]]\nid = 1\n";
    // Quoted and dotted spellings define a key, while one inside a table does not. The array and
    // string cases hold lines that start with [ or # without being a header or comment, so a
    // search for the first table by line starts alone would put the keys in the middle of a value.
    // In the last two cases the file is not valid TOML and has to stay untouched, even where a key
    // is lacking.
    const Case cases[] = {
        {"quoted key", ReplaceLine("keybind_a = \"D\"", "\"keybind_a\" = \"E\"") , false},
        {"quoted key, another missing", ReplaceLine("keybind_a = \"D\"", "'keybind_a' = \"E\"").replace(
             ReplaceLine("keybind_a = \"D\"", "'keybind_a' = \"E\"").find("dxbc_switch = false\n"), 20, ""), true},
        {"dotted key", ReplaceLine("gamepad_subtype = 6", "gamepad_subtype.kind = 6") + "x.y = 1\n", false},
        {"dotted key, another missing", ReplaceLine("keybind_b = \"F\"", "keybind_b . value = \"G\"").replace(
             ReplaceLine("keybind_b = \"F\"", "keybind_b . value = \"G\"").find("dxbc_switch = false\n"), 20, ""), true},
        {"bare key missing", lacks_dxbc, true},
        {"key only inside a table", lacks_dxbc + "[section]\ndxbc_switch = true\n", true},
        {"trailing table", lacks_two + trailing_table, true},
        {"table header first", "[launcher]\nnote = \"kept\"\n", true},
        {"table with its comment", lacks_dxbc + "# the launcher's\n[launcher]\nnote = 1\n", true},
        {"array lines that begin with [", "matrix = [\n[1, 2],\n[3, 4],\n]\n" + lacks_dxbc + "[t]\n", true},
        {"a string ending in a line like a comment", lacks_dxbc + "s = \"\"\"\nline\n# not one\"\"\"\n[t]\na = 1\n", true},
        {"a string whose lines look like a table", "s = \"\"\"\n[fake]\n# x\n\"\"\"\n" + lacks_dxbc + "[real]\nx = 1\n", true},
        {"byte-order mark", "\xEF\xBB\xBF" + lacks_dxbc, true},
        {"byte-order mark, table first", "\xEF\xBB\xBF[t]\na = 1\n", true},
        {"CR LF", WithCrLf(lacks_two + trailing_table), true},
        {"CR LF, no final line end", WithCrLf(lacks_dxbc).substr(0, WithCrLf(lacks_dxbc).size() - 2), true},
        {"not TOML: a key twice", std::string(kConfigFileTemplate) + "log_level = \"debug\"\n", false},
        {"not TOML: a stray line", lacks_dxbc + "this is not a setting\n", false},
    };
    const std::vector<std::string> keys = TemplateKeys();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const stagefire::test::CoreLog log;
        WriteFile(file(), c.before);
        ASSERT_TRUE(EnsureConfigFile(file()));
        const std::string after = ReadFile(file()).value();
        EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
        if (!c.completed) {
            EXPECT_EQ(after, c.before);
            continue;
        }
        EXPECT_NE(after, c.before);
        // Added keys have to stand together in one place, even when the missing ones come from
        // different parts of the template.
        EXPECT_TRUE(IsBeforeWithOneInsertion(c.before, after));
        // Read back: no key twice (the parser refuses that), every original key and value as it was, and
        // each template key defined at the top level.
        const std::optional<toml::table> original = ParseOrNothing(c.before);
        const std::optional<toml::table> completed = ParseOrNothing(after);
        // A failure here means the case's own input is wrong, so the test ends; a broken result
        // below fails its case and lets the others run.
        ASSERT_TRUE(original.has_value());
        if (!completed) {
            ADD_FAILURE() << "no longer TOML:\n" << after;
            continue;
        }
        for (const auto& [key, node] : *original) {
            const toml::node* now = completed->get(key);
            // A null pointer means the key was lost. The views compare the nodes' contents, where
            // comparing the pointers would tell nothing about two separate tables.
            EXPECT_TRUE(now && toml::node_view<const toml::node>(now) == toml::node_view<const toml::node>(&node))
                << key.str();
        }
        // Looks at the top level only, so a key that slipped into a table counts as missing.
        for (const std::string& key : keys) EXPECT_TRUE(completed->contains(key)) << key;
        // The file's own line ends.
        const bool crlf = c.before.find("\r\n") != std::string::npos;
        for (std::size_t at = after.find('\n'); at != std::string::npos; at = after.find('\n', at + 1)) {
            // Both directions are checked: added lines may neither bring bare line feeds into a CR
            // LF file nor carriage returns into the others. The test for at > 0 keeps a leading
            // line feed from reading before the text.
            EXPECT_EQ(at > 0 && after[at - 1] == '\r', crlf) << "line end at " << at;
        }
        if (c.before.starts_with("\xEF\xBB\xBF")) {
            // The mark is valid only as the first bytes, so keys that go before a leading table
            // still have to go after the mark.
            EXPECT_TRUE(after.starts_with("\xEF\xBB\xBF"));
        }
    }
}

TEST_F(ConfigFileTest, FileThatIsNotTomlIsLeftAloneAndTheLogSaysSo) {
    // Lacks one key and has keybind_a twice, which TOML forbids: the lacking key alone would have
    // caused a completion.
    const std::string before = ReplaceLine("dxbc_switch = false", "") + "keybind_a = \"again\"\n";
    WriteFile(file(), before);
    ASSERT_TRUE(EnsureConfigFile(file()));
    EXPECT_EQ(ReadFile(file()), before);
    const std::vector<std::string> warnings = log_.Texts(spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    // Compares only the start of the message; the reason that follows is left open.
    EXPECT_TRUE(warnings[0].starts_with("[startup] " + file().string() + ": not completed, left as it is: ")) << warnings[0];
}

TEST_F(ConfigFileTest, LinkedFileIsCompletedInPlaceAndStaysALinkWithItsMode) {
    // A dotfiles set-up: the program folder's file is a link to the player's own copy elsewhere.
    const fs::path dotfiles = folder() / "dotfiles";
    fs::create_directories(dotfiles);
    const fs::path target = dotfiles / "stagefire.toml";
    const std::string before = ReplaceLine("dxbc_switch = false", "");
    WriteFile(target, before);
    // A mode that a newly created file would not usually have, so a replacement made without
    // copying it shows.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(target, file());

    ASSERT_TRUE(EnsureConfigFile(file()));
    // Renaming a finished file over the link's own path would leave a plain file here and the
    // player's copy without the new key.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), target);
    EXPECT_EQ(ReadFile(target), before + kDxbcBlock);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
    // The temporary file could have been made beside the link or beside its target, so both
    // folders are checked.
    EXPECT_FALSE(fs::exists(dotfiles / "stagefire.toml.tmp"));
}

TEST_F(ConfigFileTest, LinkedFileWithATableIsRewrittenThroughTheLink) {
    const fs::path dotfiles = folder() / "dotfiles";
    fs::create_directories(dotfiles);
    const fs::path target = dotfiles / "stagefire.toml";
    // The table rules out plain appending, so the text has to be written anew and still arrive at
    // the target.
    WriteFile(target, ReplaceLine("dxbc_switch = false", "") + "[launcher]\nnote = 1\n");
    fs::create_symlink(target, file());

    ASSERT_TRUE(EnsureConfigFile(file()));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), target);
    const toml::table completed = toml::parse_file(target.string());
    EXPECT_EQ(completed["dxbc_switch"].value<bool>(), false);
    // Top level only: a key written after the header would have parsed just as well, but as the
    // launcher's.
    EXPECT_FALSE(completed["launcher"]["dxbc_switch"]);
    EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
    EXPECT_FALSE(fs::exists(dotfiles / "stagefire.toml.tmp"));
}

// The player's mode is the player's: a private file stays private when its keys go before a table, and
// a file its owner may not write is left exactly as it is, with one line that says so.
TEST_F(ConfigFileTest, ModeOfTheFileIsKeptAndAReadOnlyFileIsNotCompleted) {
    struct Case {
        const char* name;
        fs::perms mode;
        const char* tail;  // after the keys; a table there makes the keys go before it, in a file written anew
        bool completed;
    };
    constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
    constexpr fs::perms kReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    constexpr fs::perms kGroupWrites = kPrivate | fs::perms::group_read | fs::perms::group_write;
    constexpr const char* kTable = "[launcher]\nnote = 1\n";
    // The modes differ from what a new file usually gets, in both directions: one closes it to
    // others, one lets the group write. The last case shows that the owner's write bit decides,
    // even when the group may write.
    const Case cases[] = {
        {"private, trailing table", kPrivate, kTable, true},
        {"group may write, trailing table", kGroupWrites, kTable, true},
        {"private, keys appended", kPrivate, "", true},
        {"read-only, trailing table", kReadOnly, kTable, false},
        {"read-only, keys appended", kReadOnly, "", false},
        {"read-only for its owner only", fs::perms::owner_read | fs::perms::group_write, kTable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A log for each case, so that the count below holds this case's warnings and no earlier
        // ones.
        const stagefire::test::CoreLog log;
        // The previous case may have left a read-only file, which could not be opened for writing.
        fs::remove(file());
        const std::string before = ReplaceLine("dxbc_switch = false", "") + c.tail;
        WriteFile(file(), before);
        // Set after writing, since some of these modes forbid it.
        fs::permissions(file(), c.mode);

        ASSERT_TRUE(EnsureConfigFile(file()));
        EXPECT_EQ(fs::status(file()).permissions(), c.mode);
        EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
        const std::string after = ReadFile(file()).value();
        const std::vector<std::string> warnings = log.Texts(spdlog::level::warn);
        if (c.completed) {
            // The streamed part runs only when the expectation fails, so front() is not called on
            // an empty list.
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            EXPECT_EQ(toml::parse(after)["dxbc_switch"].value<bool>(), false);
            continue;
        }
        EXPECT_EQ(after, before);
        ASSERT_EQ(warnings.size(), 1u);
        // The whole line is compared, and it has to be the only warning: the file's mode is named
        // as the reason, not its contents.
        EXPECT_EQ(warnings[0], "[startup] " + file().string() +
                                   " is read-only: the settings it lacks are not added, their defaults apply");
    }
}

TEST_F(ConfigFileTest, CommentedKeyGetsItsWholeBlockAndTheFileStaysValidToml) {
    WriteFile(file(), ReplaceLine("gamepad_subtype = 6", "# gamepad_subtype = 6"));
    ASSERT_TRUE(EnsureConfigFile(file()));
    const std::string after = ReadFile(file()).value();
    // Searched from the end, because the block's comment also still stands at its old place above
    // the commented-out key.
    const std::size_t block = after.rfind("# Report a controller");
    ASSERT_NE(block, std::string::npos);
    // The block went behind the settings already there and not back to its old place.
    EXPECT_GT(block, after.find("stagefire_fx_vignette = true"));
    EXPECT_TRUE(after.ends_with("# 8 = drum kit, 0 = the SDK default (a gamepad).\ngamepad_subtype = 6\n"));
    EXPECT_EQ(toml::parse(after).size(), 55u);
}

TEST_F(ConfigFileTest, FileThatCannotBeReadIsLeftAloneWithAWarning) {
    // A folder under the file's name exists but has no text to read, and it must neither be
    // replaced nor count as missing.
    fs::create_directory(file());
    ASSERT_TRUE(EnsureConfigFile(file()));
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_TRUE(fs::is_empty(file()));
    EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
    EXPECT_TRUE(log_.Contains(spdlog::level::warn,
                              "[startup] " + file().string() + ": cannot be read (a folder); not completed"));
}

// A link to itself is there, not missing, and no file to read: it gets the warning a FIFO gets, stays,
// and the start goes on.
TEST_F(ConfigFileTest, LoopOfLinksIsLeftAloneWithAWarningAsAnyFileThatCannotBeRead) {
    // Following this link never ends, so opening it fails with an error other than "no such file";
    // treating that failure as a missing file would put the template in the link's place.
    fs::create_symlink(file(), file());
    EXPECT_TRUE(EnsureConfigFile(file()));
    // Looks at the link itself; a check that follows links would fail on the loop.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), file());
    EXPECT_FALSE(fs::exists(folder() / "stagefire.toml.tmp"));
    // The loop is reported as a warning and nothing more severe.
    EXPECT_TRUE(log_.Texts(spdlog::level::err).empty());
    EXPECT_TRUE(log_.Contains(spdlog::level::warn, "[startup] " + file().string() +
                                                       ": cannot be read (unreadable (Too many levels of symbolic "
                                                       "links)); not completed"));
}

}  // namespace
