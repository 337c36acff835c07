/*
 * Runs the release check in the background and brings its result into the launcher's state.
 * CheckNow starts the fetch, and Apply, called each frame, moves the finished result into
 * last_check, which stays until a later check replaces it.
 */
#include "launcher/pages/updates_state.h"

#include <string>
#include <utility>

#include "launcher/shell/app.h"
#include "launcher/shell/log.h"

namespace launcher {

void UpdatesState::CheckNow() {
    if (task.Pending() || release_url.empty()) return;
    Log("update check: asking %s", release_url.c_str());
    task.Start(
        "the update check", [url = release_url] { return FetchReleases(url); },
        [](std::string error) {
            // An error text becomes an ordinary result, so Apply has one kind of value to take.
            UpdateCheck failed;
            failed.error = std::move(error);
            return failed;
        });
}

void UpdatesState::Apply(App& app) {
    if (task.Finished()) {
        last_check = task.Take();
        last_check->finished_at = app.WallClock();
        if (last_check->ok) {
            Log("update check: %zu releases listed%s%s", last_check->releases.size(),
                last_check->releases.empty() ? "" : ", the newest ",
                last_check->releases.empty() ? "" : last_check->releases.front().tag.c_str());
        } else {
            Log("update check failed: %s", last_check->error.c_str());
        }
        // A rate-limited answer still replaces last_check but leaves the stored time unchanged.
        if (last_check->ok && !last_check->rate_limited) {
            app.options().values.launcher_last_update_check = app.WallClock();
            app.SaveOptions();
        }
    }
    // Runs even when no check has finished, since the update advances independently of it.
    app.SetPending(ActionAfterUpdate(app.Pending(), update.Progress().state));
}

void UpdatesState::CleanLeftovers(App& app) {
    ++leftover_cleanings;
    CleanUpdateLeftovers(app.InstallFolder());
}

}  // namespace launcher
