// The "Compiling shaders" screen before Play: the decision whether the pipelines must be prepared,
// the screen that shows the preparation run's progress and lets the player skip it, and the Play
// request again once the run has ended, whatever its result.
#include <SDL2/SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "launcher/pages/pipelines_state.h"
#include "launcher/setup/pipelines.h"
#include "launcher/shell/app.h"
#include "launcher/shell/command_line.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"

namespace launcher {

namespace {

// Packed as ImGui takes them, with the alpha in the top byte: 0x1affffff is white at 26/255, about
// 10 %.
constexpr ui::Colour kPanelFill = 0xed151212;
constexpr ui::Colour kPanelOutline = 0x1affffff;
constexpr ui::Colour kHeading = 0xffefeded;
constexpr ui::Colour kBody = 0xffd0c9c9;
constexpr ui::Colour kNote = 0xffb2a9a9;
constexpr ui::Colour kBarTrack = 0x1fffffff;
constexpr ui::Colour kSpinnerTrack = 0xff302a2a;
constexpr ui::TextStyle kLabel{ui::Font::kSourceSansBold, 13, 0.22f};
constexpr ui::TextStyle kTitle{ui::Font::kOswaldBold, 40, 0};
constexpr ui::TextStyle kBodyStyle{ui::Font::kSourceSansRegular, 16, 0};
constexpr ui::TextStyle kCount{ui::Font::kSourceSansSemiBold, 15, 0};
constexpr ui::TextStyle kNoteStyle{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::HintButtonStyle kSkipButton{1, 'B', {ui::Font::kSourceSansSemiBold, 16, 0}, 60, 24, 10, 24, 10};

// Keeps no state: the arc's start comes from ImGui's clock at 5 radians a second, so a turn takes
// about 1.26 s whatever the frame rate. The arc spans 1.9 radians over the full track circle.
void Spinner(ImVec2 centre, float s) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddCircle(centre, 10 * s, kSpinnerTrack, 32, 2.5f * s);
    const float start = 5 * static_cast<float>(ImGui::GetTime());
    draw->PathArcTo(centre, 10 * s, start, start + 1.9f, 24);
    draw->PathStroke(ui::colour::kAccent, 0, 2.5f * s);
}

}  // namespace

bool PipelinesState::PrepareBeforePlay(App& app) {
    // Draw sets this flag when a preparation ends, and it is good for one start. Without it a
    // skipped or failed preparation could be found needed again, and Play would lead back to this
    // screen; clearing it makes the Play after that check anew.
    if (prepared) {
        prepared = false;
        return false;
    }
    // With the option off the check is not made at all and `first` keeps its value, which Draw
    // uses to choose the body text.
    if (!app.options().values.devuvo_z_avezirod || !PipelinesNeedPreparation(app.InstallFolder(), &first)) {
        return false;
    }
    // The same arguments the game is started with, as a vector: they travel as argv, never as one line.
    preparation.Start(app.InstallFolder(), LaunchArguments({"--launcher_"}));
    preparing = true;
    // The Play request is withdrawn while the screen shows; Draw makes it again at the end.
    app.SetPending(PendingAction::kNone);
    return true;
}

void PipelinesState::Draw(App& app, ImVec2 size) {
    if (!preparing) return;
    const PipelineProgress progress = preparation.Progress();
    // Whatever state is not Running ends the screen, a skip or a failure included, and nothing
    // more is drawn in that frame. `prepared` must be set by the time Play is asked for, so that
    // PrepareBeforePlay lets that start through.
    if (progress.state != PipelinePreparationState::Running) {
        preparing = false;
        prepared = true;
        preparation.Reset();
        app.SetPending(PendingAction::kPlay);
        return;
    }

    app.DrawBackground(size, 0.55f);
    const float s = ui::Scale();
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    // Worked out in unscaled units and scaled at the end: a window 700 units wide gives min(640,
    // 588) = 588, which leaves 56 on either side.
    const float width = std::min(640.0f, size.x / s - 112) * s;
    const float height = std::min(330.0f, size.y / s - 64) * s;
    const ImRect panel(origin.x + (size.x - width) / 2, origin.y + (size.y - height) / 2,
                       origin.x + (size.x + width) / 2, origin.y + (size.y + height) / 2);
    ui::FillRect(panel, kPanelFill, 16);
    ui::StrokeRect(panel, kPanelOutline, 16, 1);

    const float left = panel.Min.x + 36 * s;
    const float text_width = panel.GetWidth() - 72 * s;
    float y = panel.Min.y + 32 * s;
    ui::DrawText(kLabel, ImVec2(left, y), ui::colour::kAccent, ui::ToUpper("Stagefire"));
    y += ui::LineHeight(kLabel) + 8 * s;
    // The height taken by the wrapped text moves `y` on, so a translation that needs more lines
    // pushes down what follows.
    y += ui::DrawWrappedText(kTitle, ImVec2(left, y), text_width, 1.0f, kHeading, ui::ToUpper(app.Text(294)));
    y += 14 * s;
    y += ui::DrawWrappedText(kBodyStyle, ImVec2(left, y), text_width, 1.55f, kBody,
                             first ? app.Text(295) : ExtraTexts(app.language())[kExtraPreparedAgain]);
    y += 22 * s;
    // The total is 0 until it is known, which would make the fraction a division by zero; the
    // spinner stands in for the bar. With 30 of 120 done the bar is a quarter full.
    if (progress.total > 0) {
        const float fraction = static_cast<float>(static_cast<double>(progress.done) / static_cast<double>(progress.total));
        ui::ProgressBar(ImRect(left, y, left + text_width, y + 8 * s), fraction, kBarTrack, ui::colour::kAccent);
        y += 8 * s + 10 * s;
        ui::DrawText(kCount, ImVec2(left, y), kBody,
                     FillText(app.Text(296), {std::to_string(progress.done), std::to_string(progress.total)}));
    } else {
        Spinner(ImVec2(left + 10 * s, y + 10 * s), s);
    }

    // Placed from the panel's bottom edge and not from `y`, so the button stays put when the texts
    // above change length.
    const ImVec2 button(left, panel.Max.y - 84 * s);
    const std::string label = app.Text(297);
    const ui::ItemFlags flags = ui::HintButton("##skip_compiling", button, kSkipButton, label, true);
    app.SetFirstItem(ImGui::GetID("##skip_compiling"));
    const float note_left = button.x + ui::HintButtonWidth(kSkipButton, label) + 16 * s;
    ui::DrawWrappedText(kNoteStyle, ImVec2(note_left, button.y + 8 * s), panel.Max.x - 36 * s - note_left, 1.4f, kNote,
                        app.Text(298));
    // Skip does not close the screen here. The check at the top of Draw does so in a later frame,
    // once the progress no longer says Running.
    if ((flags & ui::kItemPressed) || ui::HintPressed(ui::Hint::kBack) || ui::KeyPressed(SDL_SCANCODE_ESCAPE)) {
        preparation.Skip();
    }
}

}  // namespace launcher
