#pragma once
// Controller input for the game and the overlays, on SDL2 game controllers: users 0 to 3 in the order
// the controllers connected.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/input/x_input.h"
#include "runtime/x_status.h"

namespace rex::ui {
class Window;
}

namespace rex::system {

// The runtime's input system as its factory makes it.
class IInputSystem {
public:
    virtual ~IInputSystem() = default;

    // Whether the game's input counts: asked on the UI thread only.
    using ActiveCallback = std::function<bool()>;
    // Sees (and may change) every state the game reads; answers whether the game gets it.
    using HostInputFilter = std::function<bool(std::uint32_t user, input::X_INPUT_STATE& state)>;

    // The window whose events refresh the active answer; none detaches.
    virtual void AttachWindow(ui::Window* window) = 0;
    virtual void SetActiveCallback(ActiveCallback callback) = 0;
    virtual void SetHostInputFilter(HostInputFilter filter) = 0;
    // While any blocker is added, the game reads a neutral state.
    virtual void AddUIInputBlocker() = 0;
    virtual void RemoveUIInputBlocker() = 0;
    // Asks the active callback now and keeps the answer for guest threads (UI thread).
    virtual void RefreshActive() = 0;

    // The live state for the overlays: 0, or kErrorDeviceNotConnected with no controller on `user`.
    virtual std::uint32_t GetStateForUI(std::uint32_t user, input::X_INPUT_STATE& state) = 0;
    // The game's read: neutral while inactive or blocked, then through the host filter.
    virtual std::uint32_t GetState(std::uint32_t user, input::X_INPUT_STATE& state) = 0;
};

}  // namespace rex::system

namespace rex::input {

constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorDeviceNotConnected = 0x48F;

// The SDL2 game-controller system. `headless`: the controllers are still read (virtual devices work
// without a display).
std::unique_ptr<system::IInputSystem> CreateDefaultInputSystem(bool headless);

namespace mnk {
// The gate of keyboard and controller taps (the game's: open in a song); none keeps taps off.
void SetTapGate(std::function<bool()> gate);
const std::function<bool()>& TapGate();
// Keyboard play takes no system shortcut, so nothing needs releasing; safe on any path out.
void ReleaseSystemShortcuts();
}  // namespace mnk

}  // namespace rex::input
