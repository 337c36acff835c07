/*
 * Rewrites Dear ImGui's navigation inputs from the launcher's gamepad keys each frame.
 * KeepBackendOffGamepad() clears the config flag ahead of the backend, and FeedGamepadNavigation()
 * sets it again afterwards if a gamepad is to navigate.
 */
#include "launcher/shell/gamepad_navigation.h"

#include <imgui.h>

#include <algorithm>
#include <iterator>

namespace launcher {

void KeepBackendOffGamepad() { ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad; }

void FeedGamepadNavigation(const GamepadKeys& keys, bool on) {
    ImGuiIO& io = ImGui::GetIO();
    // Zeroed before the early return too, so no old input lingers when navigation is off, and
    // inputs missing from kFeeds, such as the menu, stay 0.
    std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 0.0f);
    if (!on || keys.Followed() == 0) {
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
        return;
    }
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    struct Feed {
        ImGuiNavInput input;
        GamepadKey key;
    };
    static constexpr Feed kFeeds[] = {
        {ImGuiNavInput_Activate, GamepadKey::kFaceDown},      {ImGuiNavInput_Cancel, GamepadKey::kFaceRight},
        {ImGuiNavInput_Input, GamepadKey::kFaceUp},           {ImGuiNavInput_DpadLeft, GamepadKey::kDpadLeft},
        {ImGuiNavInput_DpadRight, GamepadKey::kDpadRight},    {ImGuiNavInput_DpadUp, GamepadKey::kDpadUp},
        {ImGuiNavInput_DpadDown, GamepadKey::kDpadDown},      {ImGuiNavInput_LStickLeft, GamepadKey::kLStickLeft},
        {ImGuiNavInput_LStickRight, GamepadKey::kLStickRight}, {ImGuiNavInput_LStickUp, GamepadKey::kLStickUp},
        {ImGuiNavInput_LStickDown, GamepadKey::kLStickDown},  {ImGuiNavInput_TweakSlow, GamepadKey::kL1},
        {ImGuiNavInput_TweakFast, GamepadKey::kR1},
    };
    // Values are analogue: a stick at half its travel feeds 0.5, a tap between frames 1.
    for (const Feed& feed : kFeeds) io.NavInputs[feed.input] = keys.FrameValue(feed.key);
}

}  // namespace launcher
