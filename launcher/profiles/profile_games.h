#pragma once
// The current profile's games as the profile screens show them: every game registered in the shared
// store with its achievement list counted against the profile, its play time and its icon, read on a
// worker; and the play statistics drawn from them.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/setup/achievements.h"
#include "launcher/shell/device.h"
#include "launcher/shell/language.h"
#include "launcher/shell/picture.h"
#include "profile_store/game_record.h"
#include "profile_store/play_time.h"
#include "profile_store/profile_store.h"

namespace launcher {

struct ProfileGame {
    GameRecord game;
    AchievementList list;       // counted against the current profile's unlocks; list_read: the game has one
    PlayTime play_time;
    std::vector<TextureId> achievement_textures;  // one per achievement, made on first use
    std::optional<Picture> icon_picture;          // until it becomes icon_texture
    TextureId icon_texture = nullptr;
    bool is_this_game = false;
    bool launcher_exists = false;  // a regular file, not a folder or a symbolic link
};

struct ProfileGamesRead {
    std::vector<ProfileGame> games;
    std::map<std::string, std::uint32_t> gamerscore;  // every profile's id: what it earned over all listed games
};

struct PlayStats {
    std::int64_t total_seconds = 0;
    std::uint32_t games_played = 0;
    std::int32_t current_streak = 0;  // played days in a row ending today, or yesterday when today has none
    std::int32_t best_streak = 0;
    std::array<std::int64_t, 7> week_seconds{};  // Monday to Sunday of today's week
    std::int64_t week_total = 0;
    std::int32_t today_weekday = 0;  // 0 Monday to 6 Sunday
};

// Days since 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t DayNumber(int year, int month, int day);
// The local date of a time (seconds since 1970) as a day number.
std::int64_t LocalDayNumber(std::int64_t time);

// This game first, then the others by their launcher's last run, newest first; ties keep their order.
void OrderProfileGames(std::vector<ProfileGame>& games);
PlayStats ComputePlayStats(const std::vector<ProfileGame>& games, std::int64_t today);

// The path names a regular file itself, not through a link.
bool IsPlainFile(const std::filesystem::path& path);

// Runs on a worker with a copy of the store; reads only files.
ProfileGamesRead ReadProfileGames(const ProfileStore& store, LanguageCode language);

}  // namespace launcher
