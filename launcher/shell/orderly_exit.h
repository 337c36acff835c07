#pragma once
// The launcher's ways out of the process. The entry leaves main with every thread it started joined.
// An exit() from anywhere else (a library that gives up, a thread that ends the process) and a lost X
// connection, met on any thread, would otherwise run the static destructors while the watchdog, the
// background tasks and the workers still run, and a joinable std::thread among those statics ends the
// process in std::terminate, with a crash report for what was no crash. Such an end takes the
// launcher's last steps instead, on the entry's thread, and then ends the process at once, every
// thread with it, with the code it was given.
#include <functional>

namespace launcher {

// Hooks the last steps into the C library's exit. Once, from the entry's thread, before any other
// thread starts (its lines are written once logging has started).
void InstallOrderlyExit();

// What the orderly end does before the process ends (save the options, end the game), on the entry's
// thread only, since they touch its state. The entry sets them once there is something to save and
// its loop is about to run, and clears them (nullptr) before taking that down. Setting them hooks the
// end into exit() again: the C library runs its hooks and the destructors of statics in the reverse
// order of their making, so only a hook made after the statics that the entry's loop and the last
// steps use runs while they still stand.
void SetLastSteps(std::function<void()> steps);

// Ends the launcher in order and never returns: the road of a lost X connection and of an exit(),
// from any thread, never through the static destructors.
// - On the entry's thread: "closing: the process is ending (code N)", the last steps (once), the
//   watchdog stopped, "closed", and the process ends with `code`.
// - On another thread, while the last steps are set: the end is handed to the entry's thread, which
//   takes it at the next turn of its loop (its waits are woken); this thread waits meanwhile. An entry
//   that has not taken it within 10 s (stuck in a call that does not come back) is given up on, and
//   the process ends with `code`, the options unsaved, as it does at once when no last steps are set.
[[noreturn]] void EndInOrder(int code);

// The entry's loop, at each turn: an end handed over by another thread is carried out here.
void TakeHandedOverEnd();

// The entry is about to return from main with every thread joined: exit() runs as usual from now on.
void MarkReturning();

}  // namespace launcher
