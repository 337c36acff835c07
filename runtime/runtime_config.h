#pragma once
// What the application hands to Runtime::Setup. Its layout is an interface with the application frame.
#include <functional>
#include <memory>
#include <string>

#include "runtime/audio/audio_system.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/input/input_system.h"

namespace rex {

class Runtime;
namespace system {
class KernelState;
}

struct RuntimeConfig {
    std::unique_ptr<system::IGraphicsSystem> graphics_system;
    std::string gpu_plugin;
    std::function<std::unique_ptr<system::IAudioSystem>(runtime::FunctionDispatcher*)> audio_system_factory;
    std::function<std::unique_ptr<system::IInputSystem>(bool)> input_system_factory;
    std::function<void(Runtime*, system::KernelState*)> kernel_initializer;
    // True in the run modes: the runtime only loads the executable; PrepareModuleLaunch refuses.
    bool load_only = false;
};

}  // namespace rex
