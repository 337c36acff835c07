#include "runtime/ui/sdl_windowed_app_context.h"

#include <SDL2/SDL.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/close_signals.h"
#include "platform/x11_errors.h"
#include "runtime/logging.h"
#include "runtime/test_seams.h"
#include "runtime/ui/window.h"

namespace rex::ui {
namespace {

// The longest the loop sleeps on SDL's queue: a close signal that the kernel gave another thread does
// not wake it, and is taken within this time instead.
constexpr int kLongestWaitMs = 250;

}  // namespace

platform::X11ErrorHooks SDLWindowedAppContext::X11Hooks() {
    platform::X11ErrorHooks hooks;
    hooks.program = "the game";
    hooks.log = [](const std::string& line) { REX_LOG_WARN("[ui] {}", line); };
    hooks.connection_lost = [this] {
        if (!IsInUIThread()) {
            // The UI thread meets the loss at its next look at the display and ends the run there; the
            // end must not wait for this thread (the renderer's, among others), which stops here.
            REX_LOG_ERROR("[ui] the connection to the X server was lost (seen off the UI thread)");
            for (;;) pause();
        }
        REX_LOG_ERROR("[ui] the connection to the X server was lost: the game ends");
        RunDisplayLostStep();
        FlushLogging();
        // At once, as the frame's own hard exit ends a run: the title's threads may still be running.
        std::_Exit(1);
    };
    return hooks;
}

SDLWindowedAppContext::~SDLWindowedAppContext() {
    if (video_started_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // The hooks name this context: errors after it are still ignored, with nothing to call.
        platform::X11ErrorHooks without_context;
        without_context.program = "the game";
        platform::InstallX11ErrorHandlers(std::move(without_context));
    }
    if (initialized_) SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_TIMER);
}

bool SDLWindowedAppContext::Initialize() {
    seams::Journal(seams::names::kContextInitialize);
    if (seams::FaultInjected(seams::names::kFaultContextInit)) return false;
    if (initialized_) return true;
    // A window's close button is the window's own, and the close signals are the loop's (SDL would
    // take neither SIGHUP nor a second signal while the closing runs): no SDL_QUIT comes from SDL.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    platform::CatchCloseSignals(platform::SecondCloseSignal::kEndsAtOnce);
    // A signal that an earlier context of the process took is not this one's to take again.
    close_signals_taken_ = platform::CloseSignalCount();
    if (SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
        REX_LOG_ERROR("[ui] SDL cannot start its events: {}", SDL_GetError());
        return false;
    }
    const std::uint32_t wake = SDL_RegisterEvents(1);
    if (wake == static_cast<std::uint32_t>(-1)) {
        SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_TIMER);
        return false;
    }
    initialized_ = true;
    wake_event_type_.store(wake, std::memory_order_release);
    return true;
}

bool SDLWindowedAppContext::StartVideo() {
    if (video_started_) return true;
    if (!initialized_ && !Initialize()) return false;
    // Only a driver that shows a window: without a display SDL would fall back to drawing off screen,
    // where the player sees nothing. SDL_VIDEODRIVER, when set, still names the driver.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // Before SDL's video starts, so that SDL hands errors on to them and gives them back when video
    // stops; again after, so that they are the ones in force for every connection of the process.
    platform::InstallX11ErrorHandlers(X11Hooks());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        REX_LOG_ERROR("[ui] SDL cannot start video: {}", SDL_GetError());
        return false;
    }
    platform::InstallX11ErrorHandlers(X11Hooks());
    video_started_ = true;
    return true;
}

void SDLWindowedAppContext::AddWindow(std::uint32_t sdl_window_id, Window* window) {
    windows_[sdl_window_id] = window;
}

void SDLWindowedAppContext::RemoveWindow(std::uint32_t sdl_window_id) { windows_.erase(sdl_window_id); }

void SDLWindowedAppContext::NotifyUILoopOfPendingFunctions() {
    const std::uint32_t wake = wake_event_type_.load(std::memory_order_acquire);
    if (wake == 0) return;  // no loop yet; the queue runs when it starts
    SDL_Event event{};
    event.type = wake;
    SDL_PushEvent(&event);
}

void SDLWindowedAppContext::PlatformQuitFromUIThread() {
    quit_requested_ = true;
    NotifyUILoopOfPendingFunctions();
}

int SDLWindowedAppContext::RunMainMessageLoop() {
    seams::Journal(seams::names::kContextLoopStart);
    quit_requested_ = false;
    while (!quit_requested_) {
        ExecutePendingFunctionsFromUIThread(true);
        if (quit_requested_) break;
        RunLoopTurnCallbacks();
        if (quit_requested_) break;
        TakeCloseSignal();
        if (quit_requested_) break;
        SDL_Event event;
        const int timeout = MillisecondsUntilPaint();
        const int got = SDL_WaitEventTimeout(&event, timeout < 0 ? kLongestWaitMs : std::min(timeout, kLongestWaitMs));
        if (got != 0) {
            Dispatch(event);
            while (!quit_requested_ && SDL_PollEvent(&event) != 0) Dispatch(event);
        }
        PaintDueWindows();
    }
    seams::Journal(seams::names::kContextLoopEnd);
    return exit_code();
}

void SDLWindowedAppContext::TakeCloseSignal() {
    const unsigned count = platform::CloseSignalCount();
    if (count == close_signals_taken_) return;
    close_signals_taken_ = count;
    REX_LOG_INFO("[ui] asked to close by SIG{}", sigabbrev_np(platform::CloseSignal()));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Dispatch(quit);
}

void SDLWindowedAppContext::Dispatch(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        // A close signal or the last window gone: close the open windows as their close buttons
        // would, so the application's closing path runs; with none open, end the loop.
        std::vector<Window*> open;
        for (const auto& [id, window] : windows_) open.push_back(window);
        if (open.empty()) {
            quit_requested_ = true;
            return;
        }
        for (Window* window : open) {
            if (windows_.count(SDL_GetWindowID(window->sdl_window())) != 0) window->HandleSystemQuit();
        }
        return;
    }
    std::uint32_t window_id = 0;
    switch (event.type) {
        case SDL_WINDOWEVENT: window_id = event.window.windowID; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: window_id = event.key.windowID; break;
        case SDL_TEXTINPUT: window_id = event.text.windowID; break;
        case SDL_MOUSEMOTION: window_id = event.motion.windowID; break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: window_id = event.button.windowID; break;
        case SDL_MOUSEWHEEL: window_id = event.wheel.windowID; break;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION: window_id = event.tfinger.windowID; break;
        default: return;  // the wake event and others: the next turn runs the queue
    }
    const auto found = windows_.find(window_id);
    if (found != windows_.end()) found->second->HandleEvent(event);
}

int SDLWindowedAppContext::MillisecondsUntilPaint() const {
    const auto now = std::chrono::steady_clock::now();
    int soonest = -1;
    for (const auto& [id, window] : windows_) {
        const int wait = window->MillisecondsUntilPaint(now);
        if (wait >= 0 && (soonest < 0 || wait < soonest)) soonest = wait;
    }
    return soonest;
}

void SDLWindowedAppContext::PaintDueWindows() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Window*> windows;
    for (const auto& [id, window] : windows_) windows.push_back(window);
    for (Window* window : windows) window->PaintIfDue(now);
}

}  // namespace rex::ui
