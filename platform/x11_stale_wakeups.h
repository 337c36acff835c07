#pragma once
// SDL wakes a thread blocked on its event queue by sending a message to one of the program's windows
// from a second X connection. When another thread pushes an event just as that window is destroyed,
// the server can take the destruction first and answer the message with BadWindow, which Xlib's
// default handler turns into the end of the program (at the latest when SDL closes the connection).
namespace platform {

// Installs, once per process, an X error handler that drops BadWindow answers to SendEvent and hands
// every other error to the handler it replaced. Call it before SDL starts video, so that SDL's own
// handler chains to it and SDL puts it back, not Xlib's default, when video stops.
void KeepRunningOverStaleWakeups();

}  // namespace platform
