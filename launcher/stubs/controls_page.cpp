// Stands in for the Controls page until it is built: an empty page.
#include "launcher/shell/app.h"

namespace launcher {

void App::ControlsPage(const ImRect&) {}

}  // namespace launcher
