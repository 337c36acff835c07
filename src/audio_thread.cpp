// The option to run FMOD's update on the runtime's audio worker, right after each audio callback, in
// place of the game's own thread. Off by default: in this game it makes the music stutter.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "generated/default/stagefire_pch.h"
#include "runtime/cvar_define.h"
#include "src/d3d_hooks.h"

REX_DEFINE_bool(stagefire_fmod_on_audio_thread, false, "Stagefire",
                "Riffline Glasswing's fix, not working in Stagefire (the music stutters): FMOD's update on the SDK's "
                "audio worker after each frame the sound device reads; false: FMOD's thread mixes, as on the "
                "console");

namespace {

// The game's FMOD thread writes the argument, the audio worker the flag; each reads the other's word
// relaxed: a stale value costs one update on the old thread, and the mutex keeps the updates apart.
std::atomic<std::uint32_t> update_argument{0};  // r3 of the game's last update call; 0: none yet
std::atomic<bool> worker_runs_update{false};     // the worker ran the update after its last callback
// FMOD's update is not reentrant: held around every run, from either thread.
std::mutex update_mutex;

void RunUpdate(PPCContext& ctx, std::uint8_t* base) {
    std::lock_guard lock(update_mutex);
    STAGEFIRE_TRANSLATION(8236CAC8)(ctx, base);
}

}  // namespace

void AudioCallbackHook(PPCContext& ctx, std::uint8_t* base) {
    STAGEFIRE_TRANSLATION(82877408)(ctx, base);
    const std::uint32_t argument = update_argument.load(std::memory_order_relaxed);
    if (argument == 0 || !FLAGS_stagefire_fmod_on_audio_thread) {
        worker_runs_update.store(false, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t callback_result = ctx.r3.u64;
    ctx.r3.u64 = argument;
    RunUpdate(ctx, base);
    ctx.r3.u64 = callback_result;
    worker_runs_update.store(true, std::memory_order_relaxed);
}

void FmodUpdateHook(PPCContext& ctx, std::uint8_t* base) {
    update_argument.store(ctx.r3.u32, std::memory_order_relaxed);
    if (worker_runs_update.load(std::memory_order_relaxed)) {
        ctx.r3.u64 = 0;  // FMOD's result for success
        return;
    }
    RunUpdate(ctx, base);
}
