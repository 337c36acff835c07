// The App's side of the game's run: the bookkeeping when the game starts and ends, and the screen
// drawn over everything until the game's window is on screen.
#include <cmath>

#include "launcher/shell/app.h"
#include "launcher/shell/game_process.h"
#include "launcher/shell/game_run_state.h"
#include "launcher/shell/log.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/text.h"

namespace launcher {
namespace {

constexpr ui::Colour kDim = 0xff100e0e;
constexpr ui::Colour kTrack = 0xff302a2a;
constexpr ui::Colour kStartingText = 0xffefeded;
// A full turn takes 2π / 5, about 1.26 seconds.
constexpr float kTurnsPerSecond = 5;  // radians
// About 109 degrees, so a little under a third of the ring is lit.
constexpr float kArc = 1.9f;          // radians

}  // namespace

// Clears what the previous run left (exit code, signal, profile notice) before the play session
// begins, so the pages cannot show an old result beside a running game.
void App::OnGameStarted() {
    SetPending(PendingAction::kNone);
    controls.StopMicrophoneMeter();
    game.running = true;
    game.last_exit_code = 0;
    game.last_end_signal = 0;
    profiles.notice.clear();
    ProfileStore& store = profiles.store;
    // Find gives null when the current id has no profile. A store marked as newer_schema is left
    // unwritten, but the play session below starts in either case.
    if (Profile* profile = store.Find(store.current); profile && !store.newer_schema) {
        profile->last_used = wall_clock_seconds_();
        store.SaveProfile(*profile);
    }
    profiles.StartPlaySession(*this);
}

// The run is marked as over first, so the session's end, the page change and both reloads already
// see game.running as false.
void App::OnGameEnded(std::uint32_t exit_code, int end_signal) {
    SetPending(PendingAction::kNone);
    game.running = false;
    game.last_exit_code = exit_code;
    game.last_end_signal = end_signal;
    if (end_signal != 0) Log("the game was ended by signal %d (%s)", end_signal, SignalName(end_signal).c_str());
    profiles.EndPlaySession(*this);
    // The page change also ends any input assignment and value change.
    GoToPage(kPlayPage, true);
    achievements.Load(*this);
    profiles.LoadProfileGames(*this);
}

// Draws a dimmed, full-size window with a turning arc and one line of text. It takes neither mouse
// nor navigation input and never asks for the focus.
void DrawStartingScreen(ImVec2 size, const char* text) {
    const float s = ui::Scale();
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->Pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##starting", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    list->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y), ui::ScaleAlpha(kDim, 0.88f));
    // The text starts 18 + 22 = 40 scaled pixels under the ring's centre. Raising the centre by 28
    // puts the text's top 12 below the window's middle, so the pair looks centred.
    const ImVec2 centre(origin.x + size.x / 2, origin.y + size.y / 2 - 28 * s);
    const float radius = 18 * s;
    list->AddCircle(centre, radius, kTrack, 48, 3 * s);
    // The angle follows the clock rather than a frame count, so the speed is the same at any frame
    // rate: after 2 seconds the arc starts at 10 radians.
    const float from = kTurnsPerSecond * static_cast<float>(ImGui::GetTime());
    list->PathArcTo(centre, radius, from, from + kArc, 24);
    list->PathStroke(ui::colour::kAccent, 0, 3 * s);
    const ui::TextStyle style{ui::Font::kSourceSansSemiBold, 18, 0};
    const float width = ui::MeasureText(style, text).x;
    // Adding 0.5 before floor rounds to a whole pixel (100.6 becomes 101), which keeps the glyphs
    // sharp.
    ui::DrawText(style,
                 ImVec2(std::floor(centre.x - width / 2 + 0.5f), std::floor(centre.y + radius + 22 * s + 0.5f)),
                 kStartingText, text);
    ImGui::End();
    ImGui::PopStyleVar(2);
}

}  // namespace launcher
