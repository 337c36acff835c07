/*
 * Holds the parts of App that look across its features: freeing their textures, telling whether
 * anything is still going on, and waiting for background tasks at closing. BusyReason asks each
 * feature for its state and joins the answers into one text, which IsBusy reduces to yes or no.
 * Close then waits for running tasks one after another.
 */
#include "launcher/shell/tasks.h"

#include <chrono>
#include <utility>

#include "launcher/setup/data_root.h"
#include "launcher/shell/app.h"
#include "launcher/shell/device.h"
#include "launcher/ui/interact.h"

namespace launcher {

void App::ReleaseTextures() {
    achievements.ReleaseTextures();
    profiles.ReleaseProfileGameTextures();
    profiles.ReleaseAvatarTextures();
    if (profiles.photo_texture) ReleaseTexture(profiles.photo_texture);
    // Cleared so that a second call does not release the same texture again.
    profiles.photo_texture = nullptr;
}

// A finished update asks for the close only when nothing else is pending; a play or close already
// asked for is kept.
PendingAction ActionAfterUpdate(PendingAction pending, UpdateState state) {
    if (state == UpdateState::Done && pending == PendingAction::kNone) return PendingAction::kCloseForNewVersion;
    return pending;
}

// `preparing` has no entry in BusyReason, so this can be true while the reason is empty.
bool App::IsBusy() const { return pipelines.preparing || !BusyReason().empty(); }

std::string App::BusyReason() const {
    std::string text;
    // Adds a reason only when its condition holds, with a comma between reasons: a running game
    // and a pending update check give "the game, the update check".
    const auto add = [&text](bool holds, const char* reason) {
        if (!holds) return;
        if (!text.empty()) text += ", ";
        text += reason;
    };
    add(controls.capture.control >= 0 || controls.assigned_control >= 0, "a key being assigned");
    add(controls.calibration != CalibrationState::kIdle, "the whammy calibration");
    add(ui::FocusRequestPending(), "a focus request");
    // A focus request of the page does not count during setup.
    add(focus_.request && !setup_mode_, "the page's focus");
    add(controls.panel_focus_request, "the controls' focus");
    // 0 means no notice; otherwise the notice counts until its end time has passed.
    add(controls.notice_until_ns != 0 && steady_clock_ns() < controls.notice_until_ns, "a notice");
    add(achievements.task.Pending(), "the achievements' reading");
    add(profiles.games_task.Pending(), "the profile's games");
    add(game.running, "the game");
    add(updates.task.Pending(), "the update check");
    add(UpdateWorking(updates.update.Progress().state), "an update");
    add(dlc.Busy(), "the DLC");
    add(controls.meter.stream_open, "the microphone's meter");
    add(setup_mode_ && (setup.iso_task.Pending() || setup.extraction.Progress().state == ExtractionState::Running),
        "the install");
    return text;
}

void App::Close() {
    const auto wait = [](const auto& task, const char* name) {
        if (!task.Running()) return;
        // Logged before the wait, so that a closing that hangs shows in the log which task it
        // hangs on.
        Log("closing: waiting for %s", name);
        const auto start = std::chrono::steady_clock::now();
        task.Wait();
        Log("closing: %s done after %.1f s", name,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    // The waits follow one another while the later tasks run on, so each logged time is only what
    // was left of that task when its turn came.
    wait(achievements.task, "the achievements' reading");
    wait(updates.task, "the update check");
    wait(setup.iso_task, "the ISO check");
    wait(dlc.search, "the DLC search");
    wait(dlc.installed_task, "the installed DLC's listing");
    wait(profiles.games_task, "the profile's games");
}

}  // namespace launcher
