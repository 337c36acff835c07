// A title frees what its audio callback uses as soon as unregistering the client returns, so from then
// on no call of that client may be running or start. Each round registers a client and unregisters it
// in one of three ways: from another thread while the test holds the client's own call; while the
// test holds the call of another client that comes before it in the same frame (the worker had already
// decided whom to call); and from inside the client's own callback, which must not wait for itself.
// The worker's guest stack and thread block go back to guest memory when the audio system ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "generated/default/stagefire_pch.h"
#include "kernel_test_support.h"
#include "runtime/audio/audio_system.h"
#include "runtime/kernel_imports.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "sdl_audio_runtime.h"
#include "support/scoped_environment.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCallback = 0x82160300;
constexpr int kRounds = 200;
constexpr std::uint32_t kOtherArgument = 0xB0B0;  // the client registered before every round's

enum class Way { kHeldOwnCall, kHeldEarlierClient, kFromItsOwnCallback };
Way WayOf(int round) {
    if (round % 10 == 9) return Way::kFromItsOwnCallback;
    return round % 2 == 0 ? Way::kHeldOwnCall : Way::kHeldEarlierClient;
}

struct State {
    std::uint32_t round_record = 0;  // guest: the round's client record (callback, argument, handle)
    std::atomic<int> calls[kRounds] = {};
    std::atomic<int> calls_when_unregistered[kRounds] = {};  // counted when the unregister returned
    std::atomic<bool> self_unregistered[kRounds] = {};
    std::atomic<std::uint32_t> self_status{0};
    std::atomic<int> rounds_in_call{0};  // calls of round clients running
    std::atomic<bool> hold_round{false}, round_held{false};
    std::atomic<bool> hold_other{false}, other_held{false};
    std::atomic<std::uint32_t> stack_pointer{0}, thread_block{0};
};
State state;

void WaitFor(const std::function<bool()>& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "gave up waiting for %s\n", what);
            std::_Exit(1);  // a worker stuck in a wait would also hang the runtime's end
        }
        std::this_thread::sleep_for(100us);
    }
}

void Callback(PPCContext& ctx, std::uint8_t* base) {
    const std::uint32_t argument = ctx.r3.u32;
    state.stack_pointer = ctx.r1.u32;
    state.thread_block = ctx.r13.u32;
    ppc::StoreU32(base, ctx.r1.u32 - 16, 0x5747ACE0);  // something on the worker's stack
    if (argument == kOtherArgument) {
        if (state.hold_other) {
            state.other_held = true;
            while (state.hold_other) std::this_thread::yield();
            state.other_held = false;
        }
    } else {
        const int round = static_cast<int>(argument);
        state.rounds_in_call.fetch_add(1);
        state.calls[round].fetch_add(1);
        if (WayOf(round) == Way::kFromItsOwnCallback && !state.self_unregistered[round]) {
            PPCContext call{};
            call.r3.u64 = ppc::LoadU32(base, state.round_record + 8);
            __imp__XAudioUnregisterRenderDriverClient(call, base);
            state.self_status = call.r3.u32;
            state.calls_when_unregistered[round] = state.calls[round].load();
            state.self_unregistered[round] = true;
        } else if (state.hold_round) {
            state.round_held = true;
            while (state.hold_round) std::this_thread::yield();
            state.round_held = false;
        }
        state.rounds_in_call.fetch_sub(1);
    }
    ctx.r3.u64 = 0;
}

constexpr PPCFuncMapping kMappings[] = {{kCallback, Callback}, {0, nullptr}};

// The client record at `record`: registered with `argument`, answering its handle.
std::uint32_t Register(std::uint8_t* base, std::uint32_t record, std::uint32_t argument) {
    ppc::StoreU32(base, record, kCallback);
    ppc::StoreU32(base, record + 4, argument);
    PPCContext ctx{};
    ctx.r3.u64 = record;
    ctx.r4.u64 = record + 8;
    __imp__XAudioRegisterRenderDriverClient(ctx, base);
    EXPECT_EQ(ctx.r3.u64, rex::X_STATUS_SUCCESS);
    return ppc::LoadU32(base, record + 8);
}

std::uint32_t Unregister(std::uint8_t* base, std::uint32_t driver) {
    PPCContext ctx{};
    ctx.r3.u64 = driver;
    __imp__XAudioUnregisterRenderDriverClient(ctx, base);
    return ctx.r3.u32;
}

