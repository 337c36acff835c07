/*
 * Runs one SDL window from opening to closing, turns SDL's events into the runtime's own for its
 * listeners and paints through a presenter. The context's loop drives it: HandleEvent takes the
 * events routed by window id, MillisecondsUntilPaint limits the loop's sleep and PaintIfDue
 * paints. Open and Close carry state_ through the steps between closed and open, and the presenter
 * is attached only while an SDL window exists. Logical sizes are what is asked for at the base
 * DPI; physical sizes are read back from SDL. Nothing here locks, so the calls belong on the UI
 * thread.
 */
#include "runtime/ui/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>

#include "platform/display_query.h"
#include "platform/x11_errors.h"
#include "runtime/logging.h"
#include "runtime/runtime_flags.h"
#include "runtime/test_seams.h"
#include "runtime/ui/presenter.h"
#include "runtime/ui/sdl_windowed_app_context.h"

namespace rex::ui {
namespace {

constexpr std::uint32_t kDefaultLogicalWidth = 1280;
constexpr std::uint32_t kDefaultLogicalHeight = 720;
// A presenter whose drawers show dialogs paints at most this often.
constexpr auto kContinuousPaintInterval = std::chrono::microseconds(1'000'000 / 60);

// Rounds to the nearest pixel by adding half the divisor: 1366 at 120 dpi is 1707.5 and gives
// 1708. The product is taken in 64 bits so that it cannot overflow.
std::uint32_t ToPhysical(std::uint32_t logical, std::uint32_t dpi) {
    return static_cast<std::uint32_t>((std::uint64_t{logical} * dpi + Window::kBaseDpi / 2) / Window::kBaseDpi);
}

// "WxH" as two positive numbers; nothing otherwise.
bool ParseResolution(const std::string& text, int& width, int& height) {
    char* end = nullptr;
    // For "1920x1080" the first number stops at the x and the second must reach the end of the
    // text; "1920x" and "1920x1080p" both fail.
    const long w = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || (*end != 'x' && *end != 'X')) return false;
    const char* second = end + 1;
    const long h = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
    // Written only once both numbers have passed, so after a failure the caller's own values still
    // stand.
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

MouseEvent::Button ToButton(std::uint8_t sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT: return MouseEvent::Button::kLeft;
        case SDL_BUTTON_MIDDLE: return MouseEvent::Button::kMiddle;
        case SDL_BUTTON_RIGHT: return MouseEvent::Button::kRight;
        case SDL_BUTTON_X1: return MouseEvent::Button::kX1;
        case SDL_BUTTON_X2: return MouseEvent::Button::kX2;
        // Further buttons are still reported to the listeners, as kNone.
        default: return MouseEvent::Button::kNone;
    }
}

// The desktop's DPI as the launcher reads it: Xft.dpi, else the base 96.
std::uint32_t CurrentDisplayDpi() {
    const int dpi = platform::QueryDisplays().dpi;
    return dpi > 0 ? static_cast<std::uint32_t>(dpi) : Window::kBaseDpi;
}

// _NET_SUPPORTING_WM_CHECK on the root window names a running window manager's window.
bool WindowManagerRunning(Display* display) {
    // True asks for the atom only if it already exists. None then means that no client of this
    // server has ever named it, so no window manager can have set the property.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Length 1 reads one 32-bit unit, enough for a single window id. A missing property also
    // answers Success, with type None, hence the checks on type and count.
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &items, &remaining, &data);
    const bool running = status == Success && type == XA_WINDOW && items == 1;
    // Xlib allocated the buffer, so it is freed whether or not the property was the expected one.
    if (data != nullptr) XFree(data);
    return running;
}

}  // namespace

// Makes the object and starts video, while the SDL window itself waits for Open. Null means that
// the context is not the SDL one or that video cannot start.
std::unique_ptr<Window> Window::Create(WindowedAppContext& context, std::string_view title) {
    if (seams::FaultInjected(seams::names::kFaultWindowCreate)) return nullptr;
    auto* sdl_context = dynamic_cast<SDLWindowedAppContext*>(&context);
    if (sdl_context == nullptr || !sdl_context->StartVideo()) return nullptr;
    seams::Journal(seams::names::kWindowCreate, title);
    return std::unique_ptr<Window>(new Window(*sdl_context, title));
}

