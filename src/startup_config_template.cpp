#include "src/startup.h"

namespace stagefire {

// Every line ends with a line feed and no line is blank: EnsureConfigFile reads blocks out of this text
// by those two rules, and the launcher reads the file that it becomes.
const std::string_view kConfigFileTemplate = R"cfg(# StagefireRecomp.exe runtime configuration, loaded at startup. The game recreates this file with these
# defaults if it is missing, and adds the settings an existing file lacks. Stagefire Launcher saves its choices to
# stagefire_options.toml, which is loaded after this file; command line options (--name=value) win over both.
log_level = "info"
# Do not wait at the end of the frame for new D3D12 pipelines (a stutter the first time an effect
# appears): the object appears a few frames later. false = wait.
gpu_async_pipelines_no_frame_wait = true
# Translate the shaders' control flow with if blocks instead of a switch. In TidecrownRecomp the
# switch (the SDK's default) made the pixel shader body re-execute under GPU load and lit objects
# turned into flat saturated colors. true = the SDK default.
dxbc_switch = false
# Clears drawn through a surface with another MSAA mode or pitch than the scene's: without the two
# settings below, the SDK copies the render target into that alias and back again around each such
# clear.
# Run the vertex shader of unclipped draws on the CPU, so that the SDK knows how much EDRAM they use
# (the Kestrel default; the SDK default is false).
execute_unclipped_draw_vs_on_cpu = true
# And skip the copy into a render target when the draw replaces every sample of it. false = the copy
# is made anyway.
render_target_skip_transfers_on_overwrite = true
# Write constant full-coverage draws (clears) straight into the render targets that hold that
# memory. Off: in MorrowispRecomp it removed all the geometry from a cinematic (a bug not found yet).
render_target_draw_clears = false
# Keep the GPU copies of memory that the CPU uploaded valid across frames. The SDK default (true)
# uploads every page that the CPU uploaded again the next frame, even when it did not change.
# false = the Kestrel behaviour.
clear_memory_page_state = false
# Anisotropic filtering of the textures that have mipmaps: 5 = 16x, 4 = 8x, 3 = 4x (the SDK
# default), 2 = 2x, 0 = off, -1 = only what the game asks for.
# The launcher's "Anisotropic filtering" row sets it.
anisotropic_override = 5
# Call the game's audio callback at least 3 ms apart (the console calls it every 5.3 ms), not in the
# bursts of two the host device frees frames in. FMOD's mixer polls how far its two-block ring has
# been read and missed most blocks: from the title screen on, the music played as noise. 0 = the SDK
# default (no spacing).
audio_callback_min_interval_us = 3000
# Audio frames queued for the sound device, 5.3 ms each. 4 is the least that the SDK allows: 21 ms
# less delay between a strum and its sound than the SDK's 8.
# 8 = the SDK default.
audio_maxqframes = 4
# The SDK's audio threads run in the Windows multimedia class "Pro Audio", like the sound device's
# own thread.
# false = normal priority (the SDK default).
audio_thread_priority = true
# When the game's sound still comes late, the silence played meanwhile is made up for by dropping as
# many of its next frames, so that the music stays with the notes.
# The SDK default (false) plays the rest of the song that much late.
audio_keep_time = true
# With the launcher's "Low latency audio" (audio_wasapi_exclusive, off by default) the output device
# is taken in exclusive mode: 10 ms kept in the device's buffer, and 2 of the game's frames queued
# instead of 4. Measured from the game's frame to the driver: 20 ms, against 77 ms shared.
# Without "Low latency audio" these two settings do nothing.
audio_wasapi_exclusive_buffer_ms = 10
audio_wasapi_exclusive_queue = 2
# V-Sync (the launcher's V-Sync row writes both keys): the renderer presents with FIFO, each frame
# shown once and never torn, and the game's vertical blank follows the monitor's where the frame
# rate is the monitor's refresh rate or a whole fraction of it.
# "immediate" and false = V-Sync off.
devuvo_z_avezirod_present_mode = "vsync"
vblank_follows_display = true
# Where the vertical blank runs on the SDK's timer (a variable-refresh display, or V-Sync off): its
# ticks come within a few microseconds of their time, at the cost of 700 us of spinning each.
# Without it they come up to half a millisecond late.
# 0 = no spinning.
vblank_timer_spin_us = 700
# A thread entering a game lock that another thread holds watches the lock for up to 20 us before
# it sleeps.
# 0 = the SDK default (it sleeps at once).
critical_section_spin_us = 20
# Report a controller (and the keyboard's emulated one) as a guitar: frets on A (green), B (red),
# Y (yellow), X (blue) and LB (orange), strumming on the D-pad, the whammy bar on the right stick,
# Flarecharge on Back. A real guitar or drum kit keeps its own kind.
# 8 = drum kit, 0 = the SDK default (a gamepad).
gamepad_subtype = 6
# A PS3 guitar: yellow and blue, which that protocol swaps, put right, and its whammy bar, which
# rests at the middle of its axis, at rest there.
# false = the values as that protocol reports them.
guitar_ps3_protocol = true
# An Xbox 360 guitar reads its whammy bar as half pressed until the bar first moves: at rest until
# then.
# false = the bar's value as the guitar reports it.
guitar_whammy_rest = true
# A controller or the keyboard playing guitar: the whammy bar is at rest while the right stick is
# centred (or its keys are up), and pressed as far as the stick goes from the centre, on either
# side.
gamepad_whammy_rest = true
# A PC microphone 12 dB quieter than Windows records it. The game turns its own USB microphone down
# for a song, and a PC microphone at full level also hears the room.
# In decibels, one key per microphone; the launcher's Gain row changes it.
usb_microphone_1_gain = -12
usb_microphone_2_gain = -12
# Start pressed on a second controller: the sign-in UI closes as when the player cancels it, and
# the game shows its message that the player is not signed in, instead of waiting forever for that
# controller's profile.
# false = the game waits for that profile.
signin_ui_cancel = true
# The other controllers are the profile's guests, as on the console: signed in, with no saves or
# settings of their own. The controller that presses a button at the title screen is the profile's
# (stagefire_profile_follows_press, src/players).
signin_guests = true
# The keyboard as a guitar (with mnk_mode; the launcher's Keyboard page changes these keys): frets
# on D, F, J, K and L, strumming on the up and down arrows, Flarecharge on Space or Backspace, Start
# on Enter or X, the whammy bar on the right arrow. The sticks' other keys are off.
# Several keys for one control are separated by commas; an empty text leaves the control off.
keybind_a = "D"
keybind_b = "F"
keybind_y = "J"
keybind_x = "K"
keybind_left_shoulder = "L"
keybind_dpad_up = "Up"
keybind_dpad_down = "Down"
keybind_back = "Space,Backspace"
keybind_start = "Return,X"
keybind_rstick_right = "Right"
keybind_rstick_up = ""
keybind_rstick_down = ""
keybind_rstick_left = ""
keybind_rstick_press = ""
keybind_lstick_up = ""
keybind_lstick_down = ""
keybind_lstick_left = ""
keybind_lstick_right = ""
keybind_lstick_press = ""
# The keyboard's frets strum as they are pressed when mnk_tap_target is "dpad_down" (the launcher's
# switch), frets pressed within mnk_tap_window_ms of each other making one chord.
# Empty: off, the arrows strum.
mnk_tap_sources = "a,b,y,x,lb"
mnk_tap_target = ""
# The SDK's developer keys (F3 the debug overlay, F4 its settings window, ` the console) do nothing,
# so that the keyboard can play with them; the launcher's Settings > Game > Debug keys turns them
# on. A key on one of the keyboard's controls plays only that control either way, F7 (the
# achievements) included.
debug_hotkeys = false
# The same for a controller playing guitar, with gamepad_tap_target = "dpad_down": only in a song,
# like the keyboard's (src/keyboard's gate).
gamepad_tap_sources = "a,b,y,x,lb"
gamepad_tap_target = ""
# The game's screen effects over the 3D image (src/screen_fx; the note highway and the HUD are drawn
# after them): false turns one off. With the color correction off, the grain is off too.
# true = as on the console.
# One key each: bloom, depth of field, film grain, color correction and vignette.
stagefire_fx_bloom = true
stagefire_fx_depth_of_field = true
stagefire_fx_grain = true
stagefire_fx_color = true
stagefire_fx_vignette = true
)cfg";

}  // namespace stagefire
