// Stands in for the profile pages until they are built: empty pages.
#include "launcher/shell/app.h"

namespace launcher {

void App::ProfilesPage(const ImRect&) {}
void App::ProfilePage(const ImRect&) {}
void App::ProfileGamePage(const ImRect&) {}
void App::ProfileEditPage(const ImRect&) {}

}  // namespace launcher
