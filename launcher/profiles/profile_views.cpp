/*
 * Turns loaded games, play statistics, showcase entries and edit fields into plain values that a
 * page can draw, with no drawing or stored state of its own. Totals from ProfileTotalsOf go into
 * SummaryTiles together with the play statistics. The showcase functions all compare parsed keys
 * rather than entry text, with ParseShowcaseEntry as the one reader of the format. ShowcaseRows,
 * RecentUnlocks and GamePageOrder return indices instead of copies, so their results hold only
 * while the vectors they were given stay unchanged.
 */
#include "launcher/profiles/profile_views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/profiles/avatars.h"
#include "launcher/profiles/play_session.h"
#include "profile_store/store_text.h"

namespace launcher {
namespace {

constexpr std::uint32_t kAccent = 0xff9a3dff;
constexpr std::uint32_t kAccentLight = 0xffc68cff;
// FILETIME counts 100-nanosecond ticks from 1601; this is its value at the start of 1970.
constexpr std::uint64_t kFiletimeOf1970 = 116444736000000000ull;

}  // namespace

ProfileTotalCounts ProfileTotalsOf(const std::vector<ProfileGame>& games) {
    ProfileTotalCounts totals;
    for (const ProfileGame& game : games) {
        ++totals.games;
        // The game has already been counted, so one whose list was not read raises `games` and
        // leaves the other four sums alone.
        if (!game.list.list_read) continue;
        totals.unlocked += game.list.unlocked_count;
        totals.achievements += static_cast<std::uint32_t>(game.list.achievements.size());
        totals.earned += game.list.earned_gamerscore;
        totals.possible += game.list.total_gamerscore;
    }
    return totals;
}

void CutToWholeCharacters(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut would split a character, so the end moves back to that character's lead byte. "aé" is 3
    // bytes: with a limit of 2, end goes from 2 to 1 and "a" is left. The early return above
    // guarantees that text[limit] exists.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

LevelView LevelOf(std::uint32_t earned) {
    LevelView view;
    view.level = ProfileLevel(earned);
    view.points = ProfileLevelProgress(earned);
    // Points run from 0 to 99, so the fraction never reaches 1. Earned 234 gives level 3, 34
    // points and 0.34.
    view.fraction = static_cast<float>(view.points) / 100.0f;
    view.points_text = std::to_string(view.points) + " / 100 XP";
    return view;
}

std::string LevelText(const TextTable& texts, std::uint32_t level) {
    // The limit is in bytes and applies to the filled text, so a long translation loses its end,
    // not the level alone.
    std::string text = FillText(texts[334], {std::to_string(level)});
    CutToWholeCharacters(text, 47);
    return text;
}

CardRow ProfileCardRow(std::size_t profiles, bool newer_schema, float content_width, float centre, float scale) {
    CardRow row;
    row.cards = profiles + (newer_schema ? 0 : 1);
    // With a newer store and no profiles there are no cards; counting at least one keeps the
    // division below valid.
    const float n = static_cast<float>(std::max<std::size_t>(row.cards, 1));
    // The cards share what is left after 40 at each side and the gaps between them. At scale 1, a
    // width of 1000 and 4 cards: (1000 - 80 - 60) / 4 = 215. With 3 cards the share would be 293,
    // so the cap of 220 applies. A window too narrow for the gaps gives 0 instead of a negative
    // width.
    row.width = std::clamp((content_width - 80 * scale - 20 * scale * (n - 1)) / n, 0.0f, 220 * scale);
    // The width is in screen pixels and the avatar in logical ones, hence the division; callers
    // multiply by the scale again for positions.
    row.avatar = std::clamp(row.width / scale - 32, 0.0f, 120.0f);
    row.first_left = centre - (n * row.width + 20 * scale * (n - 1)) / 2;
    return row;
}

std::string CapitalizeFirst(std::string text) {
    // Only a to z is changed, so the lead byte of a multi-byte character is left intact.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

std::string ProfileStatusText(bool current, std::int64_t last_used, const TextTable& texts, LanguageCode language,
                              std::int64_t now) {
    if (current) return texts[482];
    return CapitalizeFirst(FormatLastPlayed(last_used, language, now));
}

std::uint32_t GameColour(std::uint32_t accent) {
    // Zero stands for "no accent", so a pure black accent also gets the launcher's colour.
    if (accent == 0) return kAccent;
    // Red and blue trade places and alpha becomes opaque: 0x112233 becomes 0xff332211. Anything in
    // the accent's top byte is dropped.
    return 0xff000000u | (accent & 0xff) << 16 | (accent & 0xff00) | (accent >> 16 & 0xff);
}

std::uint32_t GameCompletion(const ProfileGame& game) {
    if (!game.list.list_read || game.list.total_gamerscore == 0) return 0;
    // The 100.0 makes the arithmetic floating point, so the product cannot overflow 32 bits.
    // Halves round up: 1 of 8 is 12.5 and gives 13.
    return static_cast<std::uint32_t>(
        std::lround(game.list.earned_gamerscore * 100.0 / game.list.total_gamerscore));
}

std::uint32_t AverageCompletion(const std::vector<ProfileGame>& games) {
    std::uint64_t sum = 0;
    std::uint32_t counted = 0;
    for (const ProfileGame& game : games) {
        // GameCompletion would return 0 for these games and pull the mean down, so they are left
        // out. A game with gamerscore but nothing earned does count, as 0.
        if (!game.list.list_read || game.list.total_gamerscore == 0) continue;
        sum += GameCompletion(game);
        ++counted;
    }
    // Each counted game weighs the same whatever its gamerscore, and the division drops the
    // remainder: 50, 25 and 25 give 33.
    return counted == 0 ? 0 : static_cast<std::uint32_t>(sum / counted);
}

std::array<SummaryTile, 5> SummaryTiles(const ProfileTotalCounts& totals, const PlayStats& stats,
                                        const std::vector<ProfileGame>& games, const TextTable& texts,
                                        LanguageCode language) {
    std::string games_played = stats.games_played == 1
                                   ? std::string(texts[363])
                                   : FillText(texts[364], {std::to_string(stats.games_played)});
    // A negative streak is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned count.
    std::string best = FillText(texts[493], {FormatDayCount(static_cast<std::uint32_t>(std::max(0, stats.best_streak)),
                                                            language)});
    CutToWholeCharacters(best, 95);
    return {{
        {345, std::to_string(totals.unlocked), "/ " + std::to_string(totals.achievements), false},
        {346, std::to_string(totals.earned) + " G", "/ " + std::to_string(totals.possible), true},
        {362, FormatPlayTime(stats.total_seconds, language), std::move(games_played), false},
        {490, std::to_string(AverageCompletion(games)) + " %", texts[491], false},
        {492, FormatDayCount(static_cast<std::uint32_t>(std::max(0, stats.current_streak)), language), std::move(best),
         false},
    }};
}

std::optional<ShowcaseKey> ParseShowcaseEntry(const std::string& entry) {
    unsigned int title = 0;
    unsigned int achievement = 0;
    // Both numbers must convert, or the entry is rejected. %x takes either case and needs no
    // leading zeros, so "abcd:7" and "0000ABCD:7" give equal keys.
    if (std::sscanf(entry.c_str(), "%x:%u", &title, &achievement) != 2) return std::nullopt;
    return ShowcaseKey{title, achievement};
}

std::string ShowcaseEntry(ShowcaseKey key) {
    // The longest entry is 8 hexadecimal digits, a colon, 10 decimal digits and the terminator, 20
    // bytes in all.
    char text[32];
    std::snprintf(text, sizeof text, "%08X:%u", key.title_id, key.achievement_id);
    return text;
}

std::vector<GameAchievement> ShowcaseRows(const std::vector<std::string>& showcase,
                                          const std::vector<ProfileGame>& games) {
    std::vector<GameAchievement> rows;
    // The entries drive the outer loop, which keeps the user's order; an entry that appears twice
    // gives its row twice.
    for (const std::string& entry : showcase) {
        const std::optional<ShowcaseKey> key = ParseShowcaseEntry(entry);
        if (!key) continue;
        for (std::size_t g = 0; g < games.size(); ++g) {
            if (games[g].game.title_id != key->title_id || !games[g].list.list_read) continue;
            const std::vector<Achievement>& list = games[g].list.achievements;
            for (std::size_t a = 0; a < list.size(); ++a) {
                if (list[a].id == key->achievement_id) rows.push_back({g, a});
            }
        }
    }
    return rows;
}

std::vector<GameAchievement> RecentUnlocks(const std::vector<ProfileGame>& games) {
    std::vector<GameAchievement> unlocks;
    for (std::size_t g = 0; g < games.size(); ++g) {
        if (!games[g].list.list_read) continue;
        const std::vector<Achievement>& list = games[g].list.achievements;
        for (std::size_t a = 0; a < list.size(); ++a) {
            // An unlock time of 0 marks a locked achievement.
            if (list[a].unlock_time != 0) unlocks.push_back({g, a});
        }
    }
    const auto time = [&](const GameAchievement& u) { return games[u.game].list.achievements[u.achievement].unlock_time; };
    // The sort is stable, so achievements with the same unlock time stay in game order and then
    // list order.
    std::stable_sort(unlocks.begin(), unlocks.end(),
                     [&](const GameAchievement& a, const GameAchievement& b) { return time(a) > time(b); });
    return unlocks;
}

std::size_t RecentRowsThatFit(std::size_t available, float first_top, float panel_bottom, float scale) {
    std::size_t rows = 0;
    // Rows repeat every 64 (56 plus the gap of 8). At scale 1 with first_top 100 and panel_bottom
    // 300, bottoms must not pass 282: rows end at 156, 220 and 284, so two fit.
    while (rows < available &&
           first_top + static_cast<float>(rows) * 64 * scale + 56 * scale <= panel_bottom - 18 * scale) {
        ++rows;
    }
    return rows;
}

std::int64_t FiletimeSeconds(std::uint64_t filetime) {
    // The subtraction below is unsigned and would wrap around for an earlier time.
    if (filetime < kFiletimeOf1970) return 0;
    return static_cast<std::int64_t>((filetime - kFiletimeOf1970) / 10000000ull);
}

std::array<WeekBar, 7> WeekBars(const PlayStats& stats, float full_height, float scale) {
    // Starting from 1 keeps the division below valid in a week without play.
    std::int64_t largest = 1;
    for (const std::int64_t seconds : stats.week_seconds) largest = std::max(largest, seconds);
    std::array<WeekBar, 7> bars;
    for (std::size_t k = 0; k < 7; ++k) {
        const std::int64_t seconds = stats.week_seconds[k];
        WeekBar& bar = bars[k];
        // Such a day skips the colour choice below, so today's bar is highlighted only once it has
        // some play.
        if (seconds < 1) {
            bar = WeekBar{true, 4 * scale, 0x1affffff};
            continue;
        }
        const float height = static_cast<float>(static_cast<double>(seconds) * full_height / static_cast<double>(largest));
        bar.stub = false;
        // Keeps a short session visibly taller than the 4 high stub. With a largest day of 7200
        // seconds and a full height of 100, 60 seconds would be under 1 high and is raised to 6.
        bar.height = std::max(height, 6 * scale);
        bar.colour = static_cast<int>(k) == stats.today_weekday ? kAccentLight : kAccent;
    }
    return bars;
}

std::array<std::string, 7> DayLabels(std::string_view text) {
    std::array<std::string, 7> labels;
    std::size_t k = 0;
    std::size_t start = 0;
    while (k < 7) {
        const std::size_t comma = text.find(',', start);
        labels[k++] = std::string(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        // The last piece has no comma after it. "Mo,Tu" fills two labels and leaves five empty.
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return labels;
}

std::vector<std::size_t> GamePageOrder(const std::vector<Achievement>& achievements, int filter) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < achievements.size(); ++i) {
        const bool unlocked = achievements[i].unlock_time != 0;
        // A filter other than 0, 1 or 2 selects nothing.
        if (filter == 2 || (filter == 0 && unlocked) || (filter == 1 && !unlocked)) order.push_back(i);
    }
    // This changes the order only for filter 2, since the other filters have kept a single group.
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return achievements[i].unlock_time != 0; });
    return order;
}

int GamePageColumns(float usable_width, float scale) { return usable_width >= 900 * scale ? 2 : 1; }

PinView PinViewOf(const std::vector<std::string>& showcase, ShowcaseKey key, bool unlocked, bool newer_schema) {
    PinView view;
    // An entry that does not parse yields an empty optional, which never equals a key.
    for (const std::string& entry : showcase) view.pinned = view.pinned || ParseShowcaseEntry(entry) == key;
    const bool can_pin = !newer_schema && (view.pinned || showcase.size() < kShowcaseSize);
    view.star_enabled = can_pin && unlocked;
    return view;
}

void TogglePin(std::vector<std::string>& showcase, ShowcaseKey key) {
    const auto names_key = [&](const std::string& entry) { return ParseShowcaseEntry(entry) == key; };
    if (std::any_of(showcase.begin(), showcase.end(), names_key)) {
        std::erase_if(showcase, names_key);
    } else {
        // The size is not checked here; the kShowcaseSize limit comes from PinViewOf, which
        // disables the star of an unpinned achievement once the showcase is full.
        showcase.push_back(ShowcaseEntry(key));
    }
}

EditView EditViewOf(const std::string& name, const std::string& motto, std::size_t profiles, bool delete_hovered,
                    const std::string& message, const TextTable& texts) {
    EditView view;
    view.trimmed_name = Trim(name);
    // The trimmed name decides, while the counter below uses the raw text: three spaces count as 3
    // but still disable saving.
    view.placeholder = view.trimmed_name.empty();
    view.preview_name = view.placeholder ? std::string(texts[500]) : view.trimmed_name;
    view.save_enabled = !view.placeholder;
    view.name_counter = std::to_string(Utf8Length(name)) + " / " + std::to_string(kNameLimit);
    view.motto_counter = std::to_string(Utf8Length(motto)) + " / " + std::to_string(kMottoLimit);
    view.delete_enabled = profiles >= 2;
    // The explanation replaces the page's message only while the pointer is on the disabled delete
    // button.
    view.message = !view.delete_enabled && delete_hovered ? std::string(texts[360]) : message;
    return view;
}

std::string_view AvatarKey(int choice) {
    if (choice < 0) return "photo";
    return BuiltinAvatars[static_cast<std::size_t>(std::min(choice, 4))];
}

int AvatarChoiceOf(std::string_view avatar) {
    if (avatar == "photo") return -1;
    for (std::size_t i = 0; i < BuiltinAvatars.size(); ++i) {
        if (BuiltinAvatars[i] == avatar) return static_cast<int>(i);
    }
    return 0;
}

std::string SavedAvatarText(int choice, bool picked_photo, bool photo_written, bool saved_photo_readable) {
    if (choice >= 0) return std::string(AvatarKey(choice));
    const bool photo = picked_photo ? photo_written : saved_photo_readable;
    return photo ? "photo" : "fox";
}

// Trimming comes first so that leading blanks do not use up the limit.
std::string TrimmedField(const std::string& text, std::size_t limit) { return Utf8Prefix(Trim(text), limit); }

}  // namespace launcher
