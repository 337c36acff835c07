#include "platform/sdl3/init.h"

#include <SDL2/SDL.h>

#include "platform/x11_errors.h"

namespace sdl3 {
namespace {

constexpr InitFlags kKnownFlags =
    kInitAudio | kInitVideo | kInitJoystick | kInitHaptic | kInitGamepad | kInitEvents | kInitSensor;

bool Start(InitFlags flags, int (*start)(Uint32)) {
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    // Before video starts, so that SDL's own handler hands X errors on to ours (a late wakeup to a
    // window just destroyed among them) instead of to Xlib's default, which ends the program.
    if ((flags & kInitVideo) != 0) platform::EnsureX11ErrorHandlers();
    return start(flags & kKnownFlags) == 0;
}

}  // namespace

bool Init(InitFlags flags) { return Start(flags, &SDL_Init); }

bool InitSubSystem(InitFlags flags) { return Start(flags, &SDL_InitSubSystem); }

void QuitSubSystem(InitFlags flags) { SDL_QuitSubSystem(flags & kKnownFlags); }

InitFlags WasInit(InitFlags flags) { return SDL_WasInit(flags & kKnownFlags); }

void Quit() { SDL_Quit(); }

std::string GetError() { return SDL_GetError(); }

std::uint64_t GetTicks() { return SDL_GetTicks64(); }

}  // namespace sdl3
