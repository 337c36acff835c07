#include "launcher/shell/app.h"

#include <SDL2/SDL_keycode.h>
#include <imgui.h>

#include <utility>

#include "launcher/shell/texts.h"
#include "launcher/ui/fonts.h"
#include "launcher/update/version.h"

namespace launcher {

std::string_view PageName(Page page) { return page == 0 ? "specimen" : "?"; }

App::App(Options options, LanguageCode language) : options_(std::move(options)), language_(language) {}

bool App::HandleEvent(const sdl3::Event& event) {
    if (event.type == sdl3::kEventKeyDown && event.key == SDLK_ESCAPE && !event.repeat) {
        pending_ = PendingAction::kClose;
        return true;
    }
    return false;
}

void App::Frame(int width, int height) {
    const TextTable& texts = Texts(language_);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)));
    ImGui::Begin("specimen", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground);
    ImGui::SetWindowFontScale(ui::Scale());
    for (int i = 0; i <= 8; ++i) ImGui::TextUnformatted(texts[i]);
    ImGui::TextUnformatted(FillText(texts[9], {kBuildVersion}).c_str());
    ImGui::Spacing();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (int i = 0; i < atlas->Fonts.Size && i < ui::kFontCount; ++i) {
        ImGui::PushFont(atlas->Fonts[i]);
        ImGui::Text("%s: %s %s", std::string(ui::FontName(static_cast<ui::Font>(i))).c_str(), texts[0], texts[3]);
        ImGui::PopFont();
    }
    ImGui::End();
}

}  // namespace launcher
