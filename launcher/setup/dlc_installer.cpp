/*
 * Runs one child process per content package, in order, and judges each run by its exit code
 * together with a header file that must appear while it runs. The class starts a worker thread
 * that runs the loop, which writes progress under the shared mutex while callers poll copies of
 * it. A package that fails is recorded by name and the loop goes on to the next.
 */
#include "launcher/setup/dlc_installer.h"

#include <algorithm>
#include <system_error>

#include "launcher/setup/data_root.h"
#include "launcher/shell/command_line.h"
#include "platform/sdl3/child_process.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStepMs = 250;
constexpr int kAfterTerminateMs = 5000;

// Runs the installation mode for one package; true when it ended with code 0. While it runs,
// `measured` is told the bytes its folder holds so far.
template <typename Measured>
bool RunInstallation(const fs::path& launcher_folder, const DlcPackage& package,
                     const std::vector<std::string>& folder_arguments, std::chrono::milliseconds time_limit,
                     Measured&& measured) {
    platform::ChildProcess child;
    std::vector<std::string> arguments = folder_arguments;
    arguments.push_back("--install_content=" + package.path.string());
    if (!child.Start(launcher_folder / "StagefireRecomp", arguments, launcher_folder, {})) {
        return false;
    }
    const Clock::time_point start = Clock::now();
    const fs::path folder = DlcContentFolder(launcher_folder) / package.file_name;
    // Each wait that runs out gives one check of the limit and one size measurement, so an overrun
    // is noticed about a step late.
    while (!child.Wait(kStepMs)) {
        if (Clock::now() - start >= time_limit) {
            child.Terminate(1);
            child.Wait(kAfterTerminateMs);
            break;
        }
        measured(FolderSize(folder));
    }
    // A child without an exit code counts as 1, a failure.
    return child.ExitCode().value_or(1) == 0;
}

}  // namespace

void InstallDlcPackages(const fs::path& launcher_folder, const std::vector<DlcPackage>& packages,
                        const std::vector<std::string>& folder_arguments, std::chrono::milliseconds time_limit,
                        std::mutex& mutex, DlcInstallProgress& progress) {
    const fs::path content = DlcContentFolder(launcher_folder);
    std::uint64_t counted = 0;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const DlcPackage& package = packages[i];
        {
            std::lock_guard lock(mutex);
            progress.index = i;
            progress.name = package.display_name;
            progress.done = counted;
        }
        // Only this run's header counts as its outcome.
        const fs::path header = DlcHeaderPath(launcher_folder, package.file_name);
        std::error_code error;
        fs::remove(header, error);
        const fs::path folder = content / package.file_name;
        // Taken before the child starts, since afterwards its new folder could not be told from an
        // older one.
        const bool folder_was_there = fs::exists(fs::symlink_status(folder, error));
        const bool exited_well =
            RunInstallation(launcher_folder, package, folder_arguments, time_limit, [&](std::uint64_t bytes) {
            std::lock_guard lock(mutex);
            // Capped at the package's own size so that a larger folder cannot eat into the next
            // package's share: with 100 counted and a package of 50, a folder of 70 shows 150.
            progress.done = counted + std::min(bytes, package.content_size);
        });
        const bool installed = exited_well && fs::exists(fs::symlink_status(header, error));
        // A partial folder would read as installed at the next scan, and the package would never be
        // tried again; what was there before this run is not ours to delete.
        if (!installed && !folder_was_there) fs::remove_all(folder, error);
        // Failed packages are added too; otherwise `done` would end short of `total`.
        counted += package.content_size;
        std::lock_guard lock(mutex);
        progress.done = counted;
        if (installed) {
            ++progress.installed;
        } else {
            progress.failed.push_back(package.display_name);
        }
    }
    std::lock_guard lock(mutex);
    progress.state = 2;
}

DlcInstaller::~DlcInstaller() {
    if (worker_.joinable()) worker_.join();
}

void DlcInstaller::Start(const fs::path& launcher_folder, std::vector<DlcPackage> packages) {
    // A finished thread stays joinable until joined, and assigning over a joinable std::thread
    // terminates the program.
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard lock(mutex_);
        progress_ = {};
        // Set before the thread exists, so a poll right after Start does not see idle.
        progress_.state = 1;
        progress_.count = packages.size();
        for (const DlcPackage& package : packages) progress_.total += package.content_size;
    }
    // The worker owns copies of its inputs, so a later set_time_limit leaves this run alone; only
    // the mutex and the progress are reached through `this`.
    worker_ = std::thread([this, folder = launcher_folder, packages = std::move(packages),
                           arguments = FolderArguments(), limit = time_limit_] {
        InstallDlcPackages(folder, packages, arguments, limit, mutex_, progress_);
    });
}

DlcInstallProgress DlcInstaller::Progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void DlcInstaller::ClearFinished() {
    std::lock_guard lock(mutex_);
    if (progress_.state == 2) progress_ = {};
}

}  // namespace launcher
