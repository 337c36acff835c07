/*
 * Stub definitions of the trace, observer and renderer entry points, which share one `consumers`
 * object. Each Initialize returns its flag from there, so the flags have to be set before
 * start-up. A captured call then reaches `on_captured` through one of the two OnCallCaptured
 * functions, with the tracker passed by reference.
 */
#include "tests/state_tracker_differential/tracker_consumers.h"

#include "devuvo_z_avezirod/src/observer.h"
#include "devuvo_z_avezirod/src/renderer.h"
#include "devuvo_z_avezirod/src/trace.h"

namespace differential {
Consumers consumers;
}  // namespace differential

using differential::consumers;

namespace devuvo_z_avezirod {

namespace trace {
bool Initialize(const Profile&) {
    return false;
}
void OnCallBegin(CallKind, const PPCContext&, std::uint8_t*, bool, bool) {}
void OnCallEnd(CallKind, const PPCContext&, std::uint8_t*) {}
void OnFrameEnd(int) {}
}  // namespace trace

namespace observer {
bool Initialize(const Profile&, rex::system::IGraphicsSystem*) {
    return consumers.observer_on;
}
void OnCallCaptured(const CapturedCall& call, const StateTracker& tracker) {
    // The renderer flag is tested so that one call isn't compared twice when both consumers run.
    // The callback is tested too, because calling an empty std::function throws.
    if (!consumers.renderer_on && consumers.on_captured)
        consumers.on_captured(call, tracker);
}
void OnFrameEnd(std::uint32_t) {}
}  // namespace observer

namespace renderer {
bool Initialize(const Profile&, rex::system::IGraphicsSystem*, rex::ui::Window*, const std::filesystem::path&) {
    return consumers.renderer_on;
}
double CameraWidening() {
    return 1.0;
}
void OnCallBegin(CallKind, const PPCContext&, std::uint8_t*, bool) {}
void OnCallCaptured(const CapturedCall& call, const StateTracker& tracker, const PPCContext&, std::uint8_t*) {
    if (consumers.on_captured)
        consumers.on_captured(call, tracker);
}
void OnFrameEnd(std::uint32_t) {}
void OnCameraWidened(bool) {}
void OnBeginView(const float*) {}
void OnEndViewGeometry() {}
}  // namespace renderer

}  // namespace devuvo_z_avezirod
