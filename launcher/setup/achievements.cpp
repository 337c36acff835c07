/*
 * Turns the achievement list, unlock file, icons and title picture on disk into plain structs the
 * launcher can draw. A read first settles which folder holds the list, then takes unlocks from the
 * active profile or, without one, from that same folder, and joins the two by achievement id.
 * Missing or malformed input leads to defaults, an empty result or a skipped entry. Launching the
 * game to produce the list is a separate, blocking step, so a caller reads again afterwards to see
 * what was written.
 */
#include "launcher/setup/achievements.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "launcher/setup/data_root.h"
#include "launcher/setup/package_thumbnail.h"
#include "launcher/shell/command_line.h"
#include "launcher/shell/log.h"
#include "launcher/shell/picture.h"
#include "platform/known_folders.h"
#include "platform/sdl3/child_process.h"
#include "profile_store/profile_store.h"
#include "profile_store/store_files.h"
#include "profile_store/toml_read.h"
#include "profile_store/unlock_state.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The id becomes eight upper-case hex digits, zero padded: 0x1A2B with ".toml" gives
// "00001A2B.toml". The buffer leaves room for a suffix of 23 characters; snprintf would cut a
// longer one.
std::string TitleFileName(std::uint32_t title_id, const char* suffix) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X%s", title_id, suffix);
    return name;
}

// A key that yields no integer counts as 0. The cast keeps the low 32 bits, so -1 would turn into
// 4294967295.
std::uint32_t Number(const toml::table& entry, std::string_view key) {
    return static_cast<std::uint32_t>(IntegerValue(entry[key]).value_or(0));
}

// The icon's path when it lies below the folder, links resolved; a first step of ".." climbs out,
// while a name that merely begins with two dots stays inside. The folder itself is no icon.
std::optional<fs::path> IconInsideFolder(const fs::path& folder, const std::string& icon) {
    std::error_code error;
    const fs::path base = fs::weakly_canonical(folder, error);
    if (error) return std::nullopt;
    // Going through u8string makes the path read the bytes as UTF-8 whatever the platform's narrow
    // encoding. An absolute icon path replaces the folder in the join, which is why the result is
    // compared with the base below. A file that does not exist still resolves here and is left for
    // the picture load to refuse.
    const fs::path path = fs::weakly_canonical(folder / fs::path(std::u8string(icon.begin(), icon.end())), error);
    if (error) return std::nullopt;
    const fs::path relative = path.lexically_relative(base);
    // With base /g/a, "icons/../../x.png" resolves to /g/x.png, whose relative path starts with
    // ".." and is refused. The empty test has to come first, since begin() of an empty path must
    // not be dereferenced.
    if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
    return path;
}

// Every early return leaves the achievement with no pixels and a size of 0 by 0; the entry itself
// stays in the list.
void ReadIcon(const fs::path& folder, const toml::table& entry, Achievement& achievement) {
    const std::optional<std::string> icon = entry["icon"].value<std::string>();
    if (!icon) return;
    const std::optional<fs::path> path = IconInsideFolder(folder, *icon);
    if (!path) return;
    std::optional<Picture> picture = LoadPicture(*path);
    if (!picture) return;
    achievement.icon_pixels = std::move(picture->pixels);
    achievement.icon_width = picture->width;
    achievement.icon_height = picture->height;
}

}  // namespace

fs::path AchievementsFolder(const fs::path& install_folder) {
    const std::string list = TitleFileName(kGameTitleId, ".info.toml");
    const fs::path first = install_folder / "userdata" / "achievements";
    std::error_code error;
    // With the error_code overload a failed lookup counts as "not there" instead of throwing.
    if (fs::exists(first / list, error)) return first;
    const fs::path documents = platform::DocumentsFolder();
    if (!documents.empty()) {
        const fs::path second = documents / "stagefire" / "achievements";
        if (fs::exists(second / list, error)) return second;
    }
    return first;
}

fs::path AchievementListPath(const fs::path& install_folder) {
    return AchievementsFolder(install_folder) / TitleFileName(kGameTitleId, ".info.toml");
}

AchievementList ReadAchievements(const fs::path& install_folder, LanguageCode language) {
    const fs::path folder = AchievementsFolder(install_folder);
    const std::string state = TitleFileName(kGameTitleId, ".toml");
    const std::optional<ActiveProfile> profile = ProfileStore::ActiveProfileFor(ResolveDataRoot(install_folder));
    // Only the unlocks move with the profile; the list and its icons still come from the shared
    // folder.
    const fs::path unlock_state = profile ? profile->folder / "achievements" / state : folder / state;
    return ReadAchievementList(folder, kGameTitleId, unlock_state, language);
}

