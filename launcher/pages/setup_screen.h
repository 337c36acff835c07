#pragma once
// The set-up screen's one piece that runs off the UI thread: the disc image dialog's callback.

namespace launcher {

// The file dialog's callback, on the dialog's thread. `userdata` is a heap copy of the shared pointer
// to the App's dialog result, which the callback owns and frees in every case; only a chosen path
// (a list whose first entry is not null) is stored, under the result's mutex.
void OnFileDialogResult(void* userdata, const char* const* filelist, int filter);

}  // namespace launcher