Window::Window(SDLWindowedAppContext& context, std::string_view title) : context_(context), title_(title) {
    ResolveConfiguredLogicalSize(logical_width_, logical_height_);
}

Window::~Window() {
    seams::Journal(seams::names::kWindowDestroy, title_);
    // Listeners may already be gone with their owner; a destroyed window tells nobody.
    listeners_.clear();
    input_listeners_.clear();
    // With both lists empty this still detaches the presenter and destroys the SDL window, so a
    // presenter that is still set must be alive here.
    Close();
}

void Window::ResolveConfiguredLogicalSize(std::uint32_t& width, std::uint32_t& height) {
    const std::int32_t configured_width = FLAGS_window_width;
    const std::int32_t configured_height = FLAGS_window_height;
    // The two count only as a pair: width 1920 with height 0 gives 1280 by 720.
    if (configured_width > 0 && configured_height > 0) {
        width = static_cast<std::uint32_t>(configured_width);
        height = static_cast<std::uint32_t>(configured_height);
    } else {
        width = kDefaultLogicalWidth;
        height = kDefaultLogicalHeight;
    }
}

WindowedAppContext& Window::app_context() const { return context_; }

void Window::SetTitle(std::string_view title) {
    title_ = title;
    seams::Journal(seams::names::kWindowTitle, title_);
    // While the window is closed the title is just kept, and Open creates the window with it.
    if (sdl_window_ != nullptr) SDL_SetWindowTitle(sdl_window_, title_.c_str());
}

void Window::AddListener(WindowListener* listener) {
    // A listener is held once, so a second add changes neither the list nor the order of calls.
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
    seams::Journal(seams::names::kWindowListener, "add");
    listeners_.push_back(listener);
}

void Window::RemoveListener(WindowListener* listener) {
    seams::Journal(seams::names::kWindowListener, "remove");
    std::erase(listeners_, listener);
}

void Window::AddInputListener(WindowInputListener* listener, std::size_t z_order) {
    // Adding a listener again moves it to the new z instead of having it called twice.
    RemoveInputListener(listener);
    seams::JournalFormat(seams::names::kWindowListener, "add_input z={}", z_order);
    // Kept in descending z, the reverse of the presenter's drawers, so that the topmost listener
    // hears input first. Equal z goes behind those already there: 5 added to 9, 5, 1 becomes the
    // third of four.
    const auto position = std::find_if(input_listeners_.begin(), input_listeners_.end(),
                                       [z_order](const auto& entry) { return entry.first < z_order; });
    input_listeners_.insert(position, {z_order, listener});
}

void Window::RemoveInputListener(WindowInputListener* listener) {
    std::erase_if(input_listeners_, [listener](const auto& entry) { return entry.second == listener; });
}

template <typename Operation>
void Window::ForEachListener(Operation operation) {
    // A copy: a listener may remove itself.
    const auto listeners = listeners_;
    // A listener that another one removes during this walk is still called in it, so it must stay
    // alive until the walk ends.
    for (WindowListener* listener : listeners) operation(*listener);
}

// Gives an event to every input listener, from the top down, and none of them can stop it. Key
// presses do not come this way: HandleEvent walks the list itself for those.
template <typename Event>
void Window::DispatchInput(Event& event, void (WindowInputListener::*operation)(Event&)) {
    const auto listeners = input_listeners_;
    for (const auto& [z, listener] : listeners) (listener->*operation)(event);
}

void Window::SetState(WindowState state) {
    if (state_ == state) return;
    state_ = state;
    seams::JournalFormat(seams::names::kWindowState, "{}", static_cast<int>(state));
}

