#pragma once
// A runtime whose audio system is the SDL one, for the audio tests: with SDL_AUDIODRIVER=disk (set by
// the caller) its device writes what it plays to SDL_DISKAUDIOFILE.
#include <filesystem>
#include <memory>

#include "kernel_test_support.h"
#include "runtime/audio/audio_system.h"
#include "runtime/runtime.h"

namespace kernel_test {

// Null when the runtime's setup fails.
inline std::unique_ptr<rex::Runtime> SdlAudioRuntime(const std::filesystem::path& folder, const PPCFuncMapping* mappings) {
    auto runtime = std::make_unique<rex::Runtime>(folder, folder, "", "", "");
    rex::RuntimeConfig config;
    config.audio_system_factory = [](rex::runtime::FunctionDispatcher* dispatcher) {
        return rex::audio::sdl::SDLAudioSystem::Create(dispatcher);
    };
    if (runtime->Setup(ImageWith(mappings), std::move(config)) != rex::X_STATUS_SUCCESS) return nullptr;
    return runtime;
}

}  // namespace kernel_test
