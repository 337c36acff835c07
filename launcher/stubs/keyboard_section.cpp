// Stands in for the key capture until it is built: no event is taken and no key is on a developer key.
#include "launcher/shell/app.h"

namespace launcher {

bool App::HandleKeyCaptureEvent(const sdl3::Event&) { return false; }
std::string App::ReservedKeyWarning() const { return ""; }

}  // namespace launcher
