// Stands in for the achievements page until it is built: an empty page.
#include "launcher/shell/app.h"

namespace launcher {

void App::AchievementsPage(const ImRect&) {}

}  // namespace launcher

namespace launcher {

// No list and no picture yet, and the game is never asked.
AchievementBodies BuiltInAchievementBodies() {
    AchievementBodies bodies;
    bodies.read = [](const std::filesystem::path&, LanguageCode) { return std::optional<AchievementList>(); };
    bodies.load_title_picture = [](const std::filesystem::path&) { return std::optional<TitlePicture>(); };
    bodies.request_list = [](const std::filesystem::path&) { return false; };
    return bodies;
}

}  // namespace launcher
