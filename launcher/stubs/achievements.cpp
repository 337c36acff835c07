// Stands in for the achievements page until it is built: an empty page.
#include "launcher/shell/app.h"

namespace launcher {

void App::AchievementsPage(const ImRect&) {}

}  // namespace launcher