bool Window::Open() {
    // A hidden window, or one still changing, also counts as open: the call succeeds without doing
    // anything.
    if (state_ != WindowState::kClosed) return true;
    seams::Journal(seams::names::kWindowOpen, title_);
    SetState(WindowState::kOpening);
    // SDL reads these attributes when it creates an OpenGL window, so they have to be set before
    // SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Read before the window is created, since the conversion to physical pixels below depends on
    // it.
    dpi_ = CurrentDisplayDpi();
    // The macro packs the display index into a special coordinate, which is why the same value
    // serves for x and y.
    const int position = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display_index_));
    sdl_window_ = SDL_CreateWindow(title_.c_str(), position, position,
                                   static_cast<int>(ToPhysical(logical_width_, dpi_)),
                                   static_cast<int>(ToPhysical(logical_height_, dpi_)),
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (sdl_window_ == nullptr) {
        REX_LOG_ERROR("[ui] cannot create the window: {}", SDL_GetError());
        SetState(WindowState::kClosed);
        return false;
    }
    // An error about it is the game's own to log, never taken for another program's window.
    platform::AddOwnX11Window(native_handle().window);
    sdl_window_id_ = SDL_GetWindowID(sdl_window_);
    // From here the context routes this id's events to the window and includes it in painting. The
    // id is kept because Close needs it to undo this.
    context_.AddWindow(sdl_window_id_, this);
    // SetFullscreen only stores the wish while there is no SDL window; it takes effect here.
    if (fullscreen_) ApplyFullscreen();
    UpdatePhysicalSize();
    // Asked for directly, because focus events reach HandleEvent only when the loop dispatches
    // them.
    has_focus_ = (SDL_GetWindowFlags(sdl_window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
    SetState(WindowState::kOpen);
    // Attached once the SDL window exists and its size is known. If that fails the window stays
    // open but is never due for painting.
    if (presenter_ != nullptr) presenter_attached_ = presenter_->AttachToWindow(*this);
    paint_requested_ = true;
    ForEachListener([this](WindowListener& listener) { listener.OnOpened(*this); });
    // Sent after OnOpened even though nothing was resized, so that listeners get the first
    // physical size by the same path as later ones.
    ForEachListener([this](WindowListener& listener) { listener.OnResized(*this); });
    return true;
}

void Window::Close() {
    // The kClosing test stops recursion: a listener that calls Close from OnClosing returns here.
    if (state_ == WindowState::kClosed || state_ == WindowState::kClosing) return;
    seams::Journal(seams::names::kWindowClose, title_);
    SetState(WindowState::kClosing);
    // The order matters: listeners hear of the closing while the SDL window and the presenter are
    // still usable, then the presenter lets go of the window, and only then is the window
    // destroyed.
    ForEachListener([this](WindowListener& listener) { listener.OnClosing(*this); });
    if (presenter_ != nullptr && presenter_attached_) presenter_->DetachFromWindow();
    presenter_attached_ = false;
    if (sdl_window_ != nullptr) {
        // Taken out of the context first, so that the loop cannot route an event to a destroyed
        // window.
        context_.RemoveWindow(sdl_window_id_);
        SDL_DestroyWindow(sdl_window_);
        sdl_window_ = nullptr;
    }
    has_focus_ = false;
    physical_width_ = 0;
    physical_height_ = 0;
    SetState(WindowState::kClosed);
    // Listeners now see the final state: closed, without focus and with a physical size of 0 by 0.
    ForEachListener([this](WindowListener& listener) { listener.OnClosed(*this); });
}

void Window::RequestCloseByUser() {
    bool close = true;
    // The query stands left of the && so that each listener is asked even after one has refused. A
    // single refusal keeps the window open.
    ForEachListener([this, &close](WindowListener& listener) { close = listener.OnCloseQuery(*this) && close; });
    if (close) Close();
}

// The context calls this for a quit event. Listeners can refuse it just as they can refuse the
// close button.
void Window::HandleSystemQuit() { RequestCloseByUser(); }

void Window::SetPresenter(Presenter* presenter) {
    if (presenter == presenter_) return;
    seams::Journal(seams::names::kWindowPresenter, presenter != nullptr ? "attach" : "detach");
    // The old presenter lets go before the new one attaches, so two never hold the window at once.
    if (presenter_ != nullptr && presenter_attached_) presenter_->DetachFromWindow();
    presenter_attached_ = false;
    presenter_ = presenter;
    // On a closed window the presenter is only remembered, and Open attaches it.
    if (presenter_ != nullptr && sdl_window_ != nullptr) {
        presenter_attached_ = presenter_->AttachToWindow(*this);
        if (!presenter_attached_) REX_LOG_WARN("[ui] the presenter cannot draw in the window");
        paint_requested_ = true;
    }
}

void Window::SetFullscreen(bool fullscreen) {
    if (fullscreen == fullscreen_) return;
    fullscreen_ = fullscreen;
    if (sdl_window_ == nullptr) return;
    // Saved because the window need not be in kOpen: a hidden one must go back to hidden.
    const WindowState previous = state_;
    SetState(WindowState::kChangingMode);
    ApplyFullscreen();
    SetState(previous);
    // Comes before the size is read again, so physical sizes seen in OnFullscreenChanged can still
    // be the old ones; OnResized follows with the new.
    ForEachListener([this](WindowListener& listener) { listener.OnFullscreenChanged(*this); });
    UpdatePhysicalSize();
    ForEachListener([this](WindowListener& listener) { listener.OnResized(*this); });
    paint_requested_ = true;
}

// Applies full screen once more so that changed mode or resolution flags take effect.
// SetFullscreen cannot do this, as it returns early when the value stays the same.
void Window::RefreshFullscreen() {
    if (!fullscreen_ || sdl_window_ == nullptr) return;
    ApplyFullscreen();
    UpdatePhysicalSize();
    ForEachListener([this](WindowListener& listener) { listener.OnResized(*this); });
    paint_requested_ = true;
}

void Window::ApplyFullscreen() {
    if (!fullscreen_) {
        SDL_SetWindowFullscreen(sdl_window_, 0);
        // Returns to the logical size at the stored DPI, not to a size the player had dragged the
        // window to.
        SDL_SetWindowSize(sdl_window_, static_cast<int>(ToPhysical(logical_width_, dpi_)),
                          static_cast<int>(ToPhysical(logical_height_, dpi_)));
        CenterOnDisplay();
        return;
    }
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(display_index_, &bounds) != 0) return;
    // Moved first, because SDL goes full screen on the display that the window is on.
    SDL_SetWindowPosition(sdl_window_, bounds.x, bounds.y);
    if (FLAGS_fullscreen_exclusive) {
        SDL_DisplayMode wanted{};
        // The desktop mode fills in format and refresh rate, and the resolution text then replaces
        // just width and height. A text that does not parse leaves the desktop's size.
        SDL_GetDesktopDisplayMode(display_index_, &wanted);
        ParseResolution(FLAGS_resolution_storage_().get(), wanted.w, wanted.h);
        SDL_DisplayMode closest{};
        // Each step runs only if the one before it worked. A failure at any of them drops through
        // to desktop full screen below.
        if (SDL_GetClosestDisplayMode(display_index_, &wanted, &closest) != nullptr &&
            SDL_SetWindowDisplayMode(sdl_window_, &closest) == 0 &&
            SDL_SetWindowFullscreen(sdl_window_, SDL_WINDOW_FULLSCREEN) == 0) {
            return;
        }
        REX_LOG_WARN("[ui] no exclusive video mode ({}); desktop full screen instead", SDL_GetError());
    }
    SDL_SetWindowFullscreen(sdl_window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Full screen is a request to the window manager; with none (a bare X server) the window is
    // placed over the display by hand.
    const NativeWindowHandle handle = native_handle();
    auto* display = static_cast<Display*>(handle.display);
    if (display != nullptr && !WindowManagerRunning(display)) {
        XMoveResizeWindow(display, handle.window, bounds.x, bounds.y, static_cast<unsigned>(bounds.w),
                          static_cast<unsigned>(bounds.h));
        // Xlib may only buffer the request; this sends it and waits until the server has processed
        // it.
        XSync(display, False);
    }
}

void Window::CenterOnDisplay() {
    const int position = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display_index_));
    SDL_SetWindowPosition(sdl_window_, position, position);
}

