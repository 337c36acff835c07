#pragma once
// What the kit and the pages need of Dear ImGui's keyboard and controller navigation beyond its
// public interface, so that nothing else reaches into the library's internals. UI thread only,
// inside a frame unless a line says otherwise.
#include "platform/sdl3/events.h"

namespace launcher::ui {

// The navigation cursor: the focused item's ring shows only while it is visible (a mouse user
// sees no ring).
bool NavigationCursorVisible();
void SetNavigationCursorVisible(bool visible);

// Mouse motion hides the navigation cursor, so the ring goes when the player takes the mouse;
// every other event is left alone. Outside a frame.
void TakePointerEvent(const sdl3::Event& event);

enum class MoveDirection { kNone = -1, kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };

// The keyboard or controller move submitted this frame, kNone when there is none.
MoveDirection NavigationMove();
// After the items that could take it were drawn: this frame's move is being scored and found no
// item to go to.
bool NavigationMoveFoundNothing();
// Drops this frame's move (a page moves the focus itself instead).
void CancelNavigationMove();

// The item that holds the keyboard or controller focus (0 none), visible cursor or not.
unsigned int FocusedItem();
// Items registered between the two are left out of keyboard and controller navigation.
void BeginNoNavigation();
void EndNoNavigation();

}  // namespace launcher::ui
