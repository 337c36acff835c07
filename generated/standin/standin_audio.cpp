#include "generated/standin/standin_audio.h"

#include <pthread.h>

#include <array>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>

#include "generated/default/stagefire_pch.h"
#include "runtime/memory.h"
#include "runtime/test_seams.h"
#include "src/d3d_hooks.h"

namespace standin {
namespace {

// The sound's state in guest memory, the callback's argument: the client record the kernel reads (the
// callback, then its argument), the driver handle, the next sample's position, then the frame.
constexpr std::uint32_t kClientRecord = 0x00, kDriverHandle = 0x08, kSamplePosition = 0x0C, kFrame = 0x10;
constexpr std::uint32_t kFrameSamples = 256, kFrameChannels = 6;
constexpr std::uint32_t kStateBytes = kFrame + 4 * kFrameSamples * kFrameChannels;
constexpr std::uint32_t kUpdateReturn = 0x82160060;

// Journals "<name> <thread>" when the calling thread is not the one the last call ran on.
void JournalThreadChange(const char* name, std::string& last, std::mutex& mutex) {
    std::array<char, 16> thread{};
    pthread_getname_np(pthread_self(), thread.data(), thread.size());
    std::lock_guard lock(mutex);
    if (last == thread.data()) return;
    last = thread.data();
    rex::seams::JournalFormat(name, "{}", last);
}

}  // namespace

std::unique_ptr<Sound> Sound::Start(rex::memory::Memory& memory, PPCContext& ctx) {
    const std::uint32_t state = memory.AllocateVirtual(kStateBytes, 64);
    if (state == 0) return nullptr;
    std::uint8_t* base = memory.virtual_membase();
    ppc::StoreU32(base, state + kClientRecord, kAudioCallback);
    ppc::StoreU32(base, state + kClientRecord + 4, state);
    ppc::StoreU32(base, state + kDriverHandle, 0);
    ppc::StoreU32(base, state + kSamplePosition, 0);
    const std::uint64_t r3 = ctx.r3.u64, r4 = ctx.r4.u64;
    ctx.r3.u64 = state + kClientRecord;
    ctx.r4.u64 = state + kDriverHandle;
    __imp__XAudioRegisterRenderDriverClient(ctx, base);
    const std::uint32_t status = ctx.r3.u32;
    ctx.r3.u64 = r3;
    ctx.r4.u64 = r4;
    rex::seams::JournalFormat("standin.sound", "register {:08X}", status);
    if (status >= 0x40000000u) return nullptr;
    return std::unique_ptr<Sound>(new Sound(base, state));
}

void Sound::Stop(PPCContext& ctx) {
    const std::uint64_t r3 = ctx.r3.u64;
    ctx.r3.u64 = ppc::LoadU32(base_, state_ + kDriverHandle);
    __imp__XAudioUnregisterRenderDriverClient(ctx, base_);
    ctx.r3.u64 = r3;
}

void Sound::Update(PPCContext& ctx) {
    const std::uint64_t r3 = ctx.r3.u64, lr = ctx.lr.u64;
    ctx.r3.u64 = state_;  // FMOD's system object, as the game passes it
    ppc::CallIndirect(ctx, base_, kFmodUpdate, kUpdateReturn);
    ctx.r3.u64 = r3;
    ctx.lr.u64 = lr;
}

}  // namespace standin

// The audio callback, r3 its argument (the sound's state): the next frame of the tone, handed to the
// kernel. Weak, so that a test program's own translation takes its place.
__attribute__((weak)) PPC_FUNC(STAGEFIRE_TRANSLATION(82877408)) {
    using namespace standin;
    static std::mutex mutex;
    static std::string last_thread;
    JournalThreadChange("standin.audio_callback", last_thread, mutex);
    const std::uint32_t state = ctx.r3.u32;
    const std::uint32_t position = ppc::LoadU32(base, state + kSamplePosition);
    for (std::uint32_t channel = 0; channel < kFrameChannels; ++channel) {
        for (std::uint32_t i = 0; i < kFrameSamples; ++i) {
            const std::uint32_t n = position + i;
            float sample = 0.0f;
            if (channel == kToneChannel && n < kToneSamples) {
                sample = kToneAmplitude *
                         static_cast<float>(std::sin(2.0 * std::numbers::pi * kToneFrequency * n / 48000.0));
            }
            ppc::StoreU32(base, state + kFrame + 4 * (channel * kFrameSamples + i), std::bit_cast<std::uint32_t>(sample));
        }
    }
    ppc::StoreU32(base, state + kSamplePosition, position + kFrameSamples);
    ctx.r3.u64 = ppc::LoadU32(base, state + kDriverHandle);
    ctx.r4.u64 = state + kFrame;
    __imp__XAudioSubmitRenderDriverFrame(ctx, base);
    ctx.r3.u64 = 0;
}

// FMOD's update: only journals where it runs, and answers success.
__attribute__((weak)) PPC_FUNC(STAGEFIRE_TRANSLATION(8236CAC8)) {
    (void)base;
    static std::mutex mutex;
    static std::string last_thread;
    standin::JournalThreadChange("standin.fmod_update", last_thread, mutex);
    ctx.r3.u64 = 0;
}
