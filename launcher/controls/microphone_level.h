#pragma once
// The arithmetic of the Microphone section: the gain and channel steps of its chips, the gain's text,
// and the level meter's peak, decay and bar, apart from the recording stream that feeds them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/shell/texts.h"

namespace launcher {

inline constexpr int kDefaultMicrophoneGain = -12;

// -24, -18, -12, -6, 0, +6 and round again; a value between two steps goes to the next one up.
int NextMicrophoneGain(int gain);
// All channels (0), 1, 2, ... `channels`, all again; a stored channel beyond the device's counts as its last.
int NextMicrophoneChannel(int channel, int channels);
// The channel chip of a device with `channels` channels (0 without a connected device): "Channel n",
// "All channels" (also for a stored channel beyond the device's), "Mono", or "—".
std::string MicrophoneChannelText(int channel, int channels, const TextTable& texts);
// "+6 dB", "0 dB", "−12 dB" (with the minus sign U+2212).
std::string MicrophoneGainText(int gain);

// The peak after a time without an update: it falls to a sixteenth each second.
float DecayedLevel(float level, std::int64_t elapsed_ns);
// The larger of `level` and the loudest of `frames` interleaved S16 frames after the gain. Channel 0
// mixes the frame's channels; channel n follows channel n (the last one when n is beyond them).
float PeakLevel(float level, const std::int16_t* samples, std::size_t frames, int channels, int channel, int gain_db);
// Where the level bar's filled part ends, 0 to 1, over -60 to 0 dBFS.
float LevelBarFraction(float level);
// The three zones' ends on the bar: green to -18 dB, yellow to -6 dB, red to 0 dB.
inline constexpr float kLevelZoneEnds[3] = {42.0f / 60.0f, 54.0f / 60.0f, 1.0f};

}  // namespace launcher
