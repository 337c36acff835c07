#pragma once
// The quit prompt's hooks into the runtime. The prompt itself comes with the game's fix: until then the
// set-up keeps what it is given and the filter passes every state through unchanged.
#include <cstdint>
#include <functional>

#include "runtime/input/x_input.h"

namespace rex::ui {

class ImGuiDrawer;
class WindowedAppContext;

struct QuitPromptInput {
    std::function<void(bool block)> set_blocked;  // true: the game's input goes to the prompt
    std::function<bool(std::uint32_t user, input::X_INPUT_GAMEPAD& gamepad)> read;  // true when a state was read
};

struct QuitPromptSetup {
    ImGuiDrawer* drawer = nullptr;
    WindowedAppContext* context = nullptr;
    QuitPromptInput input;
    std::function<void()> quit;
};

void SetupQuitPrompt(ImGuiDrawer* drawer, WindowedAppContext* context, QuitPromptInput input,
                     std::function<void()> quit);
// What the last SetupQuitPrompt was given (UI thread).
const QuitPromptSetup& CurrentQuitPromptSetup();

// The host input filter that the prompt installs: the game gets every state as read.
bool QuitPromptInputFilter(std::uint32_t user, input::X_INPUT_STATE& state);

}  // namespace rex::ui
