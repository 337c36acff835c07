// The Microphone section's steps and texts, and the level meter's peak, decay and bar, on generated
// recordings: a full-scale square on the left channel and silence on the right.
#include <gtest/gtest.h>

#include <vector>

#include "launcher/controls/microphone_level.h"

namespace launcher {
namespace {

TEST(MicrophoneChips, GainAndChannelStepsAndTexts) {
    // The steps lie 6 dB apart from -24 to +6. A value between steps goes to the next one above,
    // so -19 gives -18; at +6 or beyond it wraps to -24, and anything below the range enters at
    // -24.
    const std::pair<int, int> gains[] = {{-40, -24}, {-24, -18}, {-19, -18}, {-18, -12}, {-15, -12}, {-12, -6},
                                         {-7, -6},   {-6, 0},    {-1, 0},    {0, 6},     {5, 6},     {6, -24},
                                         {30, -24}};
    for (const auto& [from, to] : gains) EXPECT_EQ(NextMicrophoneGain(from), to) << from;

    struct ChannelCase {
        int channel, channels, next;
    };
    // Channel 0 stands for all channels and the rest count from 1. Stepping past the last one
    // returns to 0, as does a stored channel the device lacks; a device reporting no channels
    // gives 0 as well.
    const ChannelCase channels[] = {{0, 2, 1}, {1, 2, 2}, {2, 2, 0}, {3, 2, 0}, {0, 1, 1}, {1, 1, 0}, {5, 0, 0}};
    for (const ChannelCase& c : channels) {
        EXPECT_EQ(NextMicrophoneChannel(c.channel, c.channels), c.next) << c.channel << " of " << c.channels;
    }

    EXPECT_EQ(MicrophoneGainText(6), "+6 dB");
    EXPECT_EQ(MicrophoneGainText(0), "0 dB");
    // The sign is the real minus, U+2212, not a hyphen. The literal is split because a hex escape
    // would otherwise swallow the digits "12".
    EXPECT_EQ(MicrophoneGainText(-12), "\xe2\x88\x92" "12 dB");
}

// Stereo frames: the left a square at full scale, the right silent.
std::vector<std::int16_t> SquareOnTheLeft(std::size_t frames) {
    std::vector<std::int16_t> samples;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // One period is 48 frames, half high and half low, so 480 frames hold ten whole periods.
        samples.push_back(frame % 48 < 24 ? 32767 : -32768);
        samples.push_back(0);
    }
    return samples;
}

TEST(MicrophoneMeter, PeaksFollowTheChosenChannelAndTheGain) {
    const std::vector<std::int16_t> samples = SquareOnTheLeft(480);
    struct Case {
        const char* name;
        int channel;
        int gain;
        float expected;
    };
    // Twelve decibels down as a factor: 10 to the power of -12/20.
    const float minus_12_db = 0.25118864f;
    // The mix averages both sides: -32768 and 0 give -16384, half of full scale, before the gain
    // is applied. At +6 dB the factor is about 2, hence the cap at 1.
    const Case cases[] = {
        {"left at the default gain", 1, kDefaultMicrophoneGain, minus_12_db},
        {"the silent right", 2, kDefaultMicrophoneGain, 0.0f},
        {"a channel beyond the device's follows the last", 3, kDefaultMicrophoneGain, 0.0f},
        {"both mixed", 0, kDefaultMicrophoneGain, 16384.0f / 32768.0f * minus_12_db},
        {"+6 dB is capped at full scale", 1, 6, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is in frames, not samples: 480 frames of two channels are 960 values.
        EXPECT_NEAR(PeakLevel(0.0f, samples.data(), 480, 2, c.channel, c.gain), c.expected, 1e-4f);
    }
    EXPECT_FLOAT_EQ(PeakLevel(0.7f, samples.data(), 480, 2, 2, 0), 0.7f) << "a quieter read keeps the peak";
    // With no frames to read, the earlier level comes back unchanged.
    EXPECT_FLOAT_EQ(PeakLevel(0.3f, samples.data(), 0, 2, 1, 0), 0.3f);
}

TEST(MicrophoneMeter, ChannelChipText) {
    const TextTable& texts = Texts(1);
    struct Case {
        int channel, channels;
        const char* text;
    };
    // The channel count decides first: none gives a dash and one gives "Mono", whatever channel is
    // stored.
    const Case cases[] = {
        {0, 2, "All channels"}, {2, 2, "Channel 2"},  {3, 2, "All channels"}, {1, 8, "Channel 1"},
        {3, 1, "Mono"},         {0, 1, "Mono"},       {0, 0, "\u2014"},       {2, 0, "\u2014"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MicrophoneChannelText(c.channel, c.channels, texts), c.text) << c.channel << " of " << c.channels;
    }
}

TEST(MicrophoneMeter, DecayAndBar) {
    // The level halves every quarter second: four halvings in one second take 0.8 to 0.05, two in
    // half a second to 0.2.
    EXPECT_FLOAT_EQ(DecayedLevel(0.8f, 1'000'000'000), 0.05f);
    EXPECT_FLOAT_EQ(DecayedLevel(0.8f, 500'000'000), 0.2f);
    EXPECT_FLOAT_EQ(DecayedLevel(0.8f, 0), 0.8f);

    // The bar is linear in decibels from -60 to 0, so -12 dB fills 48/60 = 0.8. A level of 0.001
    // is -60 dB, the empty end, and zero, which has no finite decibel value, must also give an
    // empty bar.
    EXPECT_NEAR(LevelBarFraction(0.25118864f), 0.8f, 1e-4f) << "-12 dBFS, into the yellow zone";
    EXPECT_GT(LevelBarFraction(0.25118864f), kLevelZoneEnds[0]);
    EXPECT_LT(LevelBarFraction(0.25118864f), kLevelZoneEnds[1]);
    EXPECT_FLOAT_EQ(LevelBarFraction(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(LevelBarFraction(0.001f), 0.0f);
    EXPECT_FLOAT_EQ(LevelBarFraction(0.0f), 0.0f);
}

}  // namespace
}  // namespace launcher
