// Stands in for the game's start until it is built: nothing is drawn while it would start.
#include "launcher/shell/app.h"

namespace launcher {

void App::StartingScreen(ImVec2) {}

}  // namespace launcher
