#pragma once
// The DLC page's state and what it does between frames: the chosen folder, its search, the listing
// of what is installed, the installer, and what the page remembers between frames. UI thread.
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/setup/dlc_installer.h"
#include "launcher/setup/dlc_packages.h"
#include "launcher/shell/dialog_result.h"
#include "launcher/shell/tasks.h"
#include "launcher/ui/path_prompt.h"

namespace launcher {

class App;
struct DlcStatus;

struct DlcState {
    std::string folder;  // the last folder (or file) a search was started for
    Task<std::vector<DlcPackage>> search;
    std::optional<std::vector<DlcPackage>> packages;  // the last search's result
    Task<std::vector<InstalledDlc>> installed_task;
    std::optional<std::vector<InstalledDlc>> installed;
    DlcInstaller installer;
    bool listing_requested = false;
    bool install_watched = false;          // from an install's start until the page saw it finish
    std::vector<std::string> names_sent;   // file names handed to the last install
    std::set<std::string> new_names;       // installed during this run of the launcher
    std::string removal_armed;             // the entry whose Remove was pressed once; empty: none
    ui::PathPrompt prompt;                 // the typed folder where no dialog can be shown
    std::shared_ptr<DialogResult> dialog = std::make_shared<DialogResult>();  // the folder dialog's choice

    // Starts the search of a chosen folder (or file), unless a search or an install runs.
    void SetFolder(App& app, const std::string& chosen);
    void OpenFolderDialog(App& app);
    // Lists the installed content again (once the listing running now is taken).
    void RefreshInstalled(App& app);
    // Takes the dialog's choice, the search's result (starting the install of what is new), the
    // listing, and the end of an install; every frame.
    void Poll(App& app);
    // Removes an installed entry by its folder name and reads the listing again.
    void Remove(App& app, const std::string& name);
    // The page, into the content rectangle.
    void Draw(App& app, const ImRect& content);
    // The typed-path prompt of the page; a typed folder goes where the dialog's would.
    void Prompt(App& app);
    // The search, the listing or an install runs.
    bool Busy() const { return search.Pending() || installed_task.Pending() || installer.Progress().state == 1; }

private:
    // The page's two panels: choosing a folder with the state of its install, and the installed list.
    void DrawInstallPanel(App& app, const ImRect& install, const DlcStatus& status, bool popup_before);
    void DrawInstalledPanel(App& app, const ImRect& listed, const DlcInstallProgress& progress);
};

}  // namespace launcher