AchievementList ReadAchievementList(const fs::path& achievements_folder, std::uint32_t title_id,
                                    const fs::path& unlock_state_path, LanguageCode language) {
    AchievementList list;
    const std::optional<toml::table> file = ParseTomlFile(achievements_folder / TitleFileName(title_id, ".info.toml"));
    if (!file) return list;
    const toml::array* entries = (*file)["achievements"].as_array();
    if (!entries) return list;
    // The sign is tested before the cast, because a negative number would become a huge index.
    // Negative numbers therefore read as English too.
    const std::string_view language_key =
        language >= 0 && static_cast<std::size_t>(language) < AchievementLanguageKeys.size()
            ? AchievementLanguageKeys[static_cast<std::size_t>(language)]
            : "en";
    const std::string default_language = ReadString((*file)["default_language"], "en");
    // Read once and looked up by id below, so an unlock whose id is not in the list adds nothing
    // to the counts.
    const UnlockState unlocks = ReadUnlockState(unlock_state_path);

    for (const toml::node& node : *entries) {
        const toml::table* entry = node.as_table();
        if (!entry) continue;
        Achievement achievement;
        achievement.id = Number(*entry, "id");
        achievement.gamerscore = Number(*entry, "gamerscore");
        achievement.flags = Number(*entry, "flags");
        achievement.label = LocalizedText(*entry, "label", language_key, default_language);
        achievement.description = LocalizedText(*entry, "description", language_key, default_language);
        achievement.unachieved_description =
            LocalizedText(*entry, "unachieved_description", language_key, default_language);
        if (const auto found = unlocks.find(achievement.id); found != unlocks.end()) {
            // An unlock without a usable time is stored as 1, because 0 would make it count as
            // locked a few lines down.
            achievement.unlock_time = found->second > 0 ? static_cast<std::uint64_t>(found->second) : 1;
        }
        ReadIcon(achievements_folder, *entry, achievement);
        // Entries worth 10 and 20 with only the first unlocked give a total of 30, 10 earned and a
        // count of 1.
        list.total_gamerscore += achievement.gamerscore;
        if (achievement.unlock_time != 0) {
            ++list.unlocked_count;
            list.earned_gamerscore += achievement.gamerscore;
        }
        list.achievements.push_back(std::move(achievement));
    }
    // Set once the array has been walked, so an empty array still counts as a list that was read.
    list.list_read = true;
    return list;
}

std::string LocalizedText(const toml::table& entry, std::string_view key, std::string_view language_key,
                          std::string_view default_language) {
    const toml::table* texts = entry[key].as_table();
    if (!texts) return "";
    for (const std::string_view wanted : {language_key, default_language, std::string_view("en")}) {
        if (const std::optional<std::string> text = (*texts)[wanted].value<std::string>()) return *text;
    }
    // A toml++ table iterates in key order, not file order: with only "ko" and "it" present, the
    // "it" text is returned.
    for (const auto& [name, value] : *texts) {
        if (const std::string* text = value.as_string() ? &value.as_string()->get() : nullptr) return *text;
    }
    return "";
}

std::optional<TitlePicture> LoadTitlePicture(const fs::path& install_folder) {
    TitlePicture picture;
    const fs::path data = FindGameDataRoot(install_folder);
    if (!data.empty()) picture.png = ReadPackageThumbnail(data / "nxeart");
    // Still empty when no data folder was found or the package gave no thumbnail.
    if (picture.png.empty()) {
        const fs::path file = AchievementsFolder(install_folder) / TitleFileName(kGameTitleId, "") / "title.png";
        const std::optional<std::string> bytes = ReadWholeFile(file);
        if (bytes) picture.png.assign(bytes->begin(), bytes->end());
    }
    std::optional<Picture> decoded = DecodePicture(picture.png);
    if (!decoded) return std::nullopt;
    picture.pixels = std::move(decoded->pixels);
    picture.width = decoded->width;
    picture.height = decoded->height;
    return picture;
}

// Blocks the calling thread for up to the limit, plus as much as 5 s more when the game has to be
// stopped.
AchievementRequest RequestAchievementList(const fs::path& install_folder, int limit_ms) {
    AchievementRequest request;
    platform::ChildProcess game;
    std::vector<std::string> arguments = FolderArguments();
    arguments.push_back("--achievements_cache_only=true");
    if (!game.Start(install_folder / "StagefireRecomp", arguments, install_folder, {})) {
        Log("achievements: the game could not be started to write their list (%d)", game.StartError());
        return request;
    }
    request.started = true;
    Log("achievements: the game writes their list (process %d)", static_cast<int>(game.Pid()));
    // A timeout leaves started true with neither written nor a failure code, which tells it apart
    // from a game that failed by itself.
    if (!game.Wait(limit_ms)) {
        Log("achievements: the game did not finish in 30 s: stopped");
        game.Terminate(1);
        game.Wait(5000);
    } else if (const int code = game.ExitCode().value_or(1); code != 0) {
        // The game has said why in its log; the page says that it failed, not that there is nothing yet.
        Log("achievements: the game could not write their list (exit code %d)", code);
        request.failure_code = static_cast<std::uint32_t>(code);
    } else {
        Log("achievements: the list written");
        request.written = true;
    }
    return request;
}

std::string FormatDate(std::uint64_t filetime, LanguageCode language) {
    constexpr std::uint64_t kSteps1601To1970 = 116444736000000000ull;
    // This also catches the unlock time 1, so an achievement unlocked at an unknown time gets no
    // date.
    if (filetime < kSteps1601To1970) return "";
    // FILETIME counts 100 ns steps, 10,000,000 to the second. 116445600000000000 is 86400 s after
    // 1970 began, which in UTC prints as "01/02/1970" for English, "02.01.1970" for German and
    // "02/01/1970" otherwise.
    const auto time = static_cast<std::time_t>((filetime - kSteps1601To1970) / 10000000ull);
    std::tm local{};
    // localtime_r fills the caller's own struct, where localtime would share one buffer between
    // threads.
    if (!localtime_r(&time, &local)) return "";
    constexpr LanguageCode kEnglish = 1, kGerman = 3;
    const int day = local.tm_mday, month = local.tm_mon + 1, year = local.tm_year + 1900;
    char text[32];
    if (language == kGerman) {
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", day, month, year);
    } else if (language == kEnglish) {
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", month, day, year);
    } else {
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", day, month, year);
    }
    return text;
}

}  // namespace launcher
