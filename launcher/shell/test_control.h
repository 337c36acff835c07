#pragma once
// The control hook of the program tests: inert unless REXTEST_LAUNCHER_CONTROL names a FIFO, from
// which whole lines are taken on the UI thread at each loop iteration. "shot PATH" writes the next
// drawn frame as PNG, "dump PATH" the next frame's texts and items as JSON lines; PATH is absolute
// and lies in an existing folder. "pad ..." attaches, drives and detaches virtual gamepads. "x11 lost
// on a thread" has a thread other than the UI thread meet a lost X connection first. Anything else is
// logged and dropped.
#include <optional>
#include <string>

namespace launcher {

class App;

namespace test_control {

// Opens the FIFO (non-blocking, close-on-exec) and starts the thread that wakes the loop when a line
// arrives; without the variable nothing happens.
void Start();
void Stop();
// Takes the complete lines that have arrived and carries them out (up to the next frame's part).
void TakeLines();
// Around the next drawn frame: before the App's frame (records on for a dump), and after the draw
// data was rendered, before the swap (the readback and the files).
void BeforeFrame();
void AfterRender(const App& app, int width, int height);

}  // namespace test_control
}  // namespace launcher
