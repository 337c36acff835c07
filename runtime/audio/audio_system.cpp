#include "runtime/audio/audio_system.h"

namespace rex::audio::sdl {

std::unique_ptr<system::IAudioSystem> SDLAudioSystem::Create(runtime::FunctionDispatcher* dispatcher) {
    return std::unique_ptr<system::IAudioSystem>(new SDLAudioSystem(dispatcher));
}

}  // namespace rex::audio::sdl
