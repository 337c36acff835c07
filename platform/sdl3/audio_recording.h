#pragma once
// Recording devices and a recording stream, shaped as SDL3's, on SDL2's audio capture. SDL2 knows
// recording devices by name, so the names are their ids here; the empty name is the default
// recording device.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdl3 {

inline constexpr std::uint16_t kAudioS16LE = 0x8010;  // the same number in SDL2 and SDL3
inline constexpr std::string_view kDefaultRecordingDevice = "";

struct AudioSpec {
    std::uint16_t format = kAudioS16LE;
    int channels = 1;
    int frequency = 48000;
};

// The recording devices in SDL's order.
std::vector<std::string> GetAudioRecordingDevices();

// A device's format (0 channels reported as 1). For the default device: the one the driver names
// as its default; none when the driver cannot tell, or there is no such device.
std::optional<AudioSpec> GetAudioDeviceFormat(std::string_view device);

class RecordingStream {
public:
    // Opens the device (empty name: the default) for data in `spec`'s format; null on failure
    // (GetError says why). The stream starts paused.
    static std::unique_ptr<RecordingStream> Open(std::string_view device, const AudioSpec& spec);
    ~RecordingStream();
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    void Resume();
    // Takes up to `bytes` of the recorded data; gives the number taken, 0 when none is queued.
    int GetData(void* buffer, int bytes);

private:
    explicit RecordingStream(std::uint32_t device) : device_(device) {}
    std::uint32_t device_;
};

}  // namespace sdl3
