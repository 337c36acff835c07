#pragma once
// The windowed application context on SDL2. Initialize starts only SDL's event and timer parts, so the
// run modes need no display; video starts with the first window. The loop sleeps in SDL's event wait;
// other threads wake it with a user event.
#include <atomic>
#include <cstdint>
#include <map>

#include "runtime/ui/windowed_app_context.h"

union SDL_Event;

namespace platform {
struct X11ErrorHooks;
}

namespace rex::ui {

class Window;

class SDLWindowedAppContext final : public WindowedAppContext {
public:
    SDLWindowedAppContext() = default;
    ~SDLWindowedAppContext() override;

    bool Initialize();
    // Runs until QuitFromUIThread; answers the exit code set meanwhile (0 unless one was set).
    int RunMainMessageLoop();

    // For windows: video is started on first use; false when it cannot start.
    bool StartVideo();
    void AddWindow(std::uint32_t sdl_window_id, Window* window);
    void RemoveWindow(std::uint32_t sdl_window_id);

private:
    void NotifyUILoopOfPendingFunctions() override;
    void PlatformQuitFromUIThread() override;

    // X errors are logged and the game goes on; a lost display ends the run in order.
    platform::X11ErrorHooks X11Hooks();
    void Dispatch(const SDL_Event& event);
    // A close signal that came since the last turn: taken as SDL's quit event would be.
    void TakeCloseSignal();
    // Milliseconds until the next paint of an open window is due; -1 when none is.
    int MillisecondsUntilPaint() const;
    void PaintDueWindows();

    bool initialized_ = false;
    bool video_started_ = false;
    bool quit_requested_ = false;         // UI thread only
    unsigned close_signals_taken_ = 0;    // UI thread only
    std::atomic<std::uint32_t> wake_event_type_{0};  // 0 until Initialize; read by any thread
    std::map<std::uint32_t, Window*> windows_;  // UI thread only; by SDL window id
};

}  // namespace rex::ui
