#pragma once
// Frames of the kit's tests with input: a headless context whose canvas takes the mouse and the
// keyboard/controller navigation, keys mapped by scancode as the platform backend maps them, the
// clipboard in memory, the launcher's UI gamepad fed with event records and keys through the key
// latch, and the frame's end as the launcher's loop ends it.
#include <SDL2/SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/shell/gamepads.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/key_latch.h"
#include "ui_frame.h"

namespace launcher::ui::test {

inline constexpr sdl3::JoystickID kPad = 7;

class KitFrames {
public:
    KitFrames() : ui_(1200, 760, true) {
        ImGuiIO& io = ImGui::GetIO();
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        const std::pair<ImGuiKey, int> keys[] = {
            {ImGuiKey_Tab, SDL_SCANCODE_TAB},       {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
            {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
            {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
            {ImGuiKey_End, SDL_SCANCODE_END},       {ImGuiKey_Delete, SDL_SCANCODE_DELETE},
            {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE}, {ImGuiKey_Space, SDL_SCANCODE_SPACE},
            {ImGuiKey_Enter, SDL_SCANCODE_RETURN},  {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
            {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER}, {ImGuiKey_A, SDL_SCANCODE_A},
            {ImGuiKey_C, SDL_SCANCODE_C},           {ImGuiKey_V, SDL_SCANCODE_V},
            {ImGuiKey_X, SDL_SCANCODE_X},           {ImGuiKey_Y, SDL_SCANCODE_Y},
            {ImGuiKey_Z, SDL_SCANCODE_Z},
        };
        for (const auto& [key, scancode] : keys) io.KeyMap[key] = scancode;
        io.ClipboardUserData = &clipboard_;
        io.GetClipboardTextFn = [](void* data) { return static_cast<std::string*>(data)->c_str(); };
        io.SetClipboardTextFn = [](void* data, const char* text) { *static_cast<std::string*>(data) = text; };
        ImGui::GetStyle().AntiAliasedLines = false;
        ImGui::GetStyle().AntiAliasedFill = false;
        Gamepads::Keys().Follow(kPad);
        ClearKeyLatch();
        SetControllerFamily(ControllerFamily::kKeyboard, "View");
    }
    ~KitFrames() {
        Gamepads::Keys().Follow(0);
        ClearKeyLatch();
        SetItemRecord(false);
        ClearItemRecord();
        SetScale(1);
    }
    KitFrames(const KitFrames&) = delete;
    KitFrames& operator=(const KitFrames&) = delete;

    // One frame as the loop draws it: navigation inputs fed (the activate input held while
    // `activate` is set), the page drawn, then the frame's presses forgotten.
    void Frame(const std::function<void()>& draw) {
        ImGuiIO& io = ImGui::GetIO();
        std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 0.0f);
        if (activate) io.NavInputs[ImGuiNavInput_Activate] = 1;
        FeedLatchedKeys();
        ui_.Frame(draw);
        Gamepads::Keys().EndFrame();
        EndKeyFrame();
    }
    void Frames(int count, const std::function<void()>& draw) {
        for (int i = 0; i < count; ++i) Frame(draw);
    }

    // The vertices `draw` adds to the canvas's draw list, in one frame.
    std::vector<ImDrawVert> Vertices(const std::function<void()>& draw) {
        std::vector<ImDrawVert> vertices;
        Frame([&] {
            ImDrawList* list = ImGui::GetWindowDrawList();
            const int start = list->VtxBuffer.Size;
            draw();
            vertices.assign(list->VtxBuffer.Data + start, list->VtxBuffer.Data + list->VtxBuffer.Size);
        });
        return vertices;
    }

    static void Key(int scancode, bool down, bool repeat = false) {
        sdl3::Event event;
        event.type = down ? sdl3::kEventKeyDown : sdl3::kEventKeyUp;
        event.scancode = scancode;
        event.repeat = repeat;
        event.down = down;
        LatchKeyEvent(event);
    }
    static void Tap(int scancode) {
        Key(scancode, true);
        Key(scancode, false);
    }
    static void PadButton(int sdl_button, bool down) {
        sdl3::Event event;
        event.type = down ? sdl3::kEventGamepadButtonDown : sdl3::kEventGamepadButtonUp;
        event.which = kPad;
        event.button = sdl_button;
        event.down = down;
        Gamepads::Keys().Take(event);
    }
    // A left click at `at`: pressed in one frame, let go in the next.
    void Click(ImVec2 at, const std::function<void()>& draw) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        io.MouseDown[0] = true;
        Frame(draw);
        io.MouseDown[0] = false;
        Frame(draw);
    }

    bool activate = false;
    std::string clipboard_;

private:
    HeadlessUi ui_;
};

}  // namespace launcher::ui::test
