/*
 * Pure calculations on values passed in, with no state kept between calls. The gain and channel
 * functions step a setting and word it; the level functions work on a linear peak where 1 is full
 * scale. A caller decays the old peak, raises it with new samples, and converts it to a bar
 * position last.
 */
#include "launcher/controls/microphone_level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace launcher {

int NextMicrophoneGain(int gain) {
    if (gain < -24) return -24;
    // Each limit lies just below a step, so a value on a step moves on: -18 fails this test and
    // becomes -12.
    if (gain <= -19) return -18;
    if (gain <= -13) return -12;
    if (gain <= -7) return -6;
    if (gain <= -1) return 0;
    if (gain <= 5) return 6;
    return -24;
}

int NextMicrophoneChannel(int channel, int channels) {
    if (channels <= 0) return 0;
    // There are `channels` + 1 choices, counting 0. With two channels, 2 wraps to 0, and so does a
    // stored 5.
    return (std::clamp(channel, 0, channels) + 1) % (channels + 1);
}

std::string MicrophoneChannelText(int channel, int channels, const TextTable& texts) {
    if (channels > 1) {
        return channel >= 1 && channel <= channels ? FillText(texts[519], {std::to_string(channel)})
                                                   : std::string(texts[518]);
    }
    return channels == 1 ? texts[520] : "\u2014";
}

std::string MicrophoneGainText(int gain) {
    if (gain > 0) return "+" + std::to_string(gain) + " dB";
    if (gain == 0) return "0 dB";
    // Widened before negation, as the smallest int has no positive counterpart.
    return "\u2212" + std::to_string(-static_cast<std::int64_t>(gain)) + " dB";
}

float DecayedLevel(float level, std::int64_t elapsed_ns) {
    if (elapsed_ns <= 0) return level;
    // A quarter of a second halves the level.
    return level * std::exp2(-4.0f * static_cast<float>(static_cast<double>(elapsed_ns) / 1e9));
}

float PeakLevel(float level, const std::int16_t* samples, std::size_t frames, int channels, int channel, int gain_db) {
    if (channels < 1) return level;
    const float gain = std::pow(10.0f, static_cast<float>(gain_db) / 20.0f);
    const auto width = static_cast<std::size_t>(channels);
    // For channel 0 this wraps to a huge index, which is never read.
    const std::size_t followed = static_cast<std::size_t>(std::min(channel, channels)) - 1;
    int loudest = 0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const std::int16_t* first = samples + frame * width;
        int sample = 0;
        if (channel >= 1) {
            sample = first[followed];
        } else {
            for (std::size_t i = 0; i < width; ++i) sample += first[i];
            sample /= channels;
        }
        loudest = std::max(loudest, std::abs(sample));
    }
    return std::max(level, std::min(1.0f, static_cast<float>(loudest) * gain / 32768.0f));
}

float LevelBarFraction(float level) {
    // Zero has no logarithm, so it takes a value that clamps to 0. A level of 0.1 is -20 dB and
    // fills two thirds.
    const float decibels = level > 0 ? 20.0f * std::log10(level) + 60.0f : -40.0f;
    return std::clamp(decibels / 60.0f, 0.0f, 1.0f);
}

}  // namespace launcher
