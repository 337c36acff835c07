#pragma once
// The keys pressed since the last frame, by key position (SDL scancode, as the platform backend
// indexes Dear ImGui's key array). Dear ImGui keeps only key levels, so a key pressed and let go
// within one batch of events would be lost; the latch keeps every key-down until the frame has
// seen it, first presses and repeats apart. UI thread only.
#include "platform/sdl3/events.h"

namespace launcher::ui {

// A key-down or key-up event; every other event is left alone.
void LatchKeyEvent(const sdl3::Event& event);

// Whether a key-down event belongs to the frame being gathered (true), or must wait for the next one
// so that every press reaches the pages once: a key already pressed in this frame would be merged
// with the earlier press, and a key that the last frame saw down must be seen up for one frame, or
// Dear ImGui's text fields and navigation take the two presses for one held key. A character typed
// into a text field never waits: its text comes in order through the field's own queue. Every other
// event belongs to this frame. Outside a frame.
bool KeyEventFitsThisFrame(const sdl3::Event& event);
// Went down this frame (a first press, not a repeat).
bool KeyPressed(int scancode);
// Went down this frame, first press or repeat.
bool KeyPressedOrRepeated(int scancode);
// Held now, or pressed this frame and let go already.
bool KeyDown(int scancode);
// The frame has seen the presses: only what is held stays.
void EndKeyFrame();
// Forgets every key (the window lost the keyboard).
void ClearKeyLatch();

// Before Dear ImGui's new frame, after the events: every key pressed since the last frame is down
// in this frame even when it was let go already, so the library sees quick taps too (Backspace or
// Return in a text field). And Return and keypad Enter become the activate navigation input, as the
// gamepad's south button is, while no text field takes the keys: the library itself activates with
// Space only and gives Return to text input. A press that came while a field was typed in (which
// ends the field) does not go on to activate the next item while it is held.
void FeedLatchedKeys();
// Whether Return with the focus on an item whose ring is hidden (a page entered from the keyboard
// shows none until a move) shows the ring and presses that item in the same frame, as the footer's
// Enter promises. Off where Return means something of its own while the ring is hidden (Play), and
// under a dialog. Set during a frame for the next one.
void SetReturnPressesHiddenFocus(bool on);

}  // namespace launcher::ui
