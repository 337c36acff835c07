#pragma once
// The recording devices the Microphone section offers, and the device a microphone value names:
// "default" the system's default recording device, anything else a device's exact name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sdl3/audio_recording.h"

namespace launcher {

inline constexpr std::string_view kDefaultMicrophone = "default";

struct RecordingDevice {
    std::string name;
    int channels = 1;  // 1 to 8
};

// A device's channel count clamped into 1..8; 1 when the driver cannot tell.
int RecordingChannels(const std::optional<sdl3::AudioSpec>& format);
// Whether SDL's audio is up: the launcher starts without it, and the first look at the microphones
// starts it.
bool RecordingAudioReady();
// This frame's devices in SDL's order, those without a name left out.
std::vector<RecordingDevice> ListRecordingDevices();
// The recording layer's id of the device the value names (the empty id for the default device,
// which exists only while some recording device does); none when it is not connected.
std::optional<std::string> FindRecordingDevice(std::string_view value);

}  // namespace launcher
