// Stands in for the Controls page, the input assignment and the microphones until they are built:
// an empty page, no event taken, and a meter that is never open.
#include "launcher/shell/app.h"

namespace launcher {

void App::ControlsPage(const ImRect&) {}
bool App::HandleAssignmentEvent(const sdl3::Event&) { return false; }
void App::StopMicrophoneMeter() {
    ++stand_in_calls.microphone_stops;
    controls.meter.stream_open = false;
}

}  // namespace launcher