void Window::SetMonitor(std::int32_t monitor) {
    const int displays = SDL_WasInit(SDL_INIT_VIDEO) != 0 ? SDL_GetNumVideoDisplays() : 0;
    // Monitors count from 1 and SDL's displays from 0: with two displays, monitor 2 gives index 1,
    // while 0 or 3 falls back to index 0.
    const int index = (monitor >= 1 && monitor <= displays) ? monitor - 1 : 0;
    if (index == display_index_) return;
    display_index_ = index;
    // The index is kept for Open, which centers the new window on that display.
    if (sdl_window_ == nullptr) return;
    if (fullscreen_) {
        ApplyFullscreen();
    } else {
        CenterOnDisplay();
    }
    ForEachListener([this](WindowListener& listener) { listener.OnMonitorChanged(*this); });
    if (UpdatePhysicalSize()) ForEachListener([this](WindowListener& listener) { listener.OnResized(*this); });
}

void Window::SetDesiredLogicalSize(std::uint32_t width, std::uint32_t height) {
    logical_width_ = width;
    logical_height_ = height;
    // In full screen the new size is only stored; ApplyFullscreen uses it when full screen ends.
    if (sdl_window_ == nullptr || fullscreen_) return;
    SDL_SetWindowSize(sdl_window_, static_cast<int>(ToPhysical(width, dpi_)), static_cast<int>(ToPhysical(height, dpi_)));
    if (UpdatePhysicalSize()) ForEachListener([this](WindowListener& listener) { listener.OnResized(*this); });
}

