#pragma once
// The entry's consumers for the differential runs, linked in place of the renderer's own: the trace
// stays off; the observer and the renderer start as `consumers` says and hand every captured call to
// `consumers.on_captured`, the observer only while the renderer is off (with both on the renderer,
// called second, sees the call).
#include <functional>

#include "devuvo_z_avezirod/src/state.h"

namespace differential {

struct Consumers {
    bool observer_on = false;
    bool renderer_on = true;
    std::function<void(const devuvo_z_avezirod::CapturedCall&, const devuvo_z_avezirod::StateTracker&)> on_captured;
};

extern Consumers consumers;

}  // namespace differential
