#pragma once
// The self-update's state, which the Updates page shows and the Play page's card tells: where the
// releases are listed, the release check and its last result, and the update's worker.
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

#include "launcher/shell/page_numbers.h"
#include "launcher/shell/tasks.h"
#include "launcher/update/release_check.h"
#include "launcher/update/update.h"

namespace launcher {

class App;

// The action once the update's worker has reached `state`: a finished update closes the launcher for
// the new version, but only once no other action is pending.
PendingAction ActionAfterUpdate(PendingAction pending, UpdateState state);

struct UpdatesState {
    std::string release_url;   // the release list's address; empty: no check is made
    std::string updated_from;  // the version the last update replaced, from the command line; empty: none
    Task<UpdateCheck> task;
    std::optional<UpdateCheck> last_check;  // the last finished check
    Update update;
    // How often the update's leftovers were cleaned: once at start in every mode.
    int leftover_cleanings = 0;

    // Starts a check unless one is pending or there is no address.
    void CheckNow();
    // Takes a finished check (a list read stores its time in the options), and closes the launcher
    // for the new version once the update is done; every frame.
    void Apply(App& app);
    // Removes what an earlier update left in the installation folder.
    void CleanLeftovers(App& app);
    // The page, into the content rectangle.
    void Draw(App& app, const ImRect& content);

private:
    // The page's parts: the check's card with its button, the start-up check's panel, and the notes
    // of the newer releases. The card gives its rectangle.
    ImRect DrawStatusCard(App& app, ImVec2 at);
    void DrawStartupPanel(App& app, ImVec2 at);
    void DrawReleaseNotes(App& app, const ImRect& notes);
};

}  // namespace launcher
