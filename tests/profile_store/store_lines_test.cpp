// What the store writes reads back the same through its line reader, which takes over when another
// line of the file is damaged: each of the store's own lines reads on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "profile_store/game_record.h"
#include "profile_store/play_time.h"
#include "profile_store/profile.h"
#include "profile_store/store_lines.h"
#include "profile_store/store_text.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using launcher::test::WriteFile;

class StoreLines : public launcher::test::StoreTest {};

// Texts as a player or a device may give them: every one must survive a damaged neighbour.
const std::string kTexts[] = {
    "Ann",
    "say \"hi\" \\ then",
    "C:\\Games\\Stage \"fire\"\\",
    "a\\q \\u00e9 \\n",
    "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB8",
    "tab\there, line\nbreak, return\rhere",
    "\x01\x1F\x7F",
    "# not a comment = 'x'",
    "",
};

TEST_F(StoreLines, TheStoresOwnLinesReadBackWhenAnotherLineIsDamaged) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(TomlQuote(text));
        Profile profile;
        profile.name = text;
        profile.motto = text;
        profile.avatar = "owl";
        profile.color = 4;
        profile.created = 1700000000;
        profile.showcase = {"51A70C3E:1", text};
        const fs::path profile_folder = root() / "profiles" / "A";
        WriteFile(profile_folder / "profile.toml", ProfileFileText(profile) + "@@@ damaged\n");
        std::optional<DamagedFile> damage;
        const std::optional<Profile> read = ReadProfile(profile_folder, &damage);
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(damage.has_value()) << "the damaged line is still told of";
        EXPECT_EQ(read->name, text);
        EXPECT_EQ(read->motto, text);
        EXPECT_EQ(read->avatar, "owl");
        EXPECT_EQ(read->color, 4);
        EXPECT_EQ(read->created, 1700000000);
        EXPECT_EQ(read->showcase, profile.showcase);

        GameRecord record;
        record.name = text;
        record.icon = "<svg title=\"" + text + "\"/>";
        record.launcher = Utf8ToPath("/opt/Stage \"fire\"/" + text);
        record.version = text;
        record.seen = 5;
        const fs::path game_folder = root() / "games" / "51A70C3E";
        WriteFile(game_folder / "game.toml", GameFileText(record) + "\x01\xff[[[\n");
        const std::optional<GameRecord> game = ReadGame(game_folder);
        ASSERT_TRUE(game.has_value());
        EXPECT_EQ(game->name, text);
        EXPECT_EQ(game->icon, record.icon);
        EXPECT_EQ(game->launcher, record.launcher);
        EXPECT_EQ(game->version, text);
        EXPECT_EQ(game->seen, 5);
    }

    PlayTime time;
    time.seconds = 90;
    time.sessions = 2;
    time.days = {{"2024-01-05", 30}, {"2024-01-06", 60}};
    const fs::path play_time = root() / "profiles" / "A" / "games" / "51A70C3E.toml";
    WriteFile(play_time, PlayTimeText(time) + "[days\n");
    const PlayTime read = ReadPlayTime(play_time);
    EXPECT_EQ(read.seconds, 90);
    EXPECT_EQ(read.sessions, 2);
    EXPECT_EQ(read.days, time.days);
}

// Every ASCII byte the store may quote reads back through a line of its own, as through the whole file.
TEST(StoreLineValues, EveryAsciiByteReadsBackThroughItsLine) {
    for (int byte = 0x01; byte <= 0x7F; ++byte) {
        SCOPED_TRACE(byte);
        const std::string text(1, static_cast<char>(byte));
        const ReadableLines lines = ReadLinesThatRead("v = " + TomlQuote(text) + "\n", false);
        EXPECT_EQ(lines.unreadable, 0);
        const auto* value = lines.table["v"].as_string();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->get(), text);
    }
}

// The store's own rules on top of the line reader: with tables a bare "[name]" header (a comment may
// follow it) and quoted keys and lists; a name of more than one part or a table named as a setting
// holds nothing.
TEST(StoreLineValues, HeadersKeysAndListsInFilesWithTables) {
    struct Case {
        const char* what;
        std::string text;
        int unreadable;
        std::optional<std::int64_t> day;  // days."2024-01-05"
        std::size_t top_level;            // the keys outside every table
    };
    const Case cases[] = {
        {"a header and a quoted key", "seconds = 40\n[days]\n\"2024-01-05\" = 30\n", 0, 30, 1},
        {"a header with a comment", "[days] # per day\n\"2024-01-05\" = 30\n", 0, 30, 0},
        {"blanks inside the brackets", "[ days ]\n\"2024-01-05\" = 30\n", 0, 30, 0},
        {"a quoted header", "[\"days\"]\n\"2024-01-05\" = 30\n", 1, std::nullopt, 1},
        {"a dotted header", "[days.more]\n\"2024-01-05\" = 30\n", 1, std::nullopt, 1},
        {"a table named as a setting", "days = 4\n[days]\n\"2024-01-05\" = 30\n", 2, std::nullopt, 1},
        {"a list and a dotted key", "showcase = [\"a\", \"b\"]\na.b = 1\n", 1, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadableLines lines = ReadLinesThatRead(c.text, true);
        EXPECT_EQ(lines.unreadable, c.unreadable);
        const auto* day = lines.table["days"]["2024-01-05"].as_integer();
        EXPECT_EQ(day ? std::optional(day->get()) : std::nullopt, c.day);
        std::size_t top_level = 0;
        for (const auto& [key, node] : lines.table) top_level += node.is_table() ? 0 : 1;
        EXPECT_EQ(top_level, c.top_level);
    }
}

}  // namespace
