#pragma once
// Installs a release over the running installation on a worker thread: download into the staging
// folder "update", proof by SHA-256, unpacking, and a replacement that keeps each old file as a backup
// until every new file is in place, so that any failure can be rolled back.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "launcher/update/http_client.h"
#include "launcher/update/release_check.h"

namespace launcher {

enum class UpdateState : std::int32_t {
    Idle = 0,
    Downloading = 1,
    Verifying = 2,
    Installing = 3,
    Done = 4,  // the new files are in place
    Failed = 5,
    Cancelled = 6,
};

enum class UpdateErrorKind : std::int32_t {
    General = 0,
    NoChecksum = 1,        // the release gives no usable SHA-256
    ChecksumMismatch = 2,  // or the digest could not be computed
    FileInUse = 3,         // a file cannot be moved aside; `detail` names it
};

struct UpdateProgress {
    UpdateState state = UpdateState::Idle;
    std::uint64_t received = 0;
    std::uint64_t total = 0;  // the release's size, then the download's announced length
    std::string error;        // English
    UpdateErrorKind error_kind = UpdateErrorKind::General;
    std::string detail;  // the archive-relative name of a file that could not be moved aside
};

class Update {
public:
    Update() = default;
    // Cancels a download in progress and waits for the worker; a run past its download ends its work.
    ~Update();
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

    // UI thread. Ends a previous run first (cancelling it and waiting), then installs `release` into
    // `install_folder` on a new worker.
    void Start(const Release& release, const std::filesystem::path& install_folder);
    // Any thread: a copy of the progress.
    UpdateProgress Progress() const;

    // Set before `Start`: the downloads' options, and a function the worker calls with every progress
    // whose state changed (tests and the probe record the states with it).
    HttpOptions http_options{};
    std::function<void(const UpdateProgress&)> on_state{};

private:
    void Run(Release release, std::filesystem::path install_folder);
    // Unpacks and replaces; false after recording a failure (the installation then is as before).
    bool Install(const std::filesystem::path& archive, const std::filesystem::path& install_folder,
                 const std::filesystem::path& files);
    void Fail(std::string text, UpdateErrorKind kind = UpdateErrorKind::General, std::string detail = {});
    void SetState(UpdateState state);
    void Announce();

    std::thread worker_;
    std::atomic<bool> cancel_{false};  // set by the UI thread, read by the download on the worker
    mutable std::mutex mutex_;         // guards progress_
    UpdateProgress progress_;
};

// The path rule for names from outside (archive entries, leftover lines): relative, no ':', and made of
// non-empty components that are neither "." nor ".." and hold no '\' and no control byte.
bool IsSafeRelativePath(std::string_view path);

// Deletes a file, or a folder with everything in it (links are removed, not followed); errors ignored.
void RemoveTree(const std::filesystem::path& path);

// At start-up: removes a staging folder left by a cut-off run and the backups listed in
// "update-leftovers.txt" that can be deleted now, keeping the list of the rest.
void CleanUpdateLeftovers(const std::filesystem::path& install_folder);

}  // namespace launcher
