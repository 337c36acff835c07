#pragma once
// The game's achievement list as the runtime writes it, with the player's unlocks, read without
// running the game; the game's title picture; and unlock dates in the launcher's language. Every read
// runs on a task's thread and shares nothing.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "launcher/shell/language.h"

namespace launcher {

struct Achievement {
    std::uint32_t id = 0;
    std::uint32_t gamerscore = 0;
    std::uint32_t flags = 0;  // value 8: the details show while locked
    std::string label;
    std::string description;
    std::string unachieved_description;
    std::uint64_t unlock_time = 0;  // FILETIME; 0 locked, 1 unlocked at an unknown time
    std::vector<std::uint8_t> icon_pixels;  // RGBA, rows top to bottom; freed once the texture is made
    std::uint32_t icon_width = 0;
    std::uint32_t icon_height = 0;
};

struct AchievementList {
    std::vector<Achievement> achievements;
    std::uint32_t unlocked_count = 0;
    std::uint32_t earned_gamerscore = 0;
    std::uint32_t total_gamerscore = 0;
    bool list_read = false;  // false: no list, unreadable, not TOML, or no "achievements" array
};

// The game's title picture: the encoded bytes as read and the decoded RGBA pixels.
struct TitlePicture {
    std::vector<std::uint8_t> png;
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The list's language key per console language number; numbers above 12 are English.
inline constexpr std::array<std::string_view, 13> AchievementLanguageKeys = {
    "en", "en", "ja", "de", "fr", "es", "it", "ko", "zh-Hant", "pt", "zh-Hans", "pl", "ru"};

// `<install>/userdata/achievements` when the list lies there, else `<Documents>/stagefire/achievements`
// when it lies there, else the first again.
std::filesystem::path AchievementsFolder(const std::filesystem::path& install_folder);
// The list file in that folder.
std::filesystem::path AchievementListPath(const std::filesystem::path& install_folder);

// The list with the unlocks of the active profile, or of the installation when it has none.
AchievementList ReadAchievements(const std::filesystem::path& install_folder, LanguageCode language);
AchievementList ReadAchievementList(const std::filesystem::path& achievements_folder, std::uint32_t title_id,
                                    const std::filesystem::path& unlock_state_path, LanguageCode language);

// The string of `key`'s table for the language, else the default language, else "en", else the
// table's first string; "" when `key` holds no table or the table no string.
std::string LocalizedText(const toml::table& entry, std::string_view key, std::string_view language_key,
                          std::string_view default_language);

// The "nxeart" package's thumbnail, else the achievements folder's title.png; none when neither decodes.
std::optional<TitlePicture> LoadTitlePicture(const std::filesystem::path& install_folder);

// What asking the game for the list came to.
struct AchievementRequest {
    bool started = false;
    // The game's exit code when it ended by itself with a failure: it could not write the list.
    std::optional<std::uint32_t> failure_code;
    bool written = false;  // the game ended by itself with 0: what it wrote is all the title has
    explicit operator bool() const { return started; }
};

// Runs the game in its mode that writes the list and quits, with the folders the launcher was given,
// waiting `limit_ms` before stopping it. True (started) when the game could be started.
AchievementRequest RequestAchievementList(const std::filesystem::path& install_folder, int limit_ms = 30000);

// A FILETIME as the language writes dates, in local time; "" before 1970.
std::string FormatDate(std::uint64_t filetime, LanguageCode language);

}  // namespace launcher
