#pragma once
// The quit prompt. The game allows it by offering it (each offer allows it for 250 ms, so the game offers
// every frame while its main menu is up); while allowed, Escape on the game's window or a controller's
// Guide button opens it. While it is open the game reads neutral states and the prompt reads the
// controllers itself; quitting runs the quit action, keeping on closes it and hands input back.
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

// UI thread. The prompt hears Escape on the drawer's window from then on, until that window closes; a
// later set-up replaces this one (a prompt still open is closed first).
void SetupQuitPrompt(ImGuiDrawer* drawer, WindowedAppContext* context, QuitPromptInput input,
                     std::function<void()> quit);
// What the last SetupQuitPrompt was given (UI thread).
const QuitPromptSetup& CurrentQuitPromptSetup();

// Any thread: allows the prompt for the next 250 ms.
void OfferQuitPrompt();

// Whether the prompt is on screen (UI thread).
bool QuitPromptOpen();

// The host input filter that the prompt installs (guest threads): while the prompt is allowed, a
// controller's Guide button is the prompt's, not the game's, and its press opens the prompt.
bool QuitPromptInputFilter(std::uint32_t user, input::X_INPUT_STATE& state);

}  // namespace rex::ui
