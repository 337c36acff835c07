// Stands in for the game's start until it is built: a pending Play is dropped with a log line, the
// running flag and the last exit code are kept, and nothing is drawn while the game would start.
#include "launcher/shell/app.h"
#include "launcher/shell/log.h"
#include "launcher/shell/main_loop.h"

namespace launcher {

void App::StartingScreen(ImVec2) {}

void App::OnGameStarted() {
    game_running = true;
    SetPending(PendingAction::kNone);
}

void App::OnGameEnded(std::uint32_t exit_code) {
    game_running = false;
    last_exit_code = exit_code;
    SetPending(PendingAction::kNone);
}

void PlayStep(App& app) {
    Log("Play: the game's start is not built yet");
    app.SetPending(PendingAction::kNone);
}

}  // namespace launcher
