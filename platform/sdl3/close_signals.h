#pragma once
// SIGTERM and SIGINT, the desktop's and the terminal's way of asking a program to close, kept as a
// request that the launcher's loop takes when it comes round: also while it sleeps behind the game,
// where SDL's own handling (a quit event among the events thrown away then) would lose it.
namespace platform {

// Installs the handlers in place of SDL's (call it after SDL has started: SDL puts its own only where
// none is set). Once per process; later calls do nothing.
void CatchCloseSignals();
// The signal that asked to close (SIGTERM or SIGINT); 0 while none came.
int CloseSignal();
// Readable from the first close signal on, for a wait that must end on one; -1 before
// CatchCloseSignals.
int CloseSignalFd();

}  // namespace platform
