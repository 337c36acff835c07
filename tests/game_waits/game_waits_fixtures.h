#pragma once
// Translations in the generated form of the guest loops that hold the wait hooks, cut down to the loop
// and its calls, with the game data they read. Guest words that other threads change are read and
// written atomically here, as the console's stores are seen whole.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "generated/default/stagefire_pch.h"
#include "runtime/kernel/xevent.h"
#include "support/guest_fixture.h"

namespace game_waits_test {

// Guest functions.
constexpr std::uint32_t kJobWorker = 0x825DFF38;      // answers r3 = 1 when it took a job, 0 when told to stop
constexpr std::uint32_t kQueueJobSignal = 0x8255C8F8;
constexpr std::uint32_t kWaitForJobs = 0x8255CC80;     // r3, r4: the two job counters' addresses
constexpr std::uint32_t kFrameStep = 0x82414058;
constexpr std::uint32_t kCounterPairWait = 0x82412278;  // r3: the pair at +20 and +24
constexpr std::uint32_t kPolledFunction = 0x82310B28;
constexpr std::uint32_t kRenderWaits = 0x8254FB40;     // r4: how far counter B must advance
constexpr std::uint32_t kAdvanceCounterA = 0x823B07C0;
constexpr std::uint32_t kAdvanceCounterB = 0x823B0748;

// Game data.
constexpr std::uint32_t kJobEventHandle = 0x82E9085C;
constexpr std::uint32_t kJobWord = 0x82B345B8;
constexpr std::uint32_t kWorkersStop = 0x82E90860;
constexpr std::uint32_t kFrameFlag = 0x82E90FB0;
constexpr std::uint32_t kCounterA = 0x82D7DFE0;
constexpr std::uint32_t kCounterB = 0x82D7DFD0;
constexpr std::uint32_t kCounterATarget = 0x82E848AC;

// What the fixtures of the game's kernel calls counted.
struct Calls {
    std::atomic<int> event_polls{0};  // guest WaitForSingleObject
    std::atomic<int> pulses{0};       // guest PulseEvent
    std::atomic<int> queue_passes{0}; // the main thread's pass over the job queue
};
Calls& calls();

std::unique_ptr<stagefire::test::GuestFixture> CreateGame();

void SetKey(std::string_view name, std::string_view text);  // fails the test when refused

std::uint32_t LoadWord(std::uint8_t* base, std::uint32_t address);
void StoreWord(std::uint8_t* base, std::uint32_t address, std::uint32_t value);
std::uint64_t LoadCounter(std::uint8_t* base, std::uint32_t address);

// Counts PreciseSleep calls instead of sleeping while it lives; `on_sleep` (may be null) runs at each.
class SleepCounter {
public:
    explicit SleepCounter(void (*on_sleep)() = nullptr);
    ~SleepCounter();
    int count() const;
};

// Timer descriptors the process holds open.
int OpenTimerDescriptors();

// The game with its job event (manual reset, not set) and the keys at their defaults but the spin,
// which a test that counts sleeps sets to 0 so that every pass that may sleep does.
class GameWaitsTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::uint8_t* base() const { return game_->base(); }

    std::unique_ptr<stagefire::test::GuestFixture> game_;
    rex::system::object_ref<rex::system::XEvent> job_event_;
};

}  // namespace game_waits_test
