#pragma once
// What the launcher does with the X server's complaints. Xlib keeps one error handler and one I/O
// error handler for the whole process, over every connection (SDL's and the launcher's own), and its
// defaults end the program: an error about a window of another program that has just gone (the
// game's, as it maps and unmaps) would end the launcher with the game.
#include <functional>
#include <string>

namespace platform {

struct X11ErrorHooks {
    // One line for the log. Called from inside Xlib on any thread: it must not use the X display.
    std::function<void(const std::string& line)> log;
    // The connection to the X server is gone; no X call can be made any more. It may end the process
    // itself; when it returns, the process ends with exit(1).
    std::function<void()> connection_lost;
};

// Makes the launcher's handlers Xlib's, for every connection of the process:
// - BadWindow or BadDrawable about a window that is not one of the launcher's own (another program's
//   window gone between two requests): logged once per error and request, else ignored;
// - any other error: logged with its error, its request and its resource (once per distinct error,
//   request and resource), and the failed request simply had no effect;
// - a lost connection: hooks.connection_lost.
// Call it before SDL starts video (so that SDL's own handler hands on to it and gives it back when
// video stops) and again after (so that it is the one in force). Each call sets the hooks.
void InstallX11ErrorHandlers(X11ErrorHooks hooks);

// A window of the launcher's own: errors about it are never taken for another program's.
void AddOwnX11Window(unsigned long window);

}  // namespace platform
