/*
 * Takes the heap pointer into a unique_ptr before looking at the list, so a cancelled dialog frees
 * it too.
 */
#include "launcher/shell/dialog_result.h"

namespace launcher {

void OnFileDialogResult(void* userdata, const char* const* filelist, int) {
    const std::unique_ptr<std::shared_ptr<DialogResult>> result(static_cast<std::shared_ptr<DialogResult>*>(userdata));
    if (filelist && filelist[0]) (*result)->Put(filelist[0]);
}

}  // namespace launcher
