// The kernel's render-driver imports, through which a title plays sound: it registers a callback
// that the audio worker calls for every frame the device takes, and hands each frame it renders to
// the driver. They reach the runtime's audio system through the standing kernel state.
#include <bit>
#include <cstdint>
#include <cstring>

#include "runtime/audio/audio_system.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel_imports.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"

namespace {

// What the speaker-config import reports: stereo output, the layout the device is opened with.
constexpr std::uint32_t kSpeakerConfigStereo = 1;

rex::system::IAudioSystem* AudioSystem() {
    rex::system::KernelState* kernel = rex::system::kernel_state();
    return kernel && kernel->runtime() ? kernel->runtime()->audio_system() : nullptr;
}

std::uint32_t LoadGuestWord(std::uint8_t* base, std::uint32_t guest) {
    std::uint32_t word;
    std::memcpy(&word, rex::memory::GuestToHost(base, guest), 4);
    return __builtin_bswap32(word);
}

void StoreGuestWord(std::uint8_t* base, std::uint32_t guest, std::uint32_t value) {
    value = __builtin_bswap32(value);
    std::memcpy(rex::memory::GuestToHost(base, guest), &value, 4);
}

}  // namespace

// r3: the client's record (the callback's guest address, then its argument); r4: where the driver
// handle goes.
extern "C" void __imp__XAudioRegisterRenderDriverClient(PPCContext& ctx, std::uint8_t* base) {
    rex::system::IAudioSystem* audio = AudioSystem();
    const std::uint32_t record = ctx.r3.u32, handle_out = ctx.r4.u32;
    if (!audio || !base || record == 0 || handle_out == 0) {
        ctx.r3.u64 = rex::X_STATUS_UNSUCCESSFUL;
        return;
    }
    // The system stores the handle itself: its worker may call the callback before this returns.
    ctx.r3.u64 = audio->RegisterClient(LoadGuestWord(base, record), LoadGuestWord(base, record + 4),
                                       rex::memory::GuestToHost(base, handle_out));
}

// r3: the driver handle.
extern "C" void __imp__XAudioUnregisterRenderDriverClient(PPCContext& ctx, std::uint8_t*) {
    rex::system::IAudioSystem* audio = AudioSystem();
    ctx.r3.u64 = audio ? audio->UnregisterClient(ctx.r3.u32) : rex::X_STATUS_UNSUCCESSFUL;
}

// r3: the driver handle; r4: the frame's samples.
extern "C" void __imp__XAudioSubmitRenderDriverFrame(PPCContext& ctx, std::uint8_t* base) {
    rex::system::IAudioSystem* audio = AudioSystem();
    if (!audio || !base || ctx.r4.u32 == 0) {
        ctx.r3.u64 = rex::X_STATUS_UNSUCCESSFUL;
        return;
    }
    ctx.r3.u64 = audio->SubmitFrame(ctx.r3.u32, rex::memory::GuestToHost(base, ctx.r4.u32));
}

// r3: where the configuration goes.
extern "C" void __imp__XAudioGetSpeakerConfig(PPCContext& ctx, std::uint8_t* base) {
    if (!base || ctx.r3.u32 == 0) {
        ctx.r3.u64 = rex::X_STATUS_UNSUCCESSFUL;
        return;
    }
    StoreGuestWord(base, ctx.r3.u32, kSpeakerConfigStereo);
    ctx.r3.u64 = rex::X_STATUS_SUCCESS;
}
