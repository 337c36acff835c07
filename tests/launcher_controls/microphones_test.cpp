// The recording devices as SDL's disk driver offers them: one recording device read from a
// generated file, found by its exact name or as the system's default.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "launcher/controls/microphones.h"
#include "platform/sdl3/init.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

// Runs SDL's disk audio driver on a small generated file and checks device lookup by name, then
// checks how a reported audio format becomes a channel count. The lookup test has to set the
// environment before it starts audio, lists the one device, and uses the listed name as the source
// of both matching and near-miss queries. The channel test is a pure table and needs no audio.
TEST(Microphones, DevicesAreFoundByTheirExactNameOrAsTheDefault) {
    const std::filesystem::path folder = stagefire::test::ProcessTempFolder() / "microphones";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "recording.raw", std::ios::binary).write("\0\0\0\0", 4);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (folder / "recording.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (folder / "playback.raw").c_str(), 1);
    ASSERT_TRUE(sdl3::InitSubSystem(sdl3::kInitAudio)) << sdl3::GetError();

    const std::vector<RecordingDevice> devices = ListRecordingDevices();
    ASSERT_EQ(devices.size(), 1u);
    const std::string& name = devices[0].name;
    EXPECT_FALSE(name.empty());
    EXPECT_GE(devices[0].channels, 1);
    EXPECT_LE(devices[0].channels, 8);

    EXPECT_EQ(FindRecordingDevice(name), name);
    EXPECT_EQ(FindRecordingDevice("default"), std::string(sdl3::kDefaultRecordingDevice));
    EXPECT_EQ(FindRecordingDevice(""), std::nullopt);
    EXPECT_EQ(FindRecordingDevice(name + " "), std::nullopt);
    EXPECT_EQ(FindRecordingDevice(name.substr(0, name.size() - 1)), std::nullopt);
    std::string other_case = name;
    for (char& c : other_case) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast to unsigned char above matters: std::islower and std::toupper are undefined for
        // negative char values, which bytes above 127 can be.
        c = static_cast<char>(std::islower(byte) ? std::toupper(byte) : std::tolower(byte));
    }
    EXPECT_EQ(FindRecordingDevice(other_case), std::nullopt) << "names compare byte for byte";
    sdl3::Quit();
}

TEST(Microphones, ChannelCountsAreClamped) {
    // A missing format and a count of 0 both give 1, 2 passes through unchanged, and 12 is cut to
    // 8, so the result stays within 1 to 8.
    const std::pair<std::optional<sdl3::AudioSpec>, int> cases[] = {
        {std::nullopt, 1},
        {sdl3::AudioSpec{sdl3::kAudioS16LE, 0, 48000}, 1},
        {sdl3::AudioSpec{sdl3::kAudioS16LE, 2, 48000}, 2},
        {sdl3::AudioSpec{sdl3::kAudioS16LE, 12, 48000}, 8},
    };
    for (const auto& [format, channels] : cases) EXPECT_EQ(RecordingChannels(format), channels);
}

}  // namespace
}  // namespace launcher
