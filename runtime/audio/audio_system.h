#pragma once
// The audio system the runtime makes from its factory. Its worker, which runs the game's audio
// update, is not part of this runtime yet: the system opens no device.
#include <memory>

namespace rex::runtime {
class FunctionDispatcher;  // calls guest functions from host threads; declared for the factory only
}

namespace rex::system {

class IAudioSystem {
public:
    virtual ~IAudioSystem() = default;
};

}  // namespace rex::system

namespace rex::audio::sdl {

class SDLAudioSystem final : public system::IAudioSystem {
public:
    // Never none; `dispatcher` may be null and is only kept.
    static std::unique_ptr<system::IAudioSystem> Create(runtime::FunctionDispatcher* dispatcher);

    runtime::FunctionDispatcher* dispatcher() const { return dispatcher_; }

private:
    explicit SDLAudioSystem(runtime::FunctionDispatcher* dispatcher) : dispatcher_(dispatcher) {}
    runtime::FunctionDispatcher* const dispatcher_;
};

}  // namespace rex::audio::sdl
