// Stands in for the Settings pages until they are built: an empty page.
#include "launcher/shell/app.h"

namespace launcher {

void App::SettingsPage(const ImRect&) {}

}  // namespace launcher