// Reads the size back from SDL and tells whether it differs from the stored one. Callers use the
// answer to skip OnResized, so a size event for a change already seen does not notify twice.
// Without an SDL window the size becomes 0 by 0.
bool Window::UpdatePhysicalSize() {
    int width = 0;
    int height = 0;
    if (sdl_window_ != nullptr) SDL_GetWindowSizeInPixels(sdl_window_, &width, &height);
    const bool changed = static_cast<std::uint32_t>(width) != physical_width_ ||
                         static_cast<std::uint32_t>(height) != physical_height_;
    physical_width_ = static_cast<std::uint32_t>(std::max(width, 0));
    physical_height_ = static_cast<std::uint32_t>(std::max(height, 0));
    return changed;
}

NativeWindowHandle Window::native_handle() const {
    NativeWindowHandle handle;
    if (sdl_window_ == nullptr) return handle;
    SDL_SysWMinfo info;
    // SDL checks this version before it fills the struct, so it must be set before the call.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl_window_, &info) && info.subsystem == SDL_SYSWM_X11) {
        handle.display = info.info.x11.display;
        handle.window = info.info.x11.window;
    }
    return handle;
}

bool Window::PresenterWantsFrames() const {
    return presenter_ != nullptr && presenter_attached_ && presenter_->AnyUIDrawerWantsContinuousPaint();
}

