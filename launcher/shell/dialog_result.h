#pragma once
// A path chosen in a file or folder dialog (or typed where none can be shown), handed from the
// dialog's thread to the UI thread.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace launcher {

struct DialogResult {
    std::mutex mutex;
    std::optional<std::string> path;

    void Put(std::string chosen) {
        std::lock_guard lock(mutex);
        path = std::move(chosen);
    }
    // The path put since the last call.
    std::optional<std::string> Take() {
        std::lock_guard lock(mutex);
        std::optional<std::string> taken;
        taken.swap(path);
        return taken;
    }
};

// The callback of every file and folder dialog, on the dialog's thread. `userdata` is a heap copy of
// the shared pointer to the page's dialog result, which the callback owns and frees in every case;
// only a chosen path (a list whose first entry is not null) is put.
void OnFileDialogResult(void* userdata, const char* const* filelist, int filter);

}  // namespace launcher
