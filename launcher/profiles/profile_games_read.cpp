/*
 * Builds the list of games and the play statistics behind the profile screens. ReadProfileGames
 * joins each registered game with its achievements, play time and icon, sorts the result, then
 * adds up gamerscore for every profile in the store. ComputePlayStats works separately on such a
 * list, turning dated play times into day numbers so that streaks and weeks become plain integer
 * arithmetic.
 */
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "launcher/profiles/profile_games.h"
#include "launcher/setup/data_root.h"
#include "profile_store/unlock_state.h"

namespace launcher {

std::int64_t DayNumber(int year, int month, int day) {
    // Years are counted from March, which puts the leap day last. For 1 January 1970 y is 1969,
    // era 4, year_of_era 369 and day_of_year 306, so day_of_era is 135080 and 584388 + 135080 -
    // 719468 = 0.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    // Division truncates towards zero, so negative years are shifted first to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

std::int64_t LocalDayNumber(std::int64_t time) {
    const auto seconds = static_cast<std::time_t>(time);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return 0;
    return DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void OrderProfileGames(std::vector<ProfileGame>& games) {
    std::stable_sort(games.begin(), games.end(), [](const ProfileGame& a, const ProfileGame& b) {
        if (a.is_this_game != b.is_this_game) return a.is_this_game;
        return a.game.seen > b.game.seen;
    });
}

PlayStats ComputePlayStats(const std::vector<ProfileGame>& games, std::int64_t today) {
    PlayStats stats;
    // Adds up play from different games on the same day. The streak loop below relies on the map's
    // ascending order.
    std::map<std::int64_t, std::int64_t> days;
    for (const ProfileGame& game : games) {
        stats.total_seconds += game.play_time.seconds;
        if (game.play_time.seconds > 0) ++stats.games_played;
        for (const auto& [text, seconds] : game.play_time.days) {
            int year = 0, month = 0, day = 0;
            // Entries that are not three numbers, or have no play time, are skipped so they cannot
            // extend a streak.
            if (std::sscanf(text.c_str(), "%d-%d-%d", &year, &month, &day) != 3 || seconds <= 0) continue;
            const std::int64_t number = DayNumber(year, month, day);
            if (number >= 0) days[number] += seconds;
        }
    }
    std::int32_t run = 0;
    std::int64_t previous = 0;
    for (const auto& [day, seconds] : days) {
        run = run > 0 && day == previous + 1 ? run + 1 : 1;
        previous = day;
        stats.best_streak = std::max(stats.best_streak, run);
        // A later match overwrites an earlier one. Days 10, 11 and 13 with today 14 give runs 1, 2
        // and 1: best 2, current 1. Playing on 14 too makes the current streak 2.
        if (day == today || day == today - 1) stats.current_streak = run;
    }
    // Day 0 was a Thursday, hence the 3. The second remainder keeps days before 1970 within 0 to
    // 6.
    stats.today_weekday = static_cast<std::int32_t>(((today + 3) % 7 + 7) % 7);
    const std::int64_t monday = today - stats.today_weekday;
    for (int i = 0; i < 7; ++i) {
        const auto found = days.find(monday + i);
        stats.week_seconds[i] = found == days.end() ? 0 : found->second;
        stats.week_total += stats.week_seconds[i];
    }
    return stats;
}

bool IsPlainFile(const std::filesystem::path& path) {
    std::error_code error;
    // An error leaves a type other than regular, so a path that cannot be examined counts as not
    // plain.
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

ProfileGamesRead ReadProfileGames(const ProfileStore& store, LanguageCode language) {
    ProfileGamesRead read;
    const Profile* profile = store.Current();
    if (!profile) return read;
    for (GameRecord& record : store.ReadGames()) {
        ProfileGame game;
        game.is_this_game = record.title_id == kGameTitleId;
        game.list = ReadAchievementList(store.GameAchievementsFolder(record.title_id), record.title_id,
                                        UnlockStatePath(*profile, record.title_id), language);
        game.play_time = ReadPlayTime(PlayTimePath(profile->folder, record.title_id));
        if (!record.icon_file.empty()) game.icon_picture = LoadPicture(record.icon_file);
        game.launcher_exists = !record.launcher.empty() && IsPlainFile(record.launcher);
        // The record is moved last, because everything above still reads from it.
        game.game = std::move(record);
        read.games.push_back(std::move(game));
    }
    OrderProfileGames(read.games);
    for (const Profile& each : store.profiles) {
        // Creates the entry even if nothing was earned, so each profile has a score, possibly 0.
        // Unlocks are read again per profile because game.list is counted for the current one
        // only.
        std::uint32_t& earned = read.gamerscore[each.id];
        for (const ProfileGame& game : read.games) {
            if (!game.list.list_read) continue;
            const auto unlocked = ReadUnlockState(UnlockStatePath(each, game.game.title_id));
            for (const Achievement& achievement : game.list.achievements) {
                if (unlocked.contains(achievement.id)) earned += achievement.gamerscore;
            }
        }
    }
    return read;
}

}  // namespace launcher
