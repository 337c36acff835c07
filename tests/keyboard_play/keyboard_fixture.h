#pragma once
// A window with the input system attached and events pushed into SDL's queue as the system would
// deliver them; the keys each case changes are put back afterwards.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "runtime/cvar.h"
#include "runtime/input/input_system.h"
#include "runtime/ui/window.h"
#include "runtime_ui/loop_pump.h"

namespace keyboard_test {

using rex::input::X_INPUT_STATE;

class KeyboardWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(context_.Initialize());
        window_ = rex::ui::Window::Create(context_, "stagefire");
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(window_->Open());
        input_ = rex::input::CreateDefaultInputSystem(false);
        input_->AttachWindow(window_.get());
    }
    void TearDown() override {
        input_.reset();
        window_.reset();
        context_.ExecutePendingFunctionsFromUIThread(false);
        rex::input::mnk::SetTapGate(nullptr);
        for (const auto& [name, text] : saved_) rex::cvar::SetFlagByName(name, text);
    }

    void Set(const std::string& name, const std::string& text) {
        saved_.try_emplace(name, rex::cvar::GetFlagByName(name));
        ASSERT_TRUE(rex::cvar::SetFlagByName(name, text)) << name;
    }

    void Push(SDL_Event& event) {
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    void Key(SDL_Scancode scancode, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = SDL_GetWindowID(window_->sdl_window());
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        Push(event);
    }
    void Mouse(int button, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = SDL_GetWindowID(window_->sdl_window());
        event.button.button = static_cast<Uint8>(button);
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        Push(event);
    }
    void FocusLost() {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = SDL_GetWindowID(window_->sdl_window());
        event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        Push(event);
    }
    // Runs the loop until the events pushed so far are handled: none of their kinds is left in SDL's
    // queue, and the check runs on the UI thread between two events' dispatches.
    void Pump() {
        ASSERT_TRUE(rex::ui::test::PumpUntil(context_, [] {
            return !SDL_HasEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL) && !SDL_HasEvent(SDL_WINDOWEVENT);
        }));
    }
    // Runs the loop until the game's read of user 0 satisfies `wanted`; false after `timeout`.
    template <typename Predicate>
    bool PumpUntilRead(Predicate wanted, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        return rex::ui::test::PumpUntil(context_, [&] {
            X_INPUT_STATE state;
            return input_->GetState(0, state) == rex::input::kErrorSuccess && wanted(state);
        }, timeout);
    }

    // The game's read of user 0: its status and state.
    std::uint32_t Read(X_INPUT_STATE& state) { return input_->GetState(0, state); }
    std::uint16_t Buttons() {
        X_INPUT_STATE state;
        return Read(state) == rex::input::kErrorSuccess ? state.gamepad.buttons.get() : 0xFFFF;
    }

    rex::ui::SDLWindowedAppContext context_;
    std::unique_ptr<rex::ui::Window> window_;
    std::unique_ptr<rex::system::IInputSystem> input_;
    std::map<std::string, std::string> saved_;
};

}  // namespace keyboard_test
