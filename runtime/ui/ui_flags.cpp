/*
 * Defines the switch for developer key binds, on by default.
 */
#include "runtime/ui/ui_flags.h"

REX_DEFINE_bool(debug_hotkeys, true, "UI",
                "Developer keys (F3 the debug overlay, F4 the settings, ` the console) work; false leaves those "
                "keys to the game");
