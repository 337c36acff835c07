#pragma once
// Recording stand-ins for the entry's consumers and the state tracker, linked in place of the
// renderer's own: each call appends a line to `events`, and the tracker hands out what a test scripts.
#include <cstdint>
#include <string>
#include <vector>

#include "devuvo_z_avezirod/src/state.h"

namespace fakes {

struct Script {
    bool trace_on = false;
    bool observer_on = false;
    bool renderer_on = false;
    double camera_widening = 1.5;
    // Handed out by the tracker's next TakeCommittedInlineDraw, once.
    devuvo_z_avezirod::CapturedCall* committed_draw = nullptr;
    // Handed out by every EndCall.
    devuvo_z_avezirod::CapturedCall* captured = nullptr;
};

extern Script script;
extern std::vector<std::string> events;
// Trackers constructed so far, and the one alive now.
extern int trackers_made;
extern devuvo_z_avezirod::StateTracker* live_tracker;

// Starts the entry with the consumers the flags turn on, and forgets what their start recorded.
void Start(const devuvo_z_avezirod::Profile& profile, bool trace, bool observer, bool renderer);
// The events so far, leaving none.
std::vector<std::string> TakeEvents();

}  // namespace fakes
