#pragma once
// The launcher's ways out of the process. The entry leaves main with every thread it started joined.
// An exit() from anywhere else (a library that gives up, the X connection lost, a thread that ends the
// process) would run the static destructors while the watchdog, the background tasks and the workers
// still run, and a joinable std::thread among those statics ends the process in std::terminate, with
// a crash report for what was no crash. Such an exit takes the launcher's last steps instead, and then
// ends the process at once, every thread with it, with the code it was given.
#include <functional>

namespace launcher {

// Hooks the last steps into the C library's exit. Once, from the entry's thread, before anything that the
// last steps use is made (its lines are written once logging has started).
void InstallOrderlyExit();

// What an exit() on the entry's thread does before the process ends (save the options, end the game);
// an exit() on another thread leaves them out, since they touch the entry thread's state. The entry
// sets them once there is something to save and clears them (nullptr) before taking it down.
void SetLastSteps(std::function<void()> steps);

// The entry is about to return from main with every thread joined: exit() runs as usual from now on.
void MarkReturning();

}  // namespace launcher
