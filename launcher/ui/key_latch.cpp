/*
 * Gathers SDL key events into per-frame bit sets and corrects Dear ImGui's key array from them.
 * Between frames, KeyEventFitsThisFrame decides whether a key-down may join the batch and
 * LatchKeyEvent stores it; FeedLatchedKeys then runs before the library's new frame, the pages
 * query the presses, and EndKeyFrame drops them. Clearing earlier would hide presses from the
 * pages, clearing later would report them twice.
 */
#include "launcher/ui/key_latch.h"

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <bitset>
#include <iterator>

namespace launcher::ui {
namespace {

struct Latch {
    std::bitset<SDL_NUM_SCANCODES> held;
    std::bitset<SDL_NUM_SCANCODES> pressed;
    std::bitset<SDL_NUM_SCANCODES> repeated;
    std::bitset<SDL_NUM_SCANCODES> forced;  // set down in the library's key array for the last frame only
    std::bitset<SDL_NUM_SCANCODES> seen;    // down in the library's key array in the last frame
    std::bitset<SDL_NUM_SCANCODES> taken;   // key-downs handed on since the last frame, by anyone
    bool enter_activates = false;  // the Return or keypad Enter press now held began while no field took keys
};
Latch g_latch;  // UI thread only
bool g_return_presses_hidden_focus = false;

// Scancode 0 is SDL's unknown key; the upper bound keeps the bit set accesses in range.
bool Valid(int scancode) { return scancode > 0 && scancode < SDL_NUM_SCANCODES; }

// A key whose press types a character: letters, digits, space and the punctuation keys.
bool TypesCharacter(int scancode) {
    return (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_0) ||
           (scancode >= SDL_SCANCODE_SPACE && scancode <= SDL_SCANCODE_SLASH);
}

bool EnterHeldOrPressed() {
    return KeyDown(SDL_SCANCODE_RETURN) || KeyDown(SDL_SCANCODE_KP_ENTER);
}

}  // namespace

void LatchKeyEvent(const sdl3::Event& event) {
    if (event.type != sdl3::kEventKeyDown && event.type != sdl3::kEventKeyUp) return;
    if (!Valid(event.scancode)) return;
    const auto code = static_cast<std::size_t>(event.scancode);
    if (event.type == sdl3::kEventKeyUp) {
        // Only the level is cleared: the press bit stays, which is how a tap within one batch
        // survives.
        g_latch.held.reset(code);
        return;
    }
    g_latch.held.set(code);
    (event.repeat ? g_latch.repeated : g_latch.pressed).set(code);
}

// Accepting a key-down also marks it as taken, so ask once for each event and hold back those
// refused. If A goes down, up and down in one batch, the second key-down returns false. With Ctrl,
// Alt or the GUI key held, a letter counts as a shortcut and not as typing, so it can wait too.
bool KeyEventFitsThisFrame(const sdl3::Event& event) {
    if (event.type != sdl3::kEventKeyDown || !Valid(event.scancode)) return true;
    const auto code = static_cast<std::size_t>(event.scancode);
    const bool typed = ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput &&
                       TypesCharacter(event.scancode) && (event.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) == 0;
    if (!typed && (g_latch.taken.test(code) || (!event.repeat && g_latch.seen.test(code)))) return false;
    g_latch.taken.set(code);
    return true;
}

bool KeyPressed(int scancode) { return Valid(scancode) && g_latch.pressed.test(static_cast<std::size_t>(scancode)); }

bool KeyPressedOrRepeated(int scancode) {
    return Valid(scancode) && (g_latch.pressed.test(static_cast<std::size_t>(scancode)) ||
                               g_latch.repeated.test(static_cast<std::size_t>(scancode)));
}

bool KeyDown(int scancode) {
    return Valid(scancode) &&
           (g_latch.held.test(static_cast<std::size_t>(scancode)) || KeyPressed(scancode));
}

void EndKeyFrame() {
    g_latch.taken.reset();
    g_latch.pressed.reset();
    g_latch.repeated.reset();
}

void ClearKeyLatch() { g_latch = Latch{}; }

void FeedLatchedKeys() {
    ImGuiIO& io = ImGui::GetIO();
    constexpr std::size_t kKeys = std::min<std::size_t>(SDL_NUM_SCANCODES, std::size(decltype(ImGuiIO::KeysDown){}));
    for (std::size_t code = 0; code < kKeys; ++code) {
        // A tap that began and ended before this frame is forced down below; here, one frame
        // later, it is let go again unless the key is held by now. This runs before the press
        // test, so that a new press can force the key down again.
        if (g_latch.forced.test(code) && !g_latch.held.test(code)) io.KeysDown[code] = false;
        g_latch.forced.reset(code);
        if (g_latch.pressed.test(code) && !io.KeysDown[code]) {
            io.KeysDown[code] = true;
            g_latch.forced.set(code);
        }
        // Taken after the forcing, so a tapped key counts as seen down and its next first press
        // waits until a frame has shown it up.
        g_latch.seen.set(code, io.KeysDown[code]);
    }
    const bool pressed = KeyPressed(SDL_SCANCODE_RETURN) || KeyPressed(SDL_SCANCODE_KP_ENTER);
    // Decided only at the press: a Return that ended a text field keeps this false for as long as
    // it is held, though the field no longer takes keys.
    if (pressed) g_latch.enter_activates = !io.WantTextInput;
    if (!EnterHeldOrPressed()) g_latch.enter_activates = false;
    if (g_latch.enter_activates && !io.WantTextInput) {
        // The larger value wins, so a gamepad button already feeding this input is not weakened.
        io.NavInputs[ImGuiNavInput_Activate] = std::max(io.NavInputs[ImGuiNavInput_Activate], 1.0f);
        // The library presses only an item whose ring shows.
        ImGuiContext& g = *GImGui;
        // Tests the press and not the level, so holding Return does not bring back a ring hidden
        // later.
        if (pressed && g_return_presses_hidden_focus && g.NavId != 0 && g.NavDisableHighlight) {
            g.NavDisableHighlight = false;
        }
    }
}

void SetReturnPressesHiddenFocus(bool on) { g_return_presses_hidden_focus = on; }

}  // namespace launcher::ui
