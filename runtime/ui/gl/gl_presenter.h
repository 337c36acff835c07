#pragma once
// Presents on OpenGL 3.3 core: the GL context is made when the presenter is attached to a window and
// released when it is detached, so another presenter can take the window.
#include <cstdint>

#include "runtime/ui/gl/gl_functions.h"
#include "runtime/ui/presenter.h"

namespace rex::ui::gl {

class GLPresenter final : public Presenter {
public:
    GLPresenter() = default;
    ~GLPresenter() override;
    GLPresenter(const GLPresenter&) = delete;
    GLPresenter& operator=(const GLPresenter&) = delete;

    bool AttachToWindow(Window& window) override;
    void DetachFromWindow() override;
    // Clears to black, lets the UI drawers draw in z-order and swaps.
    void Paint(Window& window) override;

    // Identifies the context: a new number for every context made, 0 while none exists. GL objects made
    // under one number are gone once it changes.
    std::uint64_t context_serial() const { return context_serial_; }
    const Functions& functions() const { return functions_; }

private:
    Window* window_ = nullptr;
    void* gl_context_ = nullptr;  // SDL_GLContext
    std::uint64_t context_serial_ = 0;
    Functions functions_;
};

// The serial of the GL presenter context that is current on this thread, 0 when none.
std::uint64_t CurrentContextSerial();

}  // namespace rex::ui::gl
