#pragma once
// The set-up screen's one piece that runs off the UI thread, the disc image dialog's callback, is the
// OnFileDialogResult every dialog of the App shares.
#include "launcher/shell/app.h"
