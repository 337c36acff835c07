// One frame's device list of the Controls page with four virtual pads: through the layer that
// gives SDL3's ids (each by-id query finds the id's index again) against the same queries made
// straight on SDL2's index calls. Needs no display.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_fixture.h"
#include "bench_ratio.h"
#include "launcher/controls/controls_page.h"

namespace {

// Four pads attached for one benchmark, detached with the subsystem afterwards; false when SDL cannot
// attach them.
class Pads {
public:
    ~Pads() {
        // The last first, so that the indices of the others stay what they were.
        for (auto index = attached_.rbegin(); index != attached_.rend(); ++index) SDL_JoystickDetachVirtual(*index);
        if (subsystem_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    bool Attach() {
        subsystem_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
        if (!subsystem_) return false;
        const Uint16 products[4][2] = {{0x045e, 0x02ea}, {0x054c, 0x09cc}, {0x057e, 0x2009}, {0x045e, 0x028e}};
        for (const auto& product : products) {
            SDL_VirtualJoystickDesc desc{};
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            desc.naxes = SDL_CONTROLLER_AXIS_MAX;
            desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
            desc.vendor_id = product[0];
            desc.product_id = product[1];
            desc.name = "pad";
            const int index = SDL_JoystickAttachVirtualEx(&desc);
            if (index < 0) return false;
            attached_.push_back(index);
        }
        return SDL_NumJoysticks() == 4;
    }

private:
    bool subsystem_ = false;
    std::vector<int> attached_;
};

bool PadsAttached() {
    return stagefire::bench::Held<Pads>([] {
               auto made = std::make_unique<Pads>();
               return made->Attach() ? std::move(made) : nullptr;
           }) != nullptr;
}

void DirectIndexQueries(benchmark::State& state) {
    if (!PadsAttached()) return state.SkipWithError("no virtual pads");
    for (auto _ : state) {
        std::vector<launcher::ControlsDevice> devices;
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            if (!SDL_IsGameController(index)) continue;
            launcher::ControlsDevice& device = devices.emplace_back();
            device.id = static_cast<std::uint32_t>(SDL_JoystickGetDeviceInstanceID(index)) + 1;
            const char* name = SDL_GameControllerNameForIndex(index);
            device.name = name ? name : "";
            device.gamepad_type = SDL_GameControllerTypeForIndex(index);
            device.joystick_type = SDL_JoystickGetDeviceType(index);
        }
        benchmark::DoNotOptimize(devices.data());
    }
}

void LayerQueries(benchmark::State& state) {
    if (!PadsAttached()) return state.SkipWithError("no virtual pads");
    for (auto _ : state) {
        std::vector<launcher::ControlsDevice> devices = launcher::ListControlsDevices();
        benchmark::DoNotOptimize(devices.data());
    }
}

BENCHMARK(DirectIndexQueries)->Name("launcher_controls/baseline");
BENCHMARK(LayerQueries)->Name("launcher_controls/device_list");

const bool goals = [] {
    stagefire::bench::SetGoal("launcher_controls/device_list", 3);
    return true;
}();

}  // namespace
