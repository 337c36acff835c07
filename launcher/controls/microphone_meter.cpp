// The live level of the chosen microphone: a recording stream read dry each frame in the UI thread.
#include <array>

#include "launcher/controls/microphone_level.h"
#include "launcher/controls/microphones.h"
#include "launcher/shell/app.h"

namespace launcher {
namespace {

// One second between attempts to open a device, so that a missing one isn't looked up every frame.
constexpr std::int64_t kRetryNs = 1'000'000'000;
constexpr int kReadBytes = 8192;

// A zero retry time lets the next update open a stream at once.
void ResetMeter(MicrophoneMeter& meter) {
    meter.stream.reset();
    meter.stream_open = false;
    meter.device.clear();
    meter.channels = 1;
    meter.level = 0;
    meter.last_update_ns = 0;
    meter.retry_at_ns = 0;
}

}  // namespace

void ControlsState::StopMicrophoneMeter() {
    ++meter_stops;  // the tests see who stops the meter
    ResetMeter(meter);
}

// Opens or replaces the stream as needed, decays the level, then raises it with the waiting
// samples.
void ControlsState::UpdateMicrophoneMeter(App& app) {
    meter.updated_frame = ImGui::GetFrameCount();
    const std::int64_t now = app.steady_clock_ns();
    const std::string& chosen = app.options().values.usb_microphone[0];
    // `device` holds the setting's value, not the resolved name, so a changed choice closes the
    // old stream and can open the new one in this same call.
    if (meter.stream && meter.device != chosen) ResetMeter(meter);
    if (!meter.stream && !chosen.empty() && now >= meter.retry_at_ns && RecordingAudioReady()) {
        if (const std::optional<std::string> device = FindRecordingDevice(chosen)) {
            sdl3::AudioSpec spec;
            spec.channels = RecordingChannels(sdl3::GetAudioDeviceFormat(*device));
            meter.stream = sdl3::RecordingStream::Open(*device, spec);
            if (meter.stream) {
                meter.stream->Resume();
                meter.stream_open = true;
                meter.channels = spec.channels;
                meter.device = chosen;
                // The first decay then covers no time.
                meter.last_update_ns = now;
            }
        }
        if (!meter.stream) meter.retry_at_ns = now + kRetryNs;
    }
    // Done before reading, so that new peaks enter at full height.
    meter.level = DecayedLevel(meter.level, now - meter.last_update_ns);
    meter.last_update_ns = now;
    if (!meter.stream) return;

    std::array<std::int16_t, kReadBytes / 2> buffer;
    const int frame_bytes = meter.channels * 2;
    // Rounded down to whole frames: three channels take 6 bytes a frame, so 8190 of the 8192 are
    // asked for.
    const int read_bytes = kReadBytes / frame_bytes * frame_bytes;
    while (true) {
        const int bytes = meter.stream->GetData(buffer.data(), read_bytes);
        // Ends the loop both when the stream is empty and when the read fails.
        if (bytes <= 0) break;
        meter.level = PeakLevel(meter.level, buffer.data(), static_cast<std::size_t>(bytes / frame_bytes),
                                meter.channels, app.options().values.usb_microphone_channel[0],
                                app.options().values.usb_microphone_gain[0]);
    }
}

}  // namespace launcher