TEST(RuntimeAudioUnregister, NoCallOfTheClientRunsOrStartsOnceUnregisteringReturns) {
    const std::filesystem::path folder = kernel_test::FreshFolder();
    const stagefire::test::ScopedEnvironment environment(
        {}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (folder / "sound.raw").string()}});
    const auto runtime = kernel_test::SdlAudioRuntime(folder, kMappings);
    ASSERT_NE(runtime, nullptr);
    std::uint8_t* base = runtime->memory()->virtual_membase();
    const std::uint32_t other_record = runtime->memory()->AllocateVirtual(16);
    state.round_record = runtime->memory()->AllocateVirtual(16);
    ASSERT_NE(state.round_record, 0u);
    // In the first slot: the worker comes to it before the round's client in every frame.
    const std::uint32_t other = Register(base, other_record, kOtherArgument);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const Way way = WayOf(round);
        state.hold_round = way == Way::kHeldOwnCall;
        const std::uint32_t driver = Register(base, state.round_record, static_cast<std::uint32_t>(round));
        switch (way) {
            case Way::kHeldOwnCall: {
                WaitFor([] { return state.round_held.load(); }, "the round's call");
                std::atomic<bool> returned{false};
                std::atomic<int> in_call_on_return{-1};
                std::thread title([&] {
                    EXPECT_EQ(Unregister(base, driver), rex::X_STATUS_SUCCESS);
                    in_call_on_return = state.rounds_in_call.load();
                    state.calls_when_unregistered[round] = state.calls[round].load();
                    returned = true;
                });
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 8)));
                EXPECT_FALSE(returned) << "unregistering returned while the client's call ran";
                state.hold_round = false;
                title.join();
                EXPECT_EQ(in_call_on_return.load(), 0) << "the call was still running when unregistering returned";
                break;
            }
            case Way::kHeldEarlierClient:
                WaitFor([&] { return state.calls[round].load() > 0; }, "the round's first call");
                state.hold_other = true;
                WaitFor([] { return state.other_held.load(); }, "the other client's call");
                EXPECT_EQ(Unregister(base, driver), rex::X_STATUS_SUCCESS);
                state.calls_when_unregistered[round] = state.calls[round].load();
                state.hold_other = false;
                WaitFor([] { return !state.other_held; }, "the other client's call to end");
                break;
            case Way::kFromItsOwnCallback:
                WaitFor([&] { return state.self_unregistered[round].load(); }, "the callback unregistering itself");
                EXPECT_EQ(state.self_status.load(), rex::X_STATUS_SUCCESS);
                break;
        }
    }
    // A few more frames for a call that would still come.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Unregister(base, other), rex::X_STATUS_SUCCESS);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        EXPECT_GE(state.calls[round].load(), 1);
        EXPECT_EQ(state.calls[round].load(), state.calls_when_unregistered[round].load())
            << "the client was called after unregistering returned";
    }
}

TEST(RuntimeAudioUnregister, TheWorkerGivesItsGuestStackAndThreadBlockBackWhenItEnds) {
    const std::filesystem::path folder = kernel_test::FreshFolder();
    const stagefire::test::ScopedEnvironment environment(
        {}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (folder / "sound.raw").string()}});
    // The runtime makes no audio system of its own: the test's ends before the memory does.
    rex::runtime::FunctionDispatcher* dispatcher = nullptr;
    auto runtime = std::make_unique<rex::Runtime>(folder, folder, "", "", "");
    rex::RuntimeConfig config;
    config.audio_system_factory = [&](rex::runtime::FunctionDispatcher* given) {
        dispatcher = given;
        return std::unique_ptr<rex::system::IAudioSystem>();
    };
    ASSERT_EQ(runtime->Setup(kernel_test::ImageWith(kMappings), std::move(config)), rex::X_STATUS_SUCCESS);
    ASSERT_NE(dispatcher, nullptr);
    rex::memory::Memory& memory = *runtime->memory();
    std::uint8_t* base = memory.virtual_membase();
    const std::uint32_t record = memory.AllocateVirtual(16);

    state.calls[1] = 0;
    std::unique_ptr<rex::system::IAudioSystem> audio = rex::audio::sdl::SDLAudioSystem::Create(dispatcher);
    ppc::StoreU32(base, record, kCallback);
    ppc::StoreU32(base, record + 4, 1);
    ASSERT_EQ(audio->RegisterClient(kCallback, 1, rex::memory::GuestToHost(base, record + 8)), rex::X_STATUS_SUCCESS);
    WaitFor([] { return state.calls[1].load() > 0; }, "the first call");
    audio.reset();
    const std::uint32_t stack_pointer = state.stack_pointer, thread_block = state.thread_block;

    // The worker's stack is 64 KiB below its top, which keeps 0x80 bytes above the stack pointer.
    const std::uint32_t stack_base = stack_pointer + 0x80 - (64u << 10);
    EXPECT_EQ(memory.AllocateVirtual(64u << 10, 4096), stack_base) << "the worker's guest stack was not given back";
    EXPECT_EQ(memory.AllocateVirtual(0x1000, 4096), thread_block) << "the worker's thread block was not given back";
    EXPECT_EQ(ppc::LoadU32(base, stack_pointer - 16), 0u) << "reused guest memory does not read 0";
}

}  // namespace
