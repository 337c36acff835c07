#pragma once
// What the launcher's loop does with each event and each drawn frame, shared by the program and the
// page tests so that both run the same code. UI thread only.
#include "platform/sdl3/events.h"

namespace launcher {

class App;

// The App first (it answers for the controller family, dropped files, key capture and assignment);
// an event it leaves goes on to the key latch, the pointer rule and Dear ImGui.
void OfferEvent(App& app, sdl3::Event& event);

// One frame of the App in a window of `width` x `height` pixels: the UI scale from the size (caches
// and fonts made again when it changed), the new frame with the gamepad navigation on only while
// `navigation_allowed`, the App's frame, Dear ImGui's draw data, and the frame's presses forgotten.
// The caller renders the draw data.
void BuildFrame(App& app, int width, int height, bool navigation_allowed);

// The loop's answer to a pending Play: starts the game and supervises it.
void PlayStep(App& app);

}  // namespace launcher
