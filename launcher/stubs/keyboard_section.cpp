// Stands in for the key capture until it is built: no event is taken.
#include "launcher/shell/app.h"

namespace launcher {

bool App::HandleKeyCaptureEvent(const sdl3::Event&) { return false; }

}  // namespace launcher
