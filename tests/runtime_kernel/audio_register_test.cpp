// A title's callback may run on the audio worker the moment its client is registered, before the
// register call returns to the title: it finds its driver handle in the title's own memory and submits
// its first frame with it. The test holds the registering thread at the store of that handle (the
// word's page is armed against stores, so the store is reported first) until the worker has called the
// client, or for long enough that it would have; the first callback must have read the handle the
// register call answered, and its first frame must have been taken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "sdl_audio_runtime.h"
#include "generated/default/stagefire_pch.h"
#include "kernel_test_support.h"
#include "runtime/kernel_imports.h"
#include "runtime/memory.h"
#include "support/scoped_environment.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCallback = 0x82160200;
constexpr std::uint32_t kFrameBytes = 4 * 256 * 6;
constexpr std::uint32_t kNoneYet = 0xFFFFFFFF;

struct Client {
    std::uint32_t handle_word = 0;       // guest: the word the register call answers the handle in
    std::uint32_t physical_word = 0;     // the same word's physical address
    std::uint32_t frame = 0;             // guest: a silent frame
    std::atomic<int> calls{0};
    std::atomic<std::uint32_t> first_handle{kNoneYet};  // the handle its first call read
    std::atomic<std::uint32_t> first_status{kNoneYet};  // what its first submit answered
    std::atomic<int> held_stores{0};
};
Client client;

// As a title's callback does: the frame goes out with the handle found in the title's memory.
void Callback(PPCContext& ctx, std::uint8_t* base) {
    const std::uint32_t handle = ppc::LoadU32(base, client.handle_word);
    ctx.r3.u64 = handle;
    ctx.r4.u64 = client.frame;
    __imp__XAudioSubmitRenderDriverFrame(ctx, base);
    if (client.first_handle == kNoneYet) {
        client.first_handle = handle;
        client.first_status = ctx.r3.u32;
    }
    client.calls.fetch_add(1);
    ctx.r3.u64 = 0;
}

constexpr PPCFuncMapping kMappings[] = {{kCallback, Callback}, {0, nullptr}};

// On the registering thread, inside the store's fault: waits for the worker to call the client, for
// at most a quarter second (the device asks for a frame every 5.3 ms). This breaks the rule that an
// invalidation callback never waits for another thread, on purpose: nothing else runs on this memory.
std::pair<std::uint32_t, std::uint32_t> HoldTheHandleStore(void*, std::uint32_t start, std::uint32_t length,
                                                           bool exact) {
    if (!exact && start <= client.physical_word && client.physical_word - start < length) {
        client.held_stores.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + 250ms;
        while (client.calls == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    return {start, length};
}

TEST(RuntimeAudioRegister, TheFirstCallbackFindsItsHandleAndItsFirstFrameIsTaken) {
    const std::filesystem::path folder = kernel_test::FreshFolder();
    const stagefire::test::ScopedEnvironment environment(
        {}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (folder / "sound.raw").string()}});
    const auto runtime = kernel_test::SdlAudioRuntime(folder, kMappings);
    ASSERT_NE(runtime, nullptr);
    rex::memory::Memory& memory = *runtime->memory();
    std::uint8_t* base = memory.virtual_membase();

    client.frame = memory.AllocateVirtual(kFrameBytes);
    ASSERT_NE(client.frame, 0u);
    std::memset(rex::memory::GuestToHost(base, client.frame), 0, kFrameBytes);
    // The client record (callback, argument) and the handle's word, alone on a physical page.
    const auto page = static_cast<std::uint32_t>(rex::memory::page_size());
    const std::uint32_t record = memory.AllocatePhysical(page, page);
    ASSERT_NE(record, 0u);
    ppc::StoreU32(base, record, kCallback);
    ppc::StoreU32(base, record + 4, 0x600DF00D);
    ppc::StoreU32(base, record + 8, 0);
    client.handle_word = record + 8;
    client.physical_word = client.handle_word - rex::memory::kPhysicalViews[0];
    void* hold = memory.RegisterPhysicalMemoryInvalidationCallback(HoldTheHandleStore, nullptr);
    memory.EnablePhysicalMemoryAccessCallbacks(record - rex::memory::kPhysicalViews[0], page, true, false);

    PPCContext ctx{};
    ctx.r3.u64 = record;
    ctx.r4.u64 = client.handle_word;
    __imp__XAudioRegisterRenderDriverClient(ctx, base);
    ASSERT_EQ(ctx.r3.u64, rex::X_STATUS_SUCCESS);
    const std::uint32_t driver = ppc::LoadU32(base, client.handle_word);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (client.calls < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    memory.UnregisterPhysicalMemoryInvalidationCallback(hold);
    ctx.r3.u64 = driver;
    __imp__XAudioUnregisterRenderDriverClient(ctx, base);
    EXPECT_EQ(ctx.r3.u64, rex::X_STATUS_SUCCESS);

    EXPECT_EQ(client.held_stores.load(), 1) << "the handle's store was not caught: the test holds nothing";
    ASSERT_GE(client.calls.load(), 2);
    EXPECT_EQ(client.first_handle.load(), driver) << "the worker called the client before its handle was in the title's memory";
    EXPECT_EQ(client.first_status.load(), rex::X_STATUS_SUCCESS) << "the client's first frame was refused";
}

}  // namespace
