#pragma once
// Installs content packages on a thread of its own, one run of the main program's content
// installation mode per package, and keeps the progress the DLC page and the shell poll.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/setup/dlc_packages.h"

namespace launcher {

struct DlcInstallProgress {
    int state = 0;            // 0 idle, 1 running, 2 done
    std::uint64_t index = 0;  // the package being installed, from 0
    std::uint64_t count = 0;  // packages in this run
    std::string name;         // display name of the package being installed
    std::uint64_t done = 0;   // bytes counted as installed so far; reaches `total` at the end
    std::uint64_t total = 0;  // the packages' content sizes together
    std::uint64_t installed = 0;
    std::vector<std::string> failed;  // display names, in order
};

class DlcInstaller {
public:
    DlcInstaller() = default;
    // Joins the worker: a run is never stopped, so this waits for it to end.
    ~DlcInstaller();
    DlcInstaller(const DlcInstaller&) = delete;
    DlcInstaller& operator=(const DlcInstaller&) = delete;

    // Starts a run over `packages` in the program beside the launcher, given the folders the launcher
    // was given. UI thread; only while none runs.
    void Start(const std::filesystem::path& launcher_folder, std::vector<DlcPackage> packages);
    // A copy taken under the mutex.
    DlcInstallProgress Progress() const;
    // A finished run's progress back to idle; a running or idle one stays.
    void ClearFinished();
    // How long one package's run may take before it is ended (30 minutes).
    void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }

private:
    mutable std::mutex mutex_;
    DlcInstallProgress progress_;  // written by the worker under `mutex_`
    std::chrono::milliseconds time_limit_ = std::chrono::minutes(30);
    std::thread worker_;
};

// The worker's body: installs each package in turn, each run given `folder_arguments` before its
// package, writing `progress` under `mutex`.
void InstallDlcPackages(const std::filesystem::path& launcher_folder, const std::vector<DlcPackage>& packages,
                        const std::vector<std::string>& folder_arguments, std::chrono::milliseconds time_limit,
                        std::mutex& mutex, DlcInstallProgress& progress);

}  // namespace launcher
