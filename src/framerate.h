#pragma once
// The frame-rate fix: with the emulated vertical blank away from the console's 60 Hz, the places where
// the game counts in frames are put back on console time. The hooks themselves are declared in
// src/hook_sites.h; this is what they share, and what the press history (framerate_presses.cpp) reads.
#include <cstddef>
#include <cstdint>

#include "src/fix_support.h"

namespace stagefire {

// The rate the runtime runs the vertical blank at, in hertz: 1000 without vsync, else
// `video_mode_refresh_rate` clamped to [24, 240]; a rate that is not finite reads as 60 so that every
// hook stays transparent. Read again at most once a second on each thread; the hooks pass the time they
// read once per call.
double VblankRate(std::int64_t now = NowNs());

// The activation rule of every hook but the frame-time measurement and the press restore:
// `stagefire_frame_rate_fix` on and the vertical blank not at exactly 60 Hz.
bool FrameRateFixActive(std::int64_t now = NowNs());

// The frame period P in seconds: the smoothed measured frame time once two frames have been measured,
// else 1 / VblankRate().
double FramePeriod(std::int64_t now = NowNs());

// The last measured frame time T in seconds, 0 before two measurements.
double LastFrameTime();

// One routine behind PreviousValue0 and PreviousValue1: replaces `previous` by the value `key` had one
// console frame (1/60 s) ago, on its own history per channel.
void PreviousValue(std::uint32_t channel, std::uint64_t& key, double& current, double& previous);

// How many pairs of script and controller the press delivery remembers: for tests and diagnostics.
std::size_t PressDeliveryEntries();

}  // namespace stagefire
