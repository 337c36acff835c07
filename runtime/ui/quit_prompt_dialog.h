#pragma once
// The quit prompt as the player sees it: a question with a quit and a keep-playing choice, answered with
// the mouse or any controller (the D-pad moves, A or Start choose, B or Back keep playing). What the
// controllers held when it opened does not count until released.
#include <array>
#include <cstdint>
#include <functional>

#include "runtime/input/x_input.h"
#include "runtime/ui/imgui_dialog.h"

namespace rex::ui {

class QuitPromptDialog final : public ImGuiDialog {
public:
    enum class Choice { Quit, KeepPlaying };
    using ReadPad = std::function<bool(std::uint32_t user, input::X_INPUT_GAMEPAD& gamepad)>;
    // `chosen` is called from the dialog's frame, once; it must not delete the dialog there.
    QuitPromptDialog(ImGuiDrawer* drawer, ReadPad read, std::function<void(Choice)> chosen);

    int DrawOrder() const override { return 1000; }  // over every overlay
    void OnShow() override;
    void OnDraw(ImGuiIO& io) override;

private:
    static constexpr std::uint32_t kUsers = 4;
    // The buttons that went down on any controller since the last frame.
    std::uint16_t NewPresses();
    void Choose(Choice choice);

    ReadPad read_;
    std::function<void(Choice)> chosen_;
    std::array<std::uint16_t, kUsers> previous_{};
    Choice selected_ = Choice::KeepPlaying;  // the safe choice first
    bool answered_ = false;
};

}  // namespace rex::ui
