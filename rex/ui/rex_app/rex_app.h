#pragma once
// The application frame's own keys.
#include "runtime/cvar_define.h"

REX_DECLARE_bool(achievements_cache_only);
REX_DECLARE_string(install_content);
REX_DECLARE_string(gpu_plugin);
REX_DECLARE_string(gpu_backend);
