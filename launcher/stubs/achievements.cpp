// Stands in for the achievements until they are built: an empty page, no list and no picture, the
// game never asked, and dates in the order of the launcher's language.
#include <cstdio>
#include <ctime>

#include "launcher/setup/data_root.h"
#include "launcher/shell/app.h"

namespace launcher {

void App::AchievementsPage(const ImRect&) {}

std::optional<AchievementList> ReadAchievements(const std::filesystem::path&, LanguageCode) { return std::nullopt; }
std::optional<TitlePicture> LoadTitlePicture(const std::filesystem::path&) { return std::nullopt; }
bool RequestAchievementList(const std::filesystem::path&) { return false; }

std::filesystem::path AchievementListPath(const std::filesystem::path& install_folder) {
    char name[32];
    // Eight hex digits, the ten characters of the suffix and the terminator take 19 of the 32
    // bytes.
    std::snprintf(name, sizeof name, "%08X.info.toml", kGameTitleId);
    return install_folder / "userdata" / "achievements" / name;
}

std::string FormatDate(std::uint64_t filetime, LanguageCode language) {
    // A FILETIME counts steps of 100 ns from 1601. Anything before 1970 is turned away first,
    // since the unsigned subtraction below would wrap to a huge number.
    constexpr std::uint64_t kSteps1601To1970 = 116444736000000000ull;
    if (filetime < kSteps1601To1970) return "";
    // Ten million steps make a second: 116444736010000000 leaves 10000000, which is one second
    // after the start of 1970.
    const std::time_t time = static_cast<std::time_t>((filetime - kSteps1601To1970) / 10000000ull);
    std::tm local{};
    if (!localtime_r(&time, &local)) return "";
    constexpr LanguageCode kEnglish = 1, kGerman = 3;
    const int day = local.tm_mday, month = local.tm_mon + 1, year = local.tm_year + 1900;
    char text[32];
    // 5 March 2024 becomes 05.03.2024 in German, 03/05/2024 in English and 05/03/2024 in the other
    // languages.
    if (language == kGerman) {
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", day, month, year);
    } else if (language == kEnglish) {
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", month, day, year);
    } else {
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", day, month, year);
    }
    return text;
}

// Bundles the three functions above, so that a caller reaches them through the struct rather than
// by name.
AchievementBodies BuiltInAchievementBodies() {
    AchievementBodies bodies;
    bodies.read = ReadAchievements;
    bodies.load_title_picture = LoadTitlePicture;
    bodies.request_list = RequestAchievementList;
    return bodies;
}

}  // namespace launcher
