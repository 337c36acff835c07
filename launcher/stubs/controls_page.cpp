// Stands in for the Controls page and the input assignment until they are built: an empty page, no
// event taken.
#include "launcher/shell/app.h"

namespace launcher {

void App::ControlsPage(const ImRect&) {}
bool App::HandleAssignmentEvent(const sdl3::Event&) { return false; }

}  // namespace launcher
