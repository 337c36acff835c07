#pragma once
// The audio system the runtime makes from its factory: the kernel's render-driver clients (the title's
// audio callbacks) and the sound device that plays the frames they submit. The SDL system opens the
// player's default device (SDL_AUDIODRIVER chooses the driver) and runs the audio worker, a host
// thread with a guest context of its own that calls every registered callback each time the device
// takes a frame.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/x_status.h"

struct PPCContext;

namespace rex::runtime {
class FunctionDispatcher;
}

namespace rex::system {

class IAudioSystem {
public:
    virtual ~IAudioSystem() = default;

    // A render-driver client: the guest function `callback`, called with r3 = `argument` for every
    // frame the device takes. The handle the other calls take goes to `driver` (host address of the
    // title's big-endian word in guest memory) before the client can first be called: the callback
    // reads it there to submit its frame, and may be called at once, before this returns.
    virtual X_STATUS RegisterClient(std::uint32_t callback, std::uint32_t argument, std::uint8_t* driver) = 0;
    // Returns when the client's callback is not running and can start no more, so that the title may
    // free what the callback uses; from inside the callback itself it returns at once, and the call
    // in progress is the last.
    virtual X_STATUS UnregisterClient(std::uint32_t driver) = 0;
    // One frame of the client's sound at `frame` (host address of guest memory): kFrameSamples samples
    // for each of kFrameChannels channels one after another, big-endian 32-bit floats at 48 kHz.
    virtual X_STATUS SubmitFrame(std::uint32_t driver, const std::uint8_t* frame) = 0;

    static constexpr std::uint32_t kFrameSamples = 256;
    static constexpr std::uint32_t kFrameChannels = 6;  // front left, right, centre, LFE, surround left, right
    static constexpr std::uint32_t kSampleRate = 48000;
    static constexpr std::uint32_t kMaxClients = 8;
};

}  // namespace rex::system

namespace rex::audio::sdl {

class SDLAudioSystem final : public system::IAudioSystem {
public:
    // Never none. With a dispatcher the default device is opened and the worker started; without one
    // (a runtime that only loads), or when no device opens (logged once), clients register but the
    // title runs silent and no callback is called.
    static std::unique_ptr<system::IAudioSystem> Create(runtime::FunctionDispatcher* dispatcher);
    ~SDLAudioSystem() override;

    X_STATUS RegisterClient(std::uint32_t callback, std::uint32_t argument, std::uint8_t* driver) override;
    X_STATUS UnregisterClient(std::uint32_t driver) override;
    X_STATUS SubmitFrame(std::uint32_t driver, const std::uint8_t* frame) override;

    runtime::FunctionDispatcher* dispatcher() const { return dispatcher_; }

    // The frames the device holds ahead: the worker calls the callbacks until this many are queued.
    static constexpr std::uint32_t kQueuedFrames = 3;
    static constexpr std::uint32_t kDeviceChannels = 2;

private:
    struct Client {
        std::uint32_t callback = 0;  // 0: a free slot
        std::uint32_t argument = 0;
        std::uint64_t serial = 0;    // tells this registration from earlier ones of the slot
    };

    explicit SDLAudioSystem(runtime::FunctionDispatcher* dispatcher) : dispatcher_(dispatcher) {}
    bool OpenDevice();
    void RunWorker();
    // Calls every registered client once, one after another, with the worker's guest context.
    void CallClients(PPCContext& context, std::uint32_t stack_pointer, std::uint32_t thread_block);
    // On SDL's audio thread: `bytes` of the played frames, and one frame asked of the worker for
    // every kFrameSamples samples the device took.
    static void FillDevice(void* self, std::uint8_t* stream, int bytes);

    runtime::FunctionDispatcher* const dispatcher_;
    std::uint32_t device_ = 0;  // SDL's device id, 0 when none is open

    std::mutex clients_mutex_;
    std::condition_variable call_ended_;     // notified under clients_mutex_ when calling_ goes back to 0
    Client clients_[kMaxClients];            // guarded by clients_mutex_
    std::uint64_t next_serial_ = 1;          // clients_mutex_
    std::uint64_t calling_ = 0;              // the serial of the client the worker is calling, 0: none; clients_mutex_
    std::thread::id worker_id_;              // set by the worker before its first call; clients_mutex_
    std::vector<float> mix_;                 // this frame's submitted sound, kFrameChannels planes; clients_mutex_

    std::mutex device_mutex_;
    std::condition_variable frames_wanted_changed_;
    std::vector<float> played_;             // interleaved device samples not yet taken; device_mutex_
    std::uint32_t taken_samples_ = 0;       // samples the device took since it last asked for a frame
    std::uint32_t frames_wanted_ = kQueuedFrames;  // device_mutex_
    bool stopping_ = false;                 // device_mutex_
    std::thread worker_;
};

// Mixes one console frame (kFrameChannels planes of kFrameSamples) down to interleaved stereo, appended
// to `out`: each front channel with the centre and its surround channel at -3 dB; the LFE is dropped;
// clamped to [-1, 1].
void MixDownToStereo(const float* planes, std::vector<float>& out);

}  // namespace rex::audio::sdl
