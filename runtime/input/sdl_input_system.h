#pragma once
// The input system on SDL2 game controllers. Controllers are found at each read (new ones take the
// first free user, 0 to 3, in connection order; a pulled one frees its user).
#include <SDL2/SDL.h>

#include <array>
#include <atomic>
#include <mutex>

#include "runtime/input/input_system.h"
#include "runtime/input/keyboard_play.h"
#include "runtime/input/press_window.h"
#include "runtime/ui/window_listener.h"

namespace rex::input {

// It hears the attached window's events and its context's loop turns, on the UI thread, and asks the
// active callback again at each.
class InputSystem final : public system::IInputSystem, public ui::WindowListener, public ui::WindowInputListener {
public:
    explicit InputSystem(bool headless);
    ~InputSystem() override;

    void AttachWindow(ui::Window* window) override;
    void SetActiveCallback(ActiveCallback callback) override;
    void SetHostInputFilter(HostInputFilter filter) override;
    void AddUIInputBlocker() override;
    void RemoveUIInputBlocker() override;
    void RefreshActive() override;
    std::uint32_t GetStateForUI(std::uint32_t user, X_INPUT_STATE& state) override;
    std::uint32_t GetState(std::uint32_t user, X_INPUT_STATE& state) override;

    static constexpr std::uint32_t kUserCount = 4;

    void OnOpened(ui::Window&) override { RefreshActive(); }
    void OnResized(ui::Window&) override { RefreshActive(); }
    void OnFocusGained(ui::Window&) override { RefreshActive(); }
    void OnFocusLost(ui::Window&) override {
        keyboard_.ReleaseAll();
        RefreshActive();
    }
    void OnClosed(ui::Window&) override { RefreshActive(); }
    // A key that plays a control goes no further: no key bind fires for it.
    bool OnKeyDown(ui::KeyEvent& event) override {
        RefreshActive();
        return keyboard_.KeyDown(event.scan_code);
    }
    void OnKeyUp(ui::KeyEvent& event) override { keyboard_.KeyUp(event.scan_code); }
    void OnMouseDown(ui::MouseEvent& event) override {
        keyboard_.MouseButton(int(event.button), true);
        RefreshActive();
    }
    void OnMouseUp(ui::MouseEvent& event) override {
        keyboard_.MouseButton(int(event.button), false);
        RefreshActive();
    }
    void OnMouseMove(ui::MouseEvent&) override { RefreshActive(); }

private:
    struct User {
        SDL_GameController* controller = nullptr;
        SDL_JoystickID instance = -1;
        std::uint32_t packet_number = 0;
        X_INPUT_GAMEPAD last{};
    };
    void FindControllers();  // with controllers_mutex_ held
    // With controllers_mutex_ held: gives user 0 to the controller that pressed first in the press window.
    void FollowPressWindow();
    // With controllers_mutex_ held: tells the device kinds what each user plays on now.
    void NoteKinds();

    const bool subsystem_ready_;
    std::mutex controllers_mutex_;
    std::array<User, kUserCount> users_{};  // guarded by controllers_mutex_
    PressWindowWatch press_watch_;          // guarded by controllers_mutex_

    // Written on the UI thread; guest threads read the answer through the atomic only.
    ActiveCallback active_callback_;
    std::atomic<bool> active_{true};
    ui::Window* window_ = nullptr;  // UI thread only
    std::uint64_t loop_turn_id_ = 0;  // UI thread only: the attached window's context's callback
    std::atomic<int> blockers_{0};

    KeyboardPlay keyboard_;  // its own lock: the window's events against the game's reads

    std::mutex filter_mutex_;
    HostInputFilter filter_;  // guarded by filter_mutex_; copied out before it is called
};

}  // namespace rex::input
