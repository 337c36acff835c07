#pragma once
// The runtime's own configuration keys, read by the application frame's start-up stages.
#include "runtime/cvar_define.h"

// Folders and the profile (text).
REX_DECLARE_string(game_data_root);
REX_DECLARE_string(user_data_root);
REX_DECLARE_string(update_data_root);
REX_DECLARE_string(cache_root);
REX_DECLARE_string(metadata_root);
REX_DECLARE_string(profile_root);
REX_DECLARE_string(profile_name);

// Logging.
REX_DECLARE_string(log_level);
REX_DECLARE_bool(log_verbose);

// Display and presentation.
REX_DECLARE_string(resolution);
REX_DECLARE_bool(fullscreen);
REX_DECLARE_bool(fullscreen_exclusive);
REX_DECLARE_bool(vsync);
REX_DECLARE_bool(vblank_follows_display);
REX_DECLARE_bool(present_letterbox);
REX_DECLARE_int32(monitor);
REX_DECLARE_int32(window_width);
REX_DECLARE_int32(window_height);
REX_DECLARE_int32(video_mode_width);
REX_DECLARE_int32(video_mode_height);
REX_DECLARE_double(video_mode_refresh_rate);
REX_DECLARE_int32(draw_resolution_scale_x);
REX_DECLARE_int32(draw_resolution_scale_y);
REX_DECLARE_int32(anisotropic_override);

// The guest system.
REX_DECLARE_uint32(user_language);
REX_DECLARE_uint32(rexcrt_heap_size_mb);
