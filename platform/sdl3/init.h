#pragma once
// Starting and stopping SDL's subsystems, with SDL3's numbering and answers. The subsystem flags
// have the same values in SDL2 and SDL3.
#include <cstdint>
#include <string>

namespace sdl3 {

using InitFlags = std::uint32_t;
inline constexpr InitFlags kInitAudio = 0x10;
inline constexpr InitFlags kInitVideo = 0x20;
inline constexpr InitFlags kInitJoystick = 0x200;
inline constexpr InitFlags kInitHaptic = 0x1000;
inline constexpr InitFlags kInitGamepad = 0x2000;
inline constexpr InitFlags kInitEvents = 0x4000;
inline constexpr InitFlags kInitSensor = 0x8000;

// True on success. Before the first start, Nintendo pads are set to report button positions, as
// SDL3's do, so that "south" is the bottom button on every pad.
bool Init(InitFlags flags);
bool InitSubSystem(InitFlags flags);
void QuitSubSystem(InitFlags flags);
InitFlags WasInit(InitFlags flags);
void Quit();

std::string GetError();
std::uint64_t GetTicks();

}  // namespace sdl3
