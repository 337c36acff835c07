/*
 * Defines the runtime's settings, each with its type, name, default, category and help text. There
 * is no logic here: the definitions set no ranges and check no combinations, so that falls to the
 * code that reads a value.
 */
#include "runtime/runtime_flags.h"

REX_DEFINE_string(game_data_root, "", "Storage", "Folder holding the game's data (default.xex and the rest)");
REX_DEFINE_string(user_data_root, "", "Storage", "Folder for saves, content and achievements");
REX_DEFINE_string(update_data_root, "", "Storage", "Folder holding the title's update data");
REX_DEFINE_string(cache_root, "", "Storage", "Folder for caches (default: the user data folder's cache)");
REX_DEFINE_string(metadata_root, "", "Storage", "Folder for the title's metadata");
REX_DEFINE_string(profile_root, "", "Storage", "Root of the player profiles shared with the launcher");
REX_DEFINE_string(profile_name, "", "Storage", "Name of the active player profile");

REX_DEFINE_string(log_level, "info", "Logging", "Log level: trace, debug, info, warn, error, critical or off");
// Raises the level only while log_level is info; with log_level at warn, say, it changes nothing.
REX_DEFINE_bool(log_verbose, false, "Logging", "Log at trace level when log_level is info");

REX_DEFINE_string(resolution, "", "Display", "Output resolution as <width>x<height>; empty follows the window");
REX_DEFINE_bool(fullscreen, false, "Display", "Start in full screen");
REX_DEFINE_bool(fullscreen_exclusive, false, "Display", "Use an exclusive video mode in full screen");
REX_DEFINE_bool(vsync, true, "Display", "Wait for the display's vertical blank when presenting");
REX_DEFINE_bool(vblank_follows_display, true, "Display",
                "Time the emulated vertical blank from video_mode_refresh_rate exactly");
// For example, a 1280x720 image in a 1920x1200 window is shown at 1920x1080, with bars of 60
// pixels above and below.
REX_DEFINE_bool(present_letterbox, true, "Display", "Keep the image's aspect ratio with bars");
// Counted from 1, so a lookup in a zero-based list has to subtract one.
REX_DEFINE_int32(monitor, 1, "Display", "Monitor to use, counted from 1 (the primary monitor first)");
REX_DEFINE_int32(window_width, 1280, "Display", "Window width in pixels");
REX_DEFINE_int32(window_height, 720, "Display", "Window height in pixels");
// Separate from the window's size, though both default to 1280x720: changing one leaves the other
// as it is.
REX_DEFINE_int32(video_mode_width, 1280, "Display", "Width of the emulated video mode");
REX_DEFINE_int32(video_mode_height, 720, "Display", "Height of the emulated video mode");
// A double, so that fractional rates such as 59.94 can be given.
REX_DEFINE_double(video_mode_refresh_rate, 60.0, "Display", "Refresh rate of the emulated video mode in Hz");
// The two axes are set separately; 1 keeps the game's own size, and 2 on both draws four times the
// pixels.
REX_DEFINE_int32(draw_resolution_scale_x, 1, "GPU", "Horizontal multiple of the game's draw resolution");
REX_DEFINE_int32(draw_resolution_scale_y, 1, "GPU", "Vertical multiple of the game's draw resolution");
REX_DEFINE_int32(anisotropic_override, 3, "GPU", "Anisotropic filtering level forced on textures");

REX_DEFINE_uint32(user_language, 1, "Kernel", "Language the console reports to the title");
// Counted in MiB: 256 is 0x10000000 bytes. From 4096 on, the byte count no longer fits in 32 bits.
REX_DEFINE_uint32(rexcrt_heap_size_mb, 256, "Kernel", "Size of the guest C run-time heap in MiB");
