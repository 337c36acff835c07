/*
 * Finds recording devices through SDL and settles their channel counts. Devices are matched by
 * exact name, except that the stored default value maps to SDL's default device as long as some
 * device exists.
 */
#include "launcher/controls/microphones.h"

#include <algorithm>

#include "platform/sdl3/init.h"

namespace launcher {

int RecordingChannels(const std::optional<sdl3::AudioSpec>& format) {
    // An unknown format counts as mono, so callers always get 1 to 8.
    return format ? std::clamp(format->channels, 1, 8) : 1;
}

bool RecordingAudioReady() {
    // Starts SDL audio only if it isn't running yet.
    return sdl3::WasInit(sdl3::kInitAudio) != 0 || sdl3::InitSubSystem(sdl3::kInitAudio);
}

std::vector<RecordingDevice> ListRecordingDevices() {
    std::vector<RecordingDevice> devices;
    for (std::string& name : sdl3::GetAudioRecordingDevices()) {
        if (name.empty()) continue;
        // Must come before the name is moved away below.
        const int channels = RecordingChannels(sdl3::GetAudioDeviceFormat(name));
        devices.push_back({std::move(name), channels});
    }
    return devices;
}

std::optional<std::string> FindRecordingDevice(std::string_view value) {
    const std::vector<std::string> devices = sdl3::GetAudioRecordingDevices();
    if (value == kDefaultMicrophone) {
        if (devices.empty()) return std::nullopt;
        return std::string(sdl3::kDefaultRecordingDevice);
    }
    if (value.empty()) return std::nullopt;
    const auto found = std::find(devices.begin(), devices.end(), value);
    if (found == devices.end()) return std::nullopt;
    return *found;
}

}  // namespace launcher
