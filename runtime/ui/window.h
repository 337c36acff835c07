#pragma once
// A top-level window on SDL2 (made with SDL_WINDOW_OPENGL, so a GL presenter can draw in it). UI thread
// only. The window reports its state, focus, DPI and physical size, and passes events to its listeners
// and input listeners.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/ui/window_listener.h"

struct SDL_Window;
union SDL_Event;

namespace rex::ui {

class Presenter;
class SDLWindowedAppContext;
class WindowedAppContext;

enum class WindowState : int {
    kClosed = 0,        // not open yet, or closed
    kOpening = 1,
    kOpen = 2,          // windowed or full screen
    kChangingMode = 3,  // switching between windowed and full screen
    kClosing = 4,
    kHidden = 5,        // minimised or unmapped
};

// The X11 display and window, for a renderer that makes its own surface.
struct NativeWindowHandle {
    void* display = nullptr;  // Display*
    unsigned long window = 0;
};

class Window {
public:
    static constexpr std::uint32_t kBaseDpi = 96;

    // None when video cannot start or the context is not an SDL context.
    static std::unique_ptr<Window> Create(WindowedAppContext& context, std::string_view title);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // `window_width` x `window_height` (96-dpi units) when both are above 0, else 1280 x 720.
    static void ResolveConfiguredLogicalSize(std::uint32_t& width, std::uint32_t& height);

    WindowedAppContext& app_context() const;
    const std::string& title() const { return title_; }
    void SetTitle(std::string_view title);

    void AddListener(WindowListener* listener);
    void RemoveListener(WindowListener* listener);
    // Higher z hears input first.
    void AddInputListener(WindowInputListener* listener, std::size_t z_order);
    void RemoveInputListener(WindowInputListener* listener);

    // Full screen on the chosen monitor: an exclusive mode (the one nearest `resolution`, else the
    // desktop's) when `fullscreen_exclusive` is true, else the desktop's size.
    void SetFullscreen(bool fullscreen);
    bool IsFullscreen() const { return fullscreen_; }
    // Counted from 1 in SDL's display order; 0 or out of range chooses display 0 (the primary).
    void SetMonitor(std::int32_t monitor);
    int display_index() const { return display_index_; }
    // Applies the full-screen keys again while full screen.
    void RefreshFullscreen();
    void SetDesiredLogicalSize(std::uint32_t width, std::uint32_t height);

    bool Open();
    // Closes at once, without asking the listeners first: closing, then closed.
    void Close();

    // The presenter is attached while the window is open; a new one detaches the old.
    void SetPresenter(Presenter* presenter);
    Presenter* presenter() const { return presenter_; }
    // Asks for a paint at the next turn of the loop.
    void RequestPaint() { paint_requested_ = true; }

    WindowState state() const { return state_; }
    bool has_focus() const { return has_focus_; }
    std::uint32_t GetDpi() const { return dpi_; }
    std::uint32_t GetBaseDpi() const { return kBaseDpi; }
    std::uint32_t physical_width() const { return physical_width_; }
    std::uint32_t physical_height() const { return physical_height_; }
    NativeWindowHandle native_handle() const;
    SDL_Window* sdl_window() const { return sdl_window_; }

    // For the context's loop.
    void HandleEvent(const SDL_Event& event);
    void HandleSystemQuit();
    int MillisecondsUntilPaint(std::chrono::steady_clock::time_point now) const;
    void PaintIfDue(std::chrono::steady_clock::time_point now);

private:
    Window(SDLWindowedAppContext& context, std::string_view title);

    void SetState(WindowState state);
    void RequestCloseByUser();
    void ApplyFullscreen();
    void CenterOnDisplay();
    bool UpdatePhysicalSize();  // true when the size changed
    bool PresenterWantsFrames() const;

    template <typename Event>
    void DispatchInput(Event& event, void (WindowInputListener::*operation)(Event&));
    template <typename Operation>
    void ForEachListener(Operation operation);

    SDLWindowedAppContext& context_;
    std::string title_;
    SDL_Window* sdl_window_ = nullptr;
    std::uint32_t sdl_window_id_ = 0;
    WindowState state_ = WindowState::kClosed;
    bool has_focus_ = false;
    bool fullscreen_ = false;
    int display_index_ = 0;
    std::uint32_t dpi_ = kBaseDpi;
    std::uint32_t logical_width_ = 1280;
    std::uint32_t logical_height_ = 720;
    std::uint32_t physical_width_ = 0;
    std::uint32_t physical_height_ = 0;
    Presenter* presenter_ = nullptr;
    bool presenter_attached_ = false;
    bool paint_requested_ = false;
    std::chrono::steady_clock::time_point last_paint_{};
    std::vector<WindowListener*> listeners_;
    std::vector<std::pair<std::size_t, WindowInputListener*>> input_listeners_;  // descending z
};

}  // namespace rex::ui
