/*
 * Asks for one line of text in a modal ImGui popup and hands it back once. Open only leaves a
 * request; the next Draw turns it into a real popup, and each later Draw lays out title, field and
 * buttons from the popup's top-left corner. The field edits text_ directly, and the frame that
 * confirms returns a copy of it.
 */
#include "launcher/ui/path_prompt.h"

#include <SDL2/SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"

namespace launcher::ui {
namespace {

constexpr const char* kPopup = "##path_prompt";
constexpr TextStyle kTitle{Font::kSourceSansBold, 18, 0};
constexpr int kMostCharacters = 1024;

}  // namespace

void PathPrompt::Open(std::string title) {
    title_ = std::move(title);
    text_.clear();
    open_requested_ = true;
}

std::optional<std::string> PathPrompt::Draw(std::string_view ok_label, std::string_view cancel_label) {
    // OpenPopup needs a running frame and the same ID stack as BeginPopupModal below, so it is
    // called here and not in Open.
    if (open_requested_) {
        ImGui::OpenPopup(kPopup);
        open_requested_ = false;
        open_ = true;
        focus_field_ = true;
    }
    if (!open_) return std::nullopt;
    const float s = Scale();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 size(560 * s, 200 * s);
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, 0xf5151212);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14 * s);
    const bool shown = ImGui::BeginPopupModal(kPopup, nullptr,
                                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                                  ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    // Popped before the test of shown, so that the early return leaves ImGui's style stacks
    // balanced too.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // ImGui no longer has the popup open, so open_ follows it and IsOpen turns false. EndPopup
    // must not be called on this path.
    if (!shown) {
        open_ = false;
        return std::nullopt;
    }
    const ImVec2 origin = ImGui::GetWindowPos();
    DrawText(kTitle, ImVec2(origin.x + 24 * s, origin.y + 24 * s), colour::kText, title_);
    const ImRect field(origin.x + 24 * s, origin.y + 64 * s, origin.x + size.x - 24 * s, origin.y + 108 * s);
    // Typing starts at once; the request is made again until the field has taken it, since the
    // popup's first frames may not hand the keyboard focus on.
    if (focus_field_) ImGui::SetKeyboardFocusHere();
    TextField("##path_prompt_text", field, text_, kMostCharacters, "");
    // Asks about the item submitted last, so nothing may come between this and TextField.
    if (ImGui::IsItemActive()) focus_field_ = false;

    ButtonStyle ok;
    ok.kind = 0;
    ok.text = {Font::kSourceSansBold, 15, 0};
    ButtonStyle cancel = ok;
    cancel.kind = 1;
    // The buttons are laid out from the right margin leftwards: Cancel first, then OK 12 logical
    // pixels before it, so both widths are needed before either is drawn.
    const float top = origin.y + size.y - 24 * s - ok.height * s;
    const float cancel_width = ButtonWidth(cancel, cancel_label);
    const float ok_width = ButtonWidth(ok, ok_label);
    const float right = origin.x + size.x - 24 * s;
    const bool cancelled = Button("##path_prompt_cancel", ImVec2(right - cancel_width, top), cancel, cancel_label, true) ||
                           KeyPressed(SDL_SCANCODE_ESCAPE);
    const bool confirmed =
        Button("##path_prompt_ok", ImVec2(right - cancel_width - 12 * s - ok_width, top), ok, ok_label, true) ||
        KeyPressed(SDL_SCANCODE_RETURN) || KeyPressed(SDL_SCANCODE_KP_ENTER);
    std::optional<std::string> typed;
    // Confirming an empty field does nothing and the popup stays open.
    if (confirmed && !text_.empty()) {
        typed = text_;
    }
    if (typed || cancelled) {
        // CloseCurrentPopup acts on the popup being built, so it has to run before EndPopup.
        open_ = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return typed;
}

}  // namespace launcher::ui
