// The runtime's audio system on SDL's "disk" driver, which writes what the device plays (stereo
// 32-bit floats at 48 kHz) to a file: the render-driver imports register a title's callback, the
// audio worker calls it on a guest stack of its own for every frame the device takes, and the frames
// it submits reach the device mixed down to stereo.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "generated/default/stagefire_pch.h"
#include "sdl_audio_runtime.h"
#include "kernel_test_support.h"
#include "support/played_sound.h"
#include "runtime/audio/audio_system.h"
#include "runtime/kernel_imports.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCallback = 0x82160100;
constexpr std::uint32_t kFrameSamples = 256, kFrameChannels = 6;
// Front left, right, centre, LFE, surround left, right: each a constant, so every played sample of a
// submitted frame is the same pair.
constexpr std::array<float, kFrameChannels> kChannelValues = {0.25f, -0.5f, 0.4f, 1.0f, 0.2f, 0.1f};
constexpr float kMinus3dB = 0.70710678f;
constexpr float kExpectedLeft = 0.25f + kMinus3dB * 0.4f + kMinus3dB * 0.2f;
constexpr float kExpectedRight = -0.5f + kMinus3dB * 0.4f + kMinus3dB * 0.1f;

struct Seen {
    std::atomic<int> calls{0};
    std::atomic<std::uint32_t> argument{0};
    std::atomic<std::uint32_t> stack{0};
    std::atomic<bool> on_worker{true};
    std::uint32_t driver = 0;       // the test's own copy, read once the register call returned
    std::uint32_t handle_word = 0;  // where the register call puts the handle, as the title keeps it
    std::uint32_t frame = 0;        // the guest frame the callback submits
};
Seen seen;

// The title's callback: notes where it runs and submits the constant frame with the handle the title's
// word holds. The worker may call it before the register call returns: the word is set by then.
void Callback(PPCContext& ctx, std::uint8_t* base) {
    std::array<char, 16> name{};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    if (std::string(name.data()) != "AudioWorker") seen.on_worker = false;
    seen.argument = ctx.r3.u32;
    seen.stack = ctx.r1.u32;
    ctx.r3.u64 = ppc::LoadU32(base, seen.handle_word);
    ctx.r4.u64 = seen.frame;
    __imp__XAudioSubmitRenderDriverFrame(ctx, base);
    seen.calls.fetch_add(1);
}

constexpr PPCFuncMapping kMappings[] = {{kCallback, Callback}, {0, nullptr}};

TEST(RuntimeAudio, TheWorkerCallsTheRegisteredCallbackAndTheDevicePlaysItsFramesInStereo) {
    const std::filesystem::path folder = kernel_test::FreshFolder();
    const std::filesystem::path sound = folder / "sound.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
    {
        const auto runtime = kernel_test::SdlAudioRuntime(folder, kMappings);
        ASSERT_NE(runtime, nullptr);
        rex::memory::Memory& memory = *runtime->memory();
        std::uint8_t* base = memory.virtual_membase();

        // The frame: each channel's 256 samples, big-endian.
        seen.frame = memory.AllocateVirtual(4 * kFrameSamples * kFrameChannels);
        ASSERT_NE(seen.frame, 0u);
        for (std::uint32_t c = 0; c < kFrameChannels; ++c) {
            for (std::uint32_t i = 0; i < kFrameSamples; ++i) {
                ppc::StoreU32(base, seen.frame + 4 * (c * kFrameSamples + i), std::bit_cast<std::uint32_t>(kChannelValues[c]));
            }
        }
        // The client record (callback, argument) and the handle's word.
        const std::uint32_t record = memory.AllocateVirtual(16);
        ppc::StoreU32(base, record, kCallback);
        ppc::StoreU32(base, record + 4, 0x1234ABCD);
        seen.handle_word = record + 8;
        PPCContext ctx{};
        ctx.r3.u64 = record;
        ctx.r4.u64 = seen.handle_word;
        __imp__XAudioRegisterRenderDriverClient(ctx, base);
        ASSERT_EQ(ctx.r3.u64, rex::X_STATUS_SUCCESS);
        seen.driver = ppc::LoadU32(base, seen.handle_word);

        // Half a second of frames: the device's clock, not the test's, paces them.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (seen.calls < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_GE(seen.calls, 100);

        ctx.r3.u64 = seen.driver;
        __imp__XAudioUnregisterRenderDriverClient(ctx, base);
        EXPECT_EQ(ctx.r3.u64, rex::X_STATUS_SUCCESS);
        const int calls = seen.calls;
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(seen.calls, calls) << "an unregistered client is called no more";
        // Another submit on the gone handle is refused.
        ctx.r3.u64 = seen.driver;
        ctx.r4.u64 = seen.frame;
        __imp__XAudioSubmitRenderDriverFrame(ctx, base);
        EXPECT_EQ(ctx.r3.u64, rex::X_STATUS_UNSUCCESSFUL);

        EXPECT_TRUE(seen.on_worker) << "the callback ran on another thread than the audio worker";
        EXPECT_EQ(seen.argument, 0x1234ABCDu);
        EXPECT_TRUE(memory.IsCommitted(seen.stack - 0x100, 0x100)) << "the worker's guest stack at " << seen.stack;

        // The speaker configuration is stereo, the layout the device plays.
        ctx.r3.u64 = record + 12;
        __imp__XAudioGetSpeakerConfig(ctx, base);
        EXPECT_EQ(ctx.r3.u64, rex::X_STATUS_SUCCESS);
    }  // the runtime's end closes the device and joins the worker
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    // The played samples: silence before the client, then its frames, each pair mixed down the same.
    const std::vector<float> played = stagefire::test::ReadPlayedSound(sound);
    ASSERT_GE(played.size(), 2u * 100 * kFrameSamples);
    std::size_t mixed = 0, other = 0;
    for (std::size_t i = 0; i + 1 < played.size(); i += 2) {
        if (played[i] == 0 && played[i + 1] == 0) continue;
        if (std::abs(played[i] - kExpectedLeft) < 1e-5f && std::abs(played[i + 1] - kExpectedRight) < 1e-5f) {
            ++mixed;
        } else {
            ++other;
        }
    }
    EXPECT_GE(mixed, 90u * kFrameSamples);  // the last few queued may go unplayed with the device
    EXPECT_EQ(other, 0u) << "a sample pair neither silent nor the frame's mix";
}

}  // namespace
