#include "runtime/audio/audio_system.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/thread_start.h"
#include "runtime/function_dispatcher.h"
#include "runtime/guest_thread_context.h"
#include "runtime/kernel/kernel_log.h"
#include "runtime/kernel/seam_points.h"
#include "runtime/memory.h"
#include "runtime/thread.h"

namespace rex::audio::sdl {
namespace {

// Handles are this base plus the client's slot, so that 0 is never one.
constexpr std::uint32_t kDriverBase = 0x41550000;
constexpr std::uint32_t kWorkerStackSize = 64u << 10;
constexpr std::uint32_t kThreadBlockSize = 0x1000;
constexpr std::uint32_t kStackTopReserve = 0x80;  // as the kernel's threads keep above their stack pointer
constexpr std::uint32_t kGuestMsr = 0x8000;
constexpr float kMinus3dB = 0.70710678f;
constexpr std::uint32_t kPlaneFloats = system::IAudioSystem::kFrameSamples;

// The slot of a handle, or kMaxClients for none.
std::uint32_t SlotOf(std::uint32_t driver) {
    const std::uint32_t slot = driver - kDriverBase;
    return slot < system::IAudioSystem::kMaxClients ? slot : system::IAudioSystem::kMaxClients;
}

}  // namespace

void MixDownToStereo(const float* planes, std::vector<float>& out) {
    const float* front_left = planes;
    const float* front_right = planes + kPlaneFloats;
    const float* centre = planes + 2 * kPlaneFloats;
    const float* surround_left = planes + 4 * kPlaneFloats;
    const float* surround_right = planes + 5 * kPlaneFloats;
    for (std::uint32_t i = 0; i < kPlaneFloats; ++i) {
        const float shared = kMinus3dB * centre[i];
        out.push_back(std::clamp(front_left[i] + shared + kMinus3dB * surround_left[i], -1.0f, 1.0f));
        out.push_back(std::clamp(front_right[i] + shared + kMinus3dB * surround_right[i], -1.0f, 1.0f));
    }
}

std::unique_ptr<system::IAudioSystem> SDLAudioSystem::Create(runtime::FunctionDispatcher* dispatcher) {
    std::unique_ptr<SDLAudioSystem> system(new SDLAudioSystem(dispatcher));
    system->mix_.assign(kFrameChannels * kFrameSamples, 0.0f);
    if (!dispatcher) {
        system::seam::Journal("audio.create", "no worker");
        return system;
    }
    if (!system->OpenDevice()) {
        system::seam::Journal("audio.create", "no device");
        return system;
    }
    std::string why;
    std::optional<std::thread> worker = platform::StartThread(why, [raw = system.get()] { raw->RunWorker(); });
    if (!worker) {
        // Sound is a help to the game, not a need: it plays on without it.
        REX_KERNEL_LOG(warn, "[audio] the sound worker cannot start ({}): the game runs silent", why);
        SDL_CloseAudioDevice(system->device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        system->device_ = 0;
        system::seam::Journal("audio.create", "no worker thread");
        return system;
    }
    system->worker_ = std::move(*worker);
    SDL_PauseAudioDevice(system->device_, 0);
    return system;
}

bool SDLAudioSystem::OpenDevice() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        REX_KERNEL_LOG(warn, "[audio] no sound device ({}): the game runs silent", SDL_GetError());
        return false;
    }
    // Stereo floats at the console's rate, whatever the device has: SDL converts for it.
    SDL_AudioSpec wanted{};
    wanted.freq = kSampleRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = kDeviceChannels;
    wanted.samples = kFrameSamples;
    wanted.callback = &SDLAudioSystem::FillDevice;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) {
        REX_KERNEL_LOG(warn, "[audio] no sound device ({}): the game runs silent", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    REX_KERNEL_LOG(info, "[audio] sound on the default device of the {} driver ({} Hz, {} channels)",
                   SDL_GetCurrentAudioDriver(), obtained.freq, obtained.channels);
    system::seam::JournalFormat("audio.create", "device {}", SDL_GetCurrentAudioDriver());
    return true;
}

SDLAudioSystem::~SDLAudioSystem() {
    if (device_ == 0) return;
    {
        std::lock_guard lock(device_mutex_);
        stopping_ = true;
    }
    frames_wanted_changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

X_STATUS SDLAudioSystem::RegisterClient(std::uint32_t callback, std::uint32_t argument, std::uint8_t* driver) {
    if (callback == 0 || !driver) return X_STATUS_UNSUCCESSFUL;
    std::lock_guard lock(clients_mutex_);
    for (std::uint32_t slot = 0; slot < kMaxClients; ++slot) {
        if (clients_[slot].callback != 0) continue;
        // The title's word holds the handle before the worker (which copies the clients under this
        // lock) can call the callback, which reads its handle there: else its first frame would go
        // out with the word's old value and be refused.
        const std::uint32_t handle = __builtin_bswap32(kDriverBase + slot);
        std::memcpy(driver, &handle, 4);
        clients_[slot] = {callback, argument, next_serial_++};
        system::seam::JournalFormat("audio.register", "{:08X} {:08X}", callback, argument);
        return X_STATUS_SUCCESS;
    }
    REX_KERNEL_LOG(err, "[audio] no room for another render-driver client ({} are registered)", kMaxClients);
    return X_STATUS_UNSUCCESSFUL;
}

X_STATUS SDLAudioSystem::UnregisterClient(std::uint32_t driver) {
    const std::uint32_t slot = SlotOf(driver);
    std::unique_lock lock(clients_mutex_);
    if (slot == kMaxClients || clients_[slot].callback == 0) return X_STATUS_UNSUCCESSFUL;
    const std::uint64_t serial = clients_[slot].serial;
    clients_[slot] = {};  // the worker looks at the slot again before each call: none can start now
    system::seam::JournalFormat("audio.unregister", "{:08X}", driver);
    // The title frees what its callback uses once this returns. A callback unregistering itself is
    // the call in progress: waiting for it would never end, and it is the last one anyway.
    if (std::this_thread::get_id() != worker_id_) {
        call_ended_.wait(lock, [&] { return calling_ != serial; });
    }
    return X_STATUS_SUCCESS;
}

X_STATUS SDLAudioSystem::SubmitFrame(std::uint32_t driver, const std::uint8_t* frame) {
    const std::uint32_t slot = SlotOf(driver);
    if (!frame) return X_STATUS_UNSUCCESSFUL;
    std::lock_guard lock(clients_mutex_);
    if (slot == kMaxClients || clients_[slot].callback == 0) return X_STATUS_UNSUCCESSFUL;
    for (std::uint32_t i = 0; i < kFrameChannels * kFrameSamples; ++i) {
        std::uint32_t word;
        std::memcpy(&word, frame + 4 * i, 4);
        mix_[i] += std::bit_cast<float>(__builtin_bswap32(word));
    }
    return X_STATUS_SUCCESS;
}

void SDLAudioSystem::RunWorker() {
    rex::thread::set_current_thread_name("AudioWorker");
    {
        std::lock_guard lock(clients_mutex_);
        worker_id_ = std::this_thread::get_id();
    }
    memory::Memory& memory = dispatcher_->memory();
    const std::uint32_t stack_base = memory.AllocateVirtual(kWorkerStackSize, 4096);
    const std::uint32_t thread_block = stack_base ? memory.AllocateVirtual(kThreadBlockSize, 4096) : 0;
    const std::unique_ptr<PPCContext> context = runtime::NewGuestContext();
    // The memory outlives the audio system: what the worker took of it goes back when it ends, so a
    // runtime that makes its audio system again does not lose the room each time.
    struct GuestMemoryRelease {
        memory::Memory& memory;
        std::uint32_t stack_base, thread_block;
        ~GuestMemoryRelease() {
            if (thread_block) memory.FreeVirtual(thread_block, kThreadBlockSize);
            if (stack_base) memory.FreeVirtual(stack_base, kWorkerStackSize);
        }
    } release{memory, stack_base, thread_block};
    if (!thread_block || !context) {
        REX_KERNEL_LOG(err, "[audio] the audio worker has no guest stack: the game runs silent");
        return;
    }
    std::memset(memory::GuestToHost(memory.virtual_membase(), thread_block), 0, kThreadBlockSize);
    std::vector<float> stereo;
    stereo.reserve(kDeviceChannels * kFrameSamples);
    for (;;) {
        {
            std::unique_lock lock(device_mutex_);
            frames_wanted_changed_.wait(lock, [&] { return stopping_ || frames_wanted_ > 0; });
            if (stopping_) return;
            --frames_wanted_;
        }
        CallClients(*context, stack_base + kWorkerStackSize - kStackTopReserve, thread_block);
        stereo.clear();
        {
            std::lock_guard lock(clients_mutex_);
            MixDownToStereo(mix_.data(), stereo);
            std::fill(mix_.begin(), mix_.end(), 0.0f);
        }
        std::lock_guard lock(device_mutex_);
        played_.insert(played_.end(), stereo.begin(), stereo.end());
    }
}

void SDLAudioSystem::CallClients(PPCContext& context, std::uint32_t stack_pointer, std::uint32_t thread_block) {
    for (std::uint32_t slot = 0; slot < kMaxClients; ++slot) {
        Client client;
        {
            // Looked at afresh for each call, and marked as in progress under the same lock: an
            // unregister either comes first and the call does not start, or waits for it to end.
            std::lock_guard lock(clients_mutex_);
            client = clients_[slot];
            if (client.callback == 0) continue;
            calling_ = client.serial;
        }
        // Outside the lock: the callback submits its frame, and may register or unregister clients.
        context.r1.u64 = stack_pointer;
        context.r13.u64 = thread_block;
        context.msr = kGuestMsr;
        context.r3.u64 = client.argument;
        dispatcher_->Call(context, client.callback);
        {
            std::lock_guard lock(clients_mutex_);
            calling_ = 0;
        }
        call_ended_.notify_all();
    }
}

void SDLAudioSystem::FillDevice(void* self, std::uint8_t* stream, int bytes) {
    auto& system = *static_cast<SDLAudioSystem*>(self);
    const std::size_t floats = static_cast<std::size_t>(bytes) / sizeof(float);
    bool wake = false;
    {
        std::lock_guard lock(system.device_mutex_);
        const std::size_t ready = std::min(floats, system.played_.size());
        if (ready > 0) std::memcpy(stream, system.played_.data(), ready * sizeof(float));
        std::memset(stream + ready * sizeof(float), 0, static_cast<std::size_t>(bytes) - ready * sizeof(float));
        system.played_.erase(system.played_.begin(), system.played_.begin() + static_cast<std::ptrdiff_t>(ready));
        // The device's clock asks for the frames, played or not: a title slow to submit is not starved
        // of callbacks, and never more than kQueuedFrames wait.
        system.taken_samples_ += static_cast<std::uint32_t>(floats / kDeviceChannels);
        while (system.taken_samples_ >= kFrameSamples) {
            system.taken_samples_ -= kFrameSamples;
            if (system.frames_wanted_ < kQueuedFrames) {
                ++system.frames_wanted_;
                wake = true;
            }
        }
    }
    if (wake) system.frames_wanted_changed_.notify_one();
}

}  // namespace rex::audio::sdl
