// Recording through SDL's disk driver from a generated file: the left channel a full-scale square
// wave, the right one silent. The stream must deliver the samples in the asked format unchanged.
#include "platform/sdl3/audio_recording.h"
#include "platform/sdl3/init.h"
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using launcher_platform_test::TemporaryFolder;

TEST(AudioRecording, StreamDeliversTheRecordedSamples) {
    TemporaryFolder folder;
    const std::filesystem::path input = folder.path() / "recording.raw";
    {
        // One second of 48 kHz stereo S16LE: a 100 Hz square wave on the left, silence on the right.
        std::vector<std::int16_t> samples;
        for (int frame = 0; frame < 48000; ++frame) {
            samples.push_back((frame / 240) % 2 == 0 ? std::int16_t{32767} : std::int16_t{-32768});
            samples.push_back(0);
        }
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (folder.path() / "playback.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    ASSERT_TRUE(sdl3::InitSubSystem(sdl3::kInitAudio)) << sdl3::GetError();

    const std::vector<std::string> devices = sdl3::GetAudioRecordingDevices();
    ASSERT_EQ(devices.size(), 1u);
    const std::optional<sdl3::AudioSpec> format = sdl3::GetAudioDeviceFormat(devices[0]);
    ASSERT_TRUE(format.has_value());
    EXPECT_GE(format->channels, 1);
    EXPECT_EQ(sdl3::GetAudioDeviceFormat("no such microphone"), std::nullopt);
    // The disk driver names no default device: its format is unknown, yet it opens.
    EXPECT_EQ(sdl3::GetAudioDeviceFormat(sdl3::kDefaultRecordingDevice), std::nullopt);
    EXPECT_NE(sdl3::RecordingStream::Open(sdl3::kDefaultRecordingDevice, sdl3::AudioSpec{}), nullptr) << sdl3::GetError();
    EXPECT_EQ(sdl3::RecordingStream::Open("no such microphone", sdl3::AudioSpec{}), nullptr);

    sdl3::AudioSpec spec;
    spec.channels = 2;
    std::unique_ptr<sdl3::RecordingStream> stream = sdl3::RecordingStream::Open(devices[0], spec);
    ASSERT_NE(stream, nullptr) << sdl3::GetError();
    stream->Resume();

    std::vector<std::int16_t> recorded;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recorded.size() < 2 * 4800 && std::chrono::steady_clock::now() < deadline) {
        std::int16_t buffer[4096];
        const int bytes = stream->GetData(buffer, sizeof buffer);
        recorded.insert(recorded.end(), buffer, buffer + bytes / 2);
        if (bytes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(recorded.size(), 2u * 4800);
    std::int16_t left_peak = 0;
    std::int16_t left_low = 0;
    std::int16_t right_peak = 0;
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) {
        left_peak = std::max(left_peak, recorded[i]);
        left_low = std::min(left_low, recorded[i]);
        right_peak = std::max<std::int16_t>(right_peak, static_cast<std::int16_t>(std::abs(recorded[i + 1])));
    }
    EXPECT_EQ(left_peak, 32767);
    EXPECT_EQ(left_low, -32768);
    EXPECT_EQ(right_peak, 0);

    stream.reset();
    sdl3::Quit();
}

}  // namespace
