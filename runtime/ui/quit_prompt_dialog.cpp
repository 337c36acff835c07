/*
 * Asks in a centered window whether to quit and hands one answer to a callback. OnShow records the
 * buttons already held, and on each frame OnDraw takes the fresh presses from NewPresses, moves
 * the selection and then draws the two buttons. Controller and mouse answers both go through
 * Choose, which lets the first one pass and drops the rest.
 */
#include "runtime/ui/quit_prompt_dialog.h"

#include <utility>

namespace rex::ui {

QuitPromptDialog::QuitPromptDialog(ImGuiDrawer* drawer, ReadPad read, std::function<void(Choice)> chosen)
    : ImGuiDialog(drawer), read_(std::move(read)), chosen_(std::move(chosen)) {}

void QuitPromptDialog::OnShow() {
    // The press that opened the prompt, or one still held, must not answer it.
    for (std::uint32_t user = 0; user < kUsers; ++user) {
        input::X_INPUT_GAMEPAD pad{};
        previous_[user] = read_ && read_(user, pad) ? pad.buttons.get() : 0;
    }
}

std::uint16_t QuitPromptDialog::NewPresses() {
    std::uint16_t presses = 0;
    for (std::uint32_t user = 0; user < kUsers; ++user) {
        input::X_INPUT_GAMEPAD pad{};
        // A pad that cannot be read counts as holding nothing.
        const std::uint16_t buttons = read_ && read_(user, pad) ? pad.buttons.get() : 0;
        // Keeps bits that are set now and were clear last frame: 0x0003 after 0x0001 leaves
        // 0x0002. A held button therefore counts once.
        presses |= buttons & ~previous_[user];
        previous_[user] = buttons;
    }
    return presses;
}

void QuitPromptDialog::Choose(Choice choice) {
    if (answered_) return;
    answered_ = true;
    if (chosen_) chosen_(choice);
}

void QuitPromptDialog::OnDraw(ImGuiIO& io) {
    const std::uint16_t presses = NewPresses();
    constexpr std::uint16_t kMoves =
        input::kButtonDpadLeft | input::kButtonDpadRight | input::kButtonDpadUp | input::kButtonDpadDown;
    // With two choices any direction is a toggle, and several directions in one frame flip it
    // once. The move comes before the choice, so a D-pad press and A in the same frame choose the
    // newly selected answer.
    if (presses & kMoves) selected_ = selected_ == Choice::Quit ? Choice::KeepPlaying : Choice::Quit;
    if (presses & (input::kButtonA | input::kButtonStart)) Choose(selected_);
    if (presses & (input::kButtonB | input::kButtonBack)) Choose(Choice::KeepPlaying);

    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoCollapse;
    if (ImGui::Begin("##quit_prompt", nullptr, kFlags)) {
        ImGui::TextUnformatted("Quit the game?");
        ImGui::Spacing();
        const auto button = [&](const char* label, Choice choice) {
            // One value decides both the push and the pop, which keeps ImGui's style stack
            // balanced.
            const bool selected = selected_ == choice;
            if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
            if (ImGui::Button(label)) Choose(choice);
            if (selected) ImGui::PopStyleColor();
        };
        button("Quit", Choice::Quit);
        ImGui::SameLine();
        button("Keep playing", Choice::KeepPlaying);
        ImGui::Spacing();
        ImGui::TextDisabled("D-pad: move   A: choose   B: keep playing");
    }
    // ImGui wants End after Begin whatever Begin returned.
    ImGui::End();
}

}  // namespace rex::ui
