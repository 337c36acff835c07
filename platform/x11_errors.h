#pragma once
// What a program does with the X server's complaints. Xlib keeps one error handler and one I/O error
// handler for the whole process, over every connection (SDL's, the program's own and the graphics
// driver's), and its defaults end the program: an error about a window of another program that has
// just gone (the game's, as it maps and unmaps, seen by the launcher) or about one of the program's own
// that a late request still names would end it on the spot, its files unwritten.
#include <functional>
#include <string>

namespace platform {

struct X11ErrorHooks {
    // Who the lines speak of: "the launcher", "the game".
    std::string program = "the program";
    // One line for the log. Called from inside Xlib on any thread: it must not use the X display.
    std::function<void(const std::string& line)> log;
    // The connection to the X server is gone; no X call can be made any more. Called once on each
    // thread that meets the loss (two may at once); it may end the process itself; when it returns,
    // the process ends with exit(1). A step of it that touches X again ends the process with _exit(1).
    std::function<void()> connection_lost;
};

// Makes these handlers Xlib's, for every connection of the process:
// - BadWindow or BadDrawable about a window that is not one of the program's own (another program's
//   window gone between two requests): logged once per error and request, else ignored;
// - any other error: logged with its error, its request and its resource (once per distinct error,
//   request and resource), and the failed request simply had no effect;
// - a lost connection: hooks.connection_lost; also for a request written after the server went, for
//   which SIGPIPE is ignored (where the program left it at its default).
// Call it before SDL starts video (so that SDL's own handler hands on to it and gives it back when
// video stops) and again after (so that it is the one in force). Each call sets the hooks.
void InstallX11ErrorHandlers(X11ErrorHooks hooks);
// The same handlers in force, the hooks as they are (none until InstallX11ErrorHandlers sets them): for
// code that opens a connection or makes requests that may fail without knowing the program's hooks.
// Never swapped back: Xlib's handler is one for all threads.
void EnsureX11ErrorHandlers();

// A window of the program's own: errors about it are never taken for another program's.
void AddOwnX11Window(unsigned long window);

}  // namespace platform
