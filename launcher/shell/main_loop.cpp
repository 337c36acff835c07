#include "launcher/shell/main_loop.h"

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include "launcher/shell/app.h"
#include "launcher/shell/gamepad_navigation.h"
#include "launcher/shell/gamepads.h"
#include "launcher/shell/log.h"
#include "launcher/shell/loop_rules.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/nav.h"

namespace launcher {
namespace {

float current_scale = 0;

}  // namespace

void OfferEvent(App& app, sdl3::Event& event) {
    if (app.HandleEvent(event)) return;
    ui::LatchKeyEvent(event);
    ui::TakePointerEvent(event);
    ImGui_ImplSDL2_ProcessEvent(&event.sdl2);
}

void BuildFrame(App& app, int width, int height, bool navigation_allowed) {
    const float scale = UiScaleFor(width, height);
    if (scale != current_scale || scale != ui::Scale()) {
        current_scale = scale;
        ui::SetScale(scale);
        ui::ReleaseCaches();
        // The text fields draw from the atlas, at a size that follows the scale. Before the first
        // frame the renderer has made no atlas texture yet; its first new frame makes it.
        if (!ui::ReloadFonts()) Log("the text fields' font could not be made at %.3f", scale);
        if (ImGui::GetIO().Fonts->TexID) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
    }
    KeepBackendOffGamepad();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    FeedGamepadNavigation(Gamepads::Keys(), navigation_allowed);
    ui::FeedLatchedKeys();
    ImGui::NewFrame();
    app.Frame(width, height);
    ImGui::Render();
    Gamepads::Keys().EndFrame();
    ui::EndKeyFrame();
}

}  // namespace launcher
