// The DLC page's work: searching a chosen folder, installing what it holds that is new, reading the
// listing of installed content, and removing an entry. All of it on the UI thread; the search and
// the listing run as tasks, the installation on the installer's thread.
#include <memory>
#include <system_error>

#include "launcher/setup/data_root.h"
#include "launcher/shell/app.h"
#include "platform/sdl3/dialogs.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The folder dialog's callback, on the dialog's thread: it owns the copy of the shared result it
// was given, and only a chosen path changes anything.
void OnFolderDialogResult(void* userdata, const char* const* filelist, int) {
    auto* result = static_cast<std::shared_ptr<App::DialogResult>*>(userdata);
    if (filelist && filelist[0]) {
        std::lock_guard lock((*result)->mutex);
        (*result)->path = filelist[0];
    }
    delete result;
}

bool IsRealFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

}  // namespace

void App::SetDlcFolder(const std::string& folder) {
    if (dlc.search.Pending() || dlc.installer.Progress().state == 1) return;
    dlc.folder = folder;
    dlc.packages.reset();
    dlc.installer.ClearFinished();
    dlc.search.Start(
        "the DLC search",
        [chosen = fs::path(folder), launcher_folder = InstallFolder()] { return ScanDlcPackages(chosen, launcher_folder); },
        [](std::string) { return std::vector<DlcPackage>{}; });
}

void App::OpenDlcFolderDialog() {
    sdl3::ShowOpenFolderDialog(OnFolderDialogResult, new std::shared_ptr<DialogResult>(dlc_dialog_), window_, nullptr,
                               false);
}

void App::RefreshInstalledDlc() {
    dlc.listing_requested = true;
    if (dlc.installed_task.Pending()) return;
    dlc.installed_task.Start(
        "the installed DLC's listing", [launcher_folder = InstallFolder()] { return ListInstalledDlc(launcher_folder); },
        [](std::string) { return std::vector<InstalledDlc>{}; });
}

void App::PollDlc() {
    std::optional<std::string> chosen;
    {
        std::lock_guard lock(dlc_dialog_->mutex);
        chosen.swap(dlc_dialog_->path);
    }
    if (chosen) SetDlcFolder(*chosen);

    if (dlc.search.Finished()) {
        dlc.packages = dlc.search.Take();
        std::vector<DlcPackage> selected;
        dlc.names_sent.clear();
        for (const DlcPackage& package : *dlc.packages) {
            if (package.content_type != 2 || package.installed) continue;
            selected.push_back(package);
            dlc.names_sent.push_back(package.file_name);
        }
        if (!selected.empty()) {
            dlc.installer.Start(InstallFolder(), std::move(selected));
            dlc.install_watched = true;
        }
    }
    if (dlc.installed_task.Finished()) dlc.installed = dlc.installed_task.Take();

    if (dlc.install_watched && dlc.installer.Progress().state == 2) {
        dlc.install_watched = false;
        RefreshInstalledDlc();
        const fs::path content = DlcContentFolder(InstallFolder());
        for (const std::string& name : dlc.names_sent) {
            if (IsRealFolder(content / name)) dlc.new_names.insert(name);
        }
        if (dlc.packages) {
            for (DlcPackage& package : *dlc.packages) package.installed = IsRealFolder(content / package.file_name);
        }
    }
}

void App::RemoveDlc(const std::string& name) {
    RemoveInstalledDlc(InstallFolder(), name);
    dlc.removal_armed.clear();
    dlc.new_names.erase(name);
    RefreshInstalledDlc();
    if (dlc.packages) {
        for (DlcPackage& package : *dlc.packages) {
            if (package.file_name == name) package.installed = false;
        }
    }
}

}  // namespace launcher
