/*
 * Wraps SDL2's capture side: it lists devices by name, looks up a device's format and opens a
 * stream that queues sound for the caller. A stream from Open delivers nothing until Resume, after
 * which GetData drains the queue. SDL's audio subsystem has to be initialised first.
 */
#include "platform/sdl3/audio_recording.h"

#include <SDL2/SDL.h>

namespace sdl3 {
namespace {

constexpr int kRecording = 1;

AudioSpec FromSdl(const SDL_AudioSpec& spec) {
    AudioSpec result;
    result.format = spec.format;
    result.channels = spec.channels == 0 ? 1 : spec.channels;
    result.frequency = spec.freq;
    return result;
}

}  // namespace

std::vector<std::string> GetAudioRecordingDevices() {
    std::vector<std::string> names;
    const int count = SDL_GetNumAudioDevices(kRecording);
    for (int index = 0; index < count; ++index) {
        // A device without a name is left out, so positions in this list need not match SDL's
        // indexes; later lookups go by name.
        if (const char* name = SDL_GetAudioDeviceName(index, kRecording)) names.emplace_back(name);
    }
    return names;
}

std::optional<AudioSpec> GetAudioDeviceFormat(std::string_view device) {
    SDL_AudioSpec spec{};
    if (device == kDefaultRecordingDevice) {
        char* name = nullptr;
        if (SDL_GetDefaultAudioInfo(&name, &spec, kRecording) != 0) return std::nullopt;
        // SDL allocates the name for the caller; only the format is wanted here.
        SDL_free(name);
        return FromSdl(spec);
    }
    const int count = SDL_GetNumAudioDevices(kRecording);
    for (int index = 0; index < count; ++index) {
        const char* name = SDL_GetAudioDeviceName(index, kRecording);
        if (name == nullptr || device != name) continue;
        if (SDL_GetAudioDeviceSpec(index, kRecording, &spec) != 0) return std::nullopt;
        return FromSdl(spec);
    }
    return std::nullopt;
}

std::unique_ptr<RecordingStream> RecordingStream::Open(std::string_view device, const AudioSpec& spec) {
    SDL_AudioSpec wanted{};
    wanted.freq = spec.frequency;
    wanted.format = spec.format;
    wanted.channels = static_cast<Uint8>(spec.channels);
    // Sample frames per device buffer: at 48000 Hz, 1024 frames are about 21 ms.
    wanted.samples = 1024;
    wanted.callback = nullptr;  // queued: the data is taken with GetData
    // A string_view need not end with a NUL, which SDL's C interface requires.
    const std::string name(device);
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), kRecording, &wanted, &obtained, 0);
    if (id == 0) return nullptr;
    return std::unique_ptr<RecordingStream>(new RecordingStream(id));
}

RecordingStream::~RecordingStream() { SDL_CloseAudioDevice(device_); }

void RecordingStream::Resume() { SDL_PauseAudioDevice(device_, 0); }

int RecordingStream::GetData(void* buffer, int bytes) {
    // A negative count would become a huge one in the cast to Uint32.
    if (bytes <= 0) return 0;
    return static_cast<int>(SDL_DequeueAudio(device_, buffer, static_cast<Uint32>(bytes)));
}

}  // namespace sdl3
