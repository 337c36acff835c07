// Stands in for the set-up screens until they are built: set-up mode ends at once, so the pages
// show, and no disc image is checked.
#include "launcher/shell/app.h"

namespace launcher {

void App::SetupScreen(ImVec2) { EndSetupMode(); }
void App::StartIsoCheck(const std::string&) { ++stand_in_calls.iso_checks; }
void App::PollIsoCheck() {}

}  // namespace launcher