// Answers 0 when a paint is due now, -1 when none is expected, else the wait. The loop sleeps by
// this answer and PaintIfDue acts on it, so the two cannot disagree.
int Window::MillisecondsUntilPaint(std::chrono::steady_clock::time_point now) const {
    if (presenter_ == nullptr || !presenter_attached_) return -1;
    if (state_ != WindowState::kOpen && state_ != WindowState::kChangingMode) return -1;
    // An explicit request does not wait for the continuous-paint interval.
    if (paint_requested_) return 0;
    if (!PresenterWantsFrames()) return -1;
    const auto due = last_paint_ + kContinuousPaintInterval;
    if (due <= now) return 0;
    // Rounded up so that the loop does not wake too early and a remaining fraction never turns
    // into 0, which means due. With an interval of 16.666 ms and the last paint 10 ms ago, 6.666
    // ms are left and the answer is 7.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

void Window::PaintIfDue(std::chrono::steady_clock::time_point now) {
    // An answer of 0 also guarantees that a presenter is set and attached, which the call below
    // relies on.
    if (MillisecondsUntilPaint(now) != 0) return;
    // Cleared before painting, so that a request made during Paint survives for the next turn.
    paint_requested_ = false;
    last_paint_ = now;
    presenter_->Paint(*this);
}

void Window::HandleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_EXPOSED:
                    // Only a hidden window becomes open here; the states set by Open, Close and
                    // SetFullscreen are left to them.
                    if (state_ == WindowState::kHidden) SetState(WindowState::kOpen);
                    paint_requested_ = true;
                    break;
                case SDL_WINDOWEVENT_HIDDEN:
                case SDL_WINDOWEVENT_MINIMIZED:
                    if (state_ == WindowState::kOpen) SetState(WindowState::kHidden);
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    if (UpdatePhysicalSize()) {
                        ForEachListener([this](WindowListener& listener) { listener.OnResized(*this); });
                    }
                    paint_requested_ = true;
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    has_focus_ = true;
                    ForEachListener([this](WindowListener& listener) { listener.OnFocusGained(*this); });
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    has_focus_ = false;
                    ForEachListener([this](WindowListener& listener) { listener.OnFocusLost(*this); });
                    break;
                case SDL_WINDOWEVENT_CLOSE:
                    RequestCloseByUser();
                    break;
                case SDL_WINDOWEVENT_DISPLAY_CHANGED: {
                    // SDL passes the new display's index in data1. Storing it lets SetMonitor
                    // compare with where the window really is after the player has dragged it.
                    display_index_ = event.window.data1;
                    ForEachListener([this](WindowListener& listener) { listener.OnMonitorChanged(*this); });
                    const std::uint32_t dpi = CurrentDisplayDpi();
                    if (dpi != dpi_) {
                        // Only stored and announced: the window keeps its pixel size, and the next
                        // conversion from a logical size uses the new value.
                        dpi_ = dpi;
                        ForEachListener([this](WindowListener& listener) { listener.OnDpiChanged(*this); });
                    }
                    break;
                }
                default:
                    break;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const SDL_Keysym& key = event.key.keysym;
            KeyEvent key_event{this,
                               key.sym,
                               static_cast<std::uint32_t>(key.scancode),
                               event.type == SDL_KEYDOWN,
                               event.key.repeat != 0,
                               (key.mod & KMOD_SHIFT) != 0,
                               (key.mod & KMOD_CTRL) != 0,
                               (key.mod & KMOD_ALT) != 0,
                               (key.mod & KMOD_GUI) != 0};
            // A release goes to all input listeners, even those that never saw the press because
            // one above them took it.
            if (event.type == SDL_KEYUP) {
                DispatchInput(key_event, &WindowInputListener::OnKeyUp);
                break;
            }
            // A press goes from the highest z down and stops at the first listener that returns
            // true. The copy allows the list to change meanwhile.
            const auto listeners = input_listeners_;
            for (const auto& [z, listener] : listeners) {
                if (listener->OnKeyDown(key_event)) break;
            }
            break;
        }
        case SDL_TEXTINPUT: {
            TextInputEvent text_event{this, event.text.text};
            DispatchInput(text_event, &WindowInputListener::OnTextInput);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            MouseEvent mouse{this, ToButton(event.button.button), event.button.x, event.button.y};
            DispatchInput(mouse, event.type == SDL_MOUSEBUTTONDOWN ? &WindowInputListener::OnMouseDown
                                                                   : &WindowInputListener::OnMouseUp);
            break;
        }
        case SDL_MOUSEMOTION: {
            MouseEvent mouse{this, MouseEvent::Button::kNone, event.motion.x, event.motion.y};
            DispatchInput(mouse, &WindowInputListener::OnMouseMove);
            break;
        }
        case SDL_MOUSEWHEEL: {
            int x = 0;
            int y = 0;
            // The pointer position is asked from SDL here, while the wheel steps come from the
            // event. The precise values keep the fractions of a step that smooth scrolling sends.
            SDL_GetMouseState(&x, &y);
            MouseEvent mouse{this, MouseEvent::Button::kNone, x, y, event.wheel.preciseX, event.wheel.preciseY};
            DispatchInput(mouse, &WindowInputListener::OnMouseWheel);
            break;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION: {
            // The finger id tells simultaneous touches apart, and SDL's 0 to 1 positions are
            // passed on without conversion to pixels.
            TouchEvent touch{this,
                             event.type == SDL_FINGERDOWN ? TouchEvent::Action::kDown
                             : event.type == SDL_FINGERUP ? TouchEvent::Action::kUp
                                                          : TouchEvent::Action::kMove,
                             static_cast<std::int64_t>(event.tfinger.fingerId), event.tfinger.x, event.tfinger.y};
            DispatchInput(touch, &WindowInputListener::OnTouch);
            break;
        }
        default:
            break;
    }
}

}  // namespace rex::ui
