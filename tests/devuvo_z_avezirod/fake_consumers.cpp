/*
 * Replaces the trace, observer, renderer and state tracker with functions that do no work but
 * write most calls as text into one shared list. As they all append to that list, its order shows
 * the order in which the consumers were called. What they answer comes from the shared script,
 * which a test sets before it drives the module. A test normally begins with Start, makes its
 * calls and then compares what TakeEvents gives back.
 */
#include "tests/devuvo_z_avezirod/fake_consumers.h"

#include <fmt/format.h>

#include <utility>

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "devuvo_z_avezirod/src/observer.h"
#include "devuvo_z_avezirod/src/renderer.h"
#include "devuvo_z_avezirod/src/trace.h"

namespace fakes {
Script script;
std::vector<std::string> events;
int trackers_made = 0;
devuvo_z_avezirod::StateTracker* live_tracker = nullptr;

// The switches go into the script first because Initialize asks the consumers for them. The events
// of that setup are then dropped, so a test's list starts empty; the script's other fields keep
// their values.
void Start(const devuvo_z_avezirod::Profile& profile, bool trace, bool observer, bool renderer) {
    script.trace_on = trace;
    script.observer_on = observer;
    script.renderer_on = renderer;
    devuvo_z_avezirod::Initialize(profile, nullptr, nullptr, "cache");
    events.clear();
}

// The list is left empty, so each call gives only the events since the last one.
std::vector<std::string> TakeEvents() { return std::exchange(events, {}); }
}  // namespace fakes

using fakes::events;

namespace devuvo_z_avezirod {

namespace trace {
bool Initialize(const Profile&) {
    events.push_back("trace init");
    return fakes::script.trace_on;
}
void OnCallBegin(CallKind kind, const PPCContext& context, std::uint8_t*, bool nested, bool other_thread) {
    events.push_back(fmt::format("trace begin {} r3={:X} nested={} other={}", kind, context.r3.u64, nested, other_thread));
}
void OnCallEnd(CallKind kind, const PPCContext& context, std::uint8_t*) {
    events.push_back(fmt::format("trace end {} r3={:X}", kind, context.r3.u64));
}
void OnFrameEnd(int frame) { events.push_back(fmt::format("trace frame {}", frame)); }
}  // namespace trace

namespace observer {
bool Initialize(const Profile&, rex::system::IGraphicsSystem*) {
    events.push_back("observer init");
    return fakes::script.observer_on;
}
void OnCallCaptured(const CapturedCall& call, const StateTracker&) {
    events.push_back(fmt::format("observer captured {}", call.kind));
}
void OnFrameEnd(std::uint32_t frame) { events.push_back(fmt::format("observer frame {}", frame)); }
}  // namespace observer

namespace renderer {
bool Initialize(const Profile&, rex::system::IGraphicsSystem*, rex::ui::Window*, const std::filesystem::path&) {
    events.push_back("renderer init");
    return fakes::script.renderer_on;
}
// Adds no event, so asking for the widening does not show in a test's list.
double CameraWidening() { return fakes::script.camera_widening; }
void OnCallBegin(CallKind kind, const PPCContext& context, std::uint8_t*, bool nested) {
    events.push_back(fmt::format("renderer begin {} r3={:X} nested={}", kind, context.r3.u64, nested));
}
void OnCallCaptured(const CapturedCall& call, const StateTracker&, const PPCContext&, std::uint8_t*) {
    events.push_back(fmt::format("renderer captured {}", call.kind));
}
void OnFrameEnd(std::uint32_t frame) { events.push_back(fmt::format("renderer frame {}", frame)); }
void OnCameraWidened(bool widened) { events.push_back(fmt::format("renderer camera {}", widened)); }
void OnBeginView(const float* view) { events.push_back(fmt::format("renderer view {}", view != nullptr)); }
void OnEndViewGeometry() { events.push_back("renderer view end"); }
}  // namespace renderer

StateTracker::StateTracker(const Profile& profile) : profile_(&profile) {
    ++fakes::trackers_made;
    fakes::live_tracker = this;
}
StateTracker::~StateTracker() {
    // If a new tracker is made before the old one goes, live_tracker already points to the new
    // one, and the old one's end must not clear it.
    if (fakes::live_tracker == this) fakes::live_tracker = nullptr;
}
void StateTracker::BeginCall(CallKind kind, std::uint32_t device, std::uint8_t*, bool nested) {
    events.push_back(fmt::format("tracker begin {} dev={:X} nested={}", kind, device, nested));
}
CapturedCall* StateTracker::EndCall(CallKind kind, std::uint8_t*, bool nested) {
    events.push_back(fmt::format("tracker end {} nested={}", kind, nested));
    return fakes::script.captured;
}
// Hands the scripted draw out once and then answers null, whereas EndCall gives the same captured
// call each time. It adds no event.
CapturedCall* StateTracker::TakeCommittedInlineDraw(std::uint8_t*) {
    CapturedCall* draw = fakes::script.committed_draw;
    fakes::script.committed_draw = nullptr;
    return draw;
}

}  // namespace devuvo_z_avezirod
