#pragma once
// What the profile pages show, worked out without a window: the level, the row of profile cards,
// the five summary tiles, the showcase and the recent unlocks, the week's bars, the game page's
// order, columns and pins, and the edit page's derived values. Lengths are screen pixels unless a
// name says logical; `scale` is the UI scale.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/profiles/profile_games.h"
#include "launcher/shell/language.h"
#include "launcher/shell/texts.h"

namespace launcher {

struct ProfileTotalCounts {
    std::uint32_t unlocked = 0;
    std::uint32_t achievements = 0;
    std::uint32_t earned = 0;
    std::uint32_t possible = 0;
    std::uint32_t games = 0;
};
// The first four count only games with an achievement list; games counts every entry.
ProfileTotalCounts ProfileTotalsOf(const std::vector<ProfileGame>& games);
inline std::uint32_t ProfileLevel(std::uint32_t earned) { return earned / 100 + 1; }
inline std::uint32_t ProfileLevelProgress(std::uint32_t earned) { return earned % 100; }

// Cuts the UTF-8 text to at most `limit` bytes, at a whole character.
void CutToWholeCharacters(std::string& text, std::size_t limit);

// Every 100 points of earned gamerscore make a level; the bar shows the points toward the next.
struct LevelView {
    std::uint32_t level = 1;
    std::uint32_t points = 0;
    float fraction = 0;
    std::string points_text;  // "34 / 100 XP"
};
LevelView LevelOf(std::uint32_t earned);
// Text 334 with the level.
std::string LevelText(const TextTable& texts, std::uint32_t level);

// The Profiles page's row: n cards (the profiles, and the create card unless the store is newer)
// of at most 220 logical pixels, 20 apart, centred on `centre`. Never below 0.
struct CardRow {
    std::size_t cards = 0;
    float width = 0;
    float avatar = 0;  // logical pixels, at most 120
    float first_left = 0;
};
CardRow ProfileCardRow(std::size_t profiles, bool newer_schema, float content_width, float centre, float scale);
// The card's status: text 482 for the current profile, else when it was last used, its first
// letter upper-cased when it is an ASCII letter.
std::string ProfileStatusText(bool current, std::int64_t last_used, const TextTable& texts, LanguageCode language,
                              std::int64_t now);
std::string CapitalizeFirst(std::string text);

// A game's accent 0xRRGGBB in the UI's colour order, the launcher's accent when it has none.
std::uint32_t GameColour(std::uint32_t accent);
// Whole percent of the gamerscore earned; 0 without a list or without gamerscore.
std::uint32_t GameCompletion(const ProfileGame& game);

struct SummaryTile {
    int label = 0;  // the text's number
    std::string value;
    std::string subtitle;
    bool value_in_accent = false;
};
// The mean of the games' completions over the games with a list and some gamerscore; 0 for none.
std::uint32_t AverageCompletion(const std::vector<ProfileGame>& games);
std::array<SummaryTile, 5> SummaryTiles(const ProfileTotalCounts& totals, const PlayStats& stats,
                                        const std::vector<ProfileGame>& games, const TextTable& texts,
                                        LanguageCode language);

// A showcase entry names one achievement of one game: the title id in hexadecimal (any case when
// read, upper case when written), a colon and the achievement's id.
struct ShowcaseKey {
    std::uint32_t title_id = 0;
    std::uint32_t achievement_id = 0;
    friend bool operator==(const ShowcaseKey&, const ShowcaseKey&) = default;
};
std::optional<ShowcaseKey> ParseShowcaseEntry(const std::string& entry);
std::string ShowcaseEntry(ShowcaseKey key);

// A game's achievement by their indices in the game list and in its achievement list.
struct GameAchievement {
    std::size_t game = 0;
    std::size_t achievement = 0;
    friend bool operator==(const GameAchievement&, const GameAchievement&) = default;
};
// The rows the entries give, in their order; entries that do not parse or name nothing loaded give none.
std::vector<GameAchievement> ShowcaseRows(const std::vector<std::string>& showcase,
                                          const std::vector<ProfileGame>& games);
// Every unlocked achievement of the games with a list, newest first.
std::vector<GameAchievement> RecentUnlocks(const std::vector<ProfileGame>& games);
// How many rows of 56, 8 apart, from `first_top` keep their bottom 18 above `panel_bottom`.
std::size_t RecentRowsThatFit(std::size_t available, float first_top, float panel_bottom, float scale);
// Seconds since 1970 of a FILETIME; 0 for earlier times.
std::int64_t FiletimeSeconds(std::uint64_t filetime);

// One day of the week's chart.
struct WeekBar {
    bool stub = true;   // no play: a 4 high stub under a dash
    float height = 4;   // pixels
    std::uint32_t colour = 0x1affffff;
};
// `full_height` in pixels; the largest day fills it, a day with play is at least 6 logical high.
std::array<WeekBar, 7> WeekBars(const PlayStats& stats, float full_height, float scale);
// Text 369 split at commas into seven labels; missing ones are empty, more are dropped.
std::array<std::string, 7> DayLabels(std::string_view text);

// The game page's cards: 0 Unlocked, 1 Locked, 2 All; the unlocked ones first, each group in list order.
std::vector<std::size_t> GamePageOrder(const std::vector<Achievement>& achievements, int filter);
// Two columns from a usable width of 900 logical pixels on.
int GamePageColumns(float usable_width, float scale);

struct PinView {
    bool pinned = false;
    bool star_enabled = false;
};
// Pinned is decided by the parsed keys, so that an entry in any case counts; a full showcase leaves
// only the pinned stars enabled, and a locked achievement's star is never enabled.
PinView PinViewOf(const std::vector<std::string>& showcase, ShowcaseKey key, bool unlocked, bool newer_schema);
// Unpins every entry naming the key, or appends it; the entries that do not parse stay.
void TogglePin(std::vector<std::string>& showcase, ShowcaseKey key);

// The edit page's values of one frame.
struct EditView {
    std::string trimmed_name;
    std::string preview_name;  // upper-cased by the page; text 500 while the trimmed name is empty
    bool placeholder = false;
    bool save_enabled = false;
    std::string name_counter;   // "3 / 15", counting the text as typed
    std::string motto_counter;  // "0 / 40"
    bool delete_enabled = false;
    std::string message;  // the line above the buttons
};
inline constexpr std::size_t kNameLimit = 15;
inline constexpr std::size_t kMottoLimit = 40;
EditView EditViewOf(const std::string& name, const std::string& motto, std::size_t profiles, bool delete_hovered,
                    const std::string& message, const TextTable& texts);
// "photo" for -1, else the built-in avatar's name (the fox outside the table).
std::string_view AvatarKey(int choice);
// The choice of a stored avatar text: "photo" is -1, an unknown name the fox.
int AvatarChoiceOf(std::string_view avatar);
// The avatar text saved for an edited profile: a built-in name; for the photo, "photo" when a picked
// photo was written (or, with none picked, when the saved one could be read), else the fox.
std::string SavedAvatarText(int choice, bool picked_photo, bool photo_written, bool saved_photo_readable);
// Trimmed and cut to `limit` characters.
std::string TrimmedField(const std::string& text, std::size_t limit);

}  // namespace launcher
