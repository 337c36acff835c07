#include "runtime/audio/audio_system.h"

#include "runtime/kernel/seam_points.h"

namespace rex::audio::sdl {

std::unique_ptr<system::IAudioSystem> SDLAudioSystem::Create(runtime::FunctionDispatcher* dispatcher) {
    system::seam::Journal("audio.create", "no device");
    return std::unique_ptr<system::IAudioSystem>(new SDLAudioSystem(dispatcher));
}

}  // namespace rex::audio::sdl
