#pragma once
// The stand-in title's sound: a render-driver client whose callback (guest 0x82877408, the game's own
// audio callback) renders a short tone into each frame and submits it, and a stand-in for FMOD's
// update (guest 0x8236CAC8) that the title's thread calls every frame. Both journal the thread they
// run on whenever it changes, so a test can tell where the audio-thread option put the update.
#include <cstdint>
#include <memory>

#include "runtime/ppc_context.h"

namespace rex::memory {
class Memory;
}

namespace standin {

inline constexpr std::uint32_t kAudioCallback = 0x82877408;
inline constexpr std::uint32_t kFmodUpdate = 0x8236CAC8;
// The tone: a sine of this frequency and amplitude in the centre channel for its first samples, then
// silence.
inline constexpr double kToneFrequency = 440.0;
inline constexpr float kToneAmplitude = 0.5f;
inline constexpr std::uint32_t kToneSamples = 48000;  // one second at the console's rate
inline constexpr std::uint32_t kToneChannel = 2;       // front left, right, centre, ...

class Sound {
public:
    // Registers the callback with the kernel on the calling guest thread; null when memory is short or
    // the kernel refuses the client (the title then runs silent).
    static std::unique_ptr<Sound> Start(rex::memory::Memory& memory, PPCContext& ctx);
    // Unregisters the client.
    void Stop(PPCContext& ctx);

    // A call of FMOD's update from the title's thread, through the function table as the game's is.
    void Update(PPCContext& ctx);

private:
    Sound(std::uint8_t* base, std::uint32_t state) : base_(base), state_(state) {}
    std::uint8_t* const base_;
    const std::uint32_t state_;  // the callback's argument: its driver handle, position and frame
};

}  // namespace standin
