/*
 * Makes a window's GL context, paints frames into it and numbers each context so that GL objects
 * can be matched to the one they were made in. Attaching creates the context and loads its
 * function table, Paint makes it current before the UI drawers run, and detaching deletes it. The
 * number current on the thread is kept beside the presenter's own.
 */
#include "runtime/ui/gl/gl_presenter.h"

#include <SDL2/SDL_video.h>

#include <atomic>

#include "runtime/logging.h"
#include "runtime/ui/window.h"

namespace rex::ui::gl {
namespace {

// Starts at 1 because 0 stands for no context.
std::atomic<std::uint64_t> next_context_serial{1};
thread_local std::uint64_t current_context_serial = 0;

}  // namespace

std::uint64_t CurrentContextSerial() { return current_context_serial; }

GLPresenter::~GLPresenter() { DetachFromWindow(); }

bool GLPresenter::AttachToWindow(Window& window) {
    DetachFromWindow();
    SDL_Window* sdl_window = window.sdl_window();
    if (sdl_window == nullptr) return false;
    SDL_GLContext context = SDL_GL_CreateContext(sdl_window);
    if (context == nullptr) {
        REX_LOG_ERROR("[ui] cannot make an OpenGL 3.3 core context: {}", SDL_GetError());
        return false;
    }
    // SDL leaves a new context current, so the entry points can be loaded at once.
    if (!LoadFunctions(functions_)) {
        REX_LOG_ERROR("[ui] the OpenGL context lacks entry points the presenter needs");
        SDL_GL_DeleteContext(context);
        return false;
    }
    window_ = &window;
    gl_context_ = context;
    context_serial_ = next_context_serial.fetch_add(1, std::memory_order_relaxed);
    current_context_serial = context_serial_;
    return true;
}

void GLPresenter::DetachFromWindow() {
    if (gl_context_ == nullptr) return;
    // Cleared only if it is this presenter's number, so that of another presenter on the thread
    // survives.
    if (current_context_serial == context_serial_) current_context_serial = 0;
    SDL_GL_MakeCurrent(window_->sdl_window(), nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(gl_context_));
    gl_context_ = nullptr;
    window_ = nullptr;
    context_serial_ = 0;
}

void GLPresenter::Paint(Window& window) {
    if (gl_context_ == nullptr || &window != window_) return;
    if (SDL_GL_MakeCurrent(window.sdl_window(), static_cast<SDL_GLContext>(gl_context_)) != 0) return;
    // Set again each frame, since another presenter's context may have been current in between.
    current_context_serial = context_serial_;
    const std::uint32_t width = window.physical_width();
    const std::uint32_t height = window.physical_height();
    functions_.Viewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    functions_.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    functions_.Clear(GL_COLOR_BUFFER_BIT);
    AppUIDrawContext context(this, width, height);
    DrawUIDrawers(context);
    SDL_GL_SwapWindow(window.sdl_window());
}

}  // namespace rex::ui::gl
