#pragma once
#include "runtime/cvar_define.h"

// Developer key binds act only while this is true.
REX_DECLARE_bool(debug_hotkeys);
