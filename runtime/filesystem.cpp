/*
 * Answers where the running program lies, with a process-wide folder override in front.
 * GetExecutableFolder takes the override if one is set, otherwise the parent of the platform's
 * executable path; GetExecutablePath ignores the override.
 */
#include "runtime/filesystem.h"

#include <mutex>

#include "platform/known_folders.h"

namespace rex::filesystem {
namespace {

struct FolderOverride {
    std::mutex mutex;
    std::filesystem::path folder;  // guarded by mutex; empty = no override
};

FolderOverride& Override() {
    static FolderOverride instance;
    return instance;
}

}  // namespace

std::filesystem::path GetExecutablePath() { return platform::ExecutablePath(); }

std::filesystem::path GetExecutableFolder() {
    {
        FolderOverride& state = Override();
        std::lock_guard lock(state.mutex);
        // The path is copied while the lock is held, so a concurrent SetExecutableFolder cannot
        // change it midway.
        if (!state.folder.empty()) return state.folder;
    }
    return GetExecutablePath().parent_path();
}

namespace testing {
void SetExecutableFolder(const std::filesystem::path& folder) {
    FolderOverride& state = Override();
    std::lock_guard lock(state.mutex);
    state.folder = folder;
}
}  // namespace testing

}  // namespace rex::filesystem
