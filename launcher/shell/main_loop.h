#pragma once
// What the launcher's loop does with each event and each drawn frame, shared by the program and the
// page tests so that both run the same code. UI thread only.
#include <cstdint>
#include <string>

#include "launcher/shell/game_process.h"
#include "platform/sdl3/events.h"
#include "platform/sdl3/game_windows.h"
#include "platform/sdl3/window.h"

namespace launcher {

class App;

// The App first (it answers for the controller family, dropped files, key capture and assignment);
// an event it leaves goes on to the key latch, the pointer rule and Dear ImGui.
void OfferEvent(App& app, sdl3::Event& event);

// The next event of the frame being gathered: the one held back by the last frame first, then SDL's
// queue. False when none is left, or when the next one is a key press that must wait for the next
// frame (ui::KeyEventFitsThisFrame); it is then held back, with everything behind it left queued.
bool NextFrameEvent(sdl3::Event& event);
// An event waits for the next frame: the loop must draw and not sleep.
bool EventHeldBack();
// Forgets the held-back event (what came before the game is not handled after it).
void DropHeldBackEvent();

// One frame of the App in a window of `width` x `height` pixels: the UI scale from the size (caches
// and fonts made again when it changed), the new frame with the gamepad navigation on only while
// `navigation_allowed`, the App's frame, Dear ImGui's draw data, and the frame's presses forgotten.
// The caller renders the draw data.
void BuildFrame(App& app, int width, int height, bool navigation_allowed);

// An error box with the launcher's title and no parent, logged, the watchdog paused while it shows.
void ShowErrorBox(const std::string& text);

// The game's run as the loop keeps it: the window it hides and shows again, and the process.
struct GameRun {
    sdl3::Window* window = nullptr;
    float start_scale = 1;  // the window's scale at start, for the stored size
    bool fullscreen = false;
    GameProcess process;
    std::uint64_t start_ms = 0;
    bool hidden = false;
    // From the start until the game's window has been on screen a moment: what the player presses
    // reaches neither the game's windows nor the window manager (which would raise the launcher).
    platform::X11InputHold input_hold;
    std::uint64_t window_seen_ms = 0;  // when the launcher saw the game's window and hid
};

// How long the game's window must have been on screen before it takes the player's input: a press
// sooner (the second press of a double click or a double Enter on Play) was not meant for it.
inline constexpr std::uint64_t kUnseenInputMs = 500;

// The window's state into the options, before Play and when closing: maximised or not, and the size
// of a plain window over the scale it started at.
void StoreWindowState(App& app, const GameRun& run);

// The loop's answer to a pending Play: the window's state and the options saved, the controllers
// let go, and the game started beside the launcher (or the controllers taken back when it cannot).
void PlayStep(App& app, GameRun& run);

enum class GameWait {
    kStarting,  // the game's window is not on screen yet: the iteration goes on and draws
    kHidden,    // the launcher is hidden and waited; the iteration ends here
    kEnded,     // the game has ended and the launcher is back in front
};
// Once per loop iteration while the game runs.
GameWait WaitForGame(App& app, GameRun& run);

// How long a game asked to close when the launcher closes has before it is ended.
inline constexpr int kGameCloseMs = 5000;
// The launcher closes while the game runs: the game is asked to close as its window's close button
// asks, ended with whatever it left in its group when it has not closed within `grace_ms` (0: at
// once), and its run recorded as ended (the exit code logged, the play time kept). Nothing when no
// game runs.
void EndGameForClose(App& app, GameRun& run, int grace_ms);

}  // namespace launcher
