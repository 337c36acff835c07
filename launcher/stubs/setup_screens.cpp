// Stands in for the set-up screens and the pipeline preparation until they are built: set-up mode
// ends at once, so the pages show, no disc image is checked and no pipelines are prepared.
#include "launcher/shell/app.h"

namespace launcher {

void App::SetupScreen(ImVec2) { EndSetupMode(); }
void App::PipelinesPage(ImVec2) {}
void App::StartIsoCheck(const std::string&) { ++stand_in_calls.iso_checks; }
void App::PollIsoCheck() {}

bool App::PreparePipelinesBeforePlay(const std::string&) {
    pipelines.prepared = false;
    return false;
}

}  // namespace launcher
