#pragma once
// File and folder dialogs with SDL3's callback contract, shown by zenity. The call returns at once;
// the callback runs later on a thread of the dialog's own with
//   filelist null           an error (no zenity, or it failed; the reason is logged),
//   filelist[0] null        the player cancelled,
//   otherwise               the chosen paths, ended by a null entry.
// `filter` is always -1: zenity does not say which filter was in use.
#include "platform/sdl3/window.h"

#include <string>

namespace sdl3 {

// `pattern` is a list of extensions separated by ';' ("jpg;jpeg;png"), or "*" for every file.
struct DialogFileFilter {
    const char* name;
    const char* pattern;
};

using DialogFileCallback = void (*)(void* userdata, const char* const* filelist, int filter);

// Everything given is copied before the call returns. `window`, when given, is the dialog's parent.
void ShowOpenFileDialog(DialogFileCallback callback, void* userdata, Window* window,
                        const DialogFileFilter* filters, int filter_count, const char* default_location,
                        bool allow_many);
void ShowOpenFolderDialog(DialogFileCallback callback, void* userdata, Window* window,
                          const char* default_location, bool allow_many);

// False when no dialog can be shown (zenity is not installed): a page then offers a typed path.
bool DialogsAvailable();

// zenity's filter argument for one filter: "Discs | *.[iI][sS][oO]". The patterns ignore case, as
// the player expects of extensions.
std::string ZenityFilterArgument(const DialogFileFilter& filter);

}  // namespace sdl3
