// Stands in for the Controls page and the microphones until they are built:
// an empty page and a meter that is never open.
#include "launcher/shell/app.h"

namespace launcher {

void App::ControlsPage(const ImRect&) {}
void App::StopMicrophoneMeter() {
    ++stand_in_calls.microphone_stops;
    controls.meter.stream_open = false;
}

}  // namespace launcher
