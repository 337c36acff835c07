// FMOD's update runs either on the game's thread, as on the console, or with the option on right after
// each audio callback on the audio worker, the game's own calls then answering success at once. Never
// both at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "generated/default/stagefire_pch.h"
#include "runtime/cvar.h"
#include "src/d3d_hooks.h"
#include "support/guest_fixture.h"

namespace {

constexpr std::uint32_t kAudioCallback = 0x82877408;
constexpr std::uint32_t kFmodUpdate = 0x8236CAC8;
constexpr std::uint64_t kCallbackResult = 0xCB;
constexpr std::uint64_t kUpdateResult = 0x77;

// What the translations saw: the events in order ("callback", or an update's argument), guarded by a
// mutex; the updates running at once, and the most ever seen.
enum Event : std::uint32_t { kCallback = 0xFFFFFFFF };
std::mutex events_mutex;
std::vector<std::uint32_t> events;
std::atomic<int> inside{0};
std::atomic<int> most_inside{0};

void Note(std::uint32_t event) {
    std::lock_guard lock(events_mutex);
    events.push_back(event);
}

std::vector<std::uint32_t> TakeEvents() {
    std::lock_guard lock(events_mutex);
    return std::exchange(events, {});
}

}  // namespace

// The audio callback's translation: renders a frame (noted) and answers its own result.
PPC_FUNC(STAGEFIRE_TRANSLATION(82877408)) {
    (void)base;
    Note(kCallback);
    ctx.r3.u64 = kCallbackResult;
}

// FMOD's update: notes its argument, stays inside a while so that an overlap would show.
PPC_FUNC(STAGEFIRE_TRANSLATION(8236CAC8)) {
    (void)base;
    const int now = inside.fetch_add(1) + 1;
    int most = most_inside.load();
    while (now > most && !most_inside.compare_exchange_weak(most, now)) {
    }
    Note(ctx.r3.u32);
    std::this_thread::yield();
    inside.fetch_sub(1);
    ctx.r3.u64 = kUpdateResult;
}

namespace {

const std::vector<PPCFuncMapping> kMappings = stagefire::test::WithReplacements({});

class AudioThread : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = stagefire::test::GuestFixture::Create(kMappings.data());
        ASSERT_TRUE(game_);
        worker_ = game_->NewContext();
        fmod_ = game_->NewContext();
        SetOption(false);
        TakeEvents();
    }
    static void SetOption(bool on) {
        ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_fmod_on_audio_thread", on ? "true" : "false"));
    }
    // One audio frame on the worker's own thread; answers r3 after it.
    std::uint64_t Callback() {
        std::uint64_t r3 = 0;
        std::thread worker([&] {
            worker_->r3.u64 = 0x1234;
            game_->Call(kAudioCallback, *worker_);
            r3 = worker_->r3.u64;
        });
        worker.join();
        return r3;
    }
    // The game's call of the update with `argument`, on its FMOD thread; answers r3 after it.
    std::uint64_t GameUpdate(std::uint32_t argument) {
        std::uint64_t r3 = 0;
        std::thread fmod([&] {
            fmod_->r3.u64 = 0xFFFFFFFF'00000000ull | argument;  // only the low word is the argument
            game_->Call(kFmodUpdate, *fmod_);
            r3 = fmod_->r3.u64;
        });
        fmod.join();
        return r3;
    }

    std::unique_ptr<stagefire::test::GuestFixture> game_;
    std::unique_ptr<PPCContext> worker_;
    std::unique_ptr<PPCContext> fmod_;
};

using Events = std::vector<std::uint32_t>;

TEST_F(AudioThread, OffTheGamesThreadRunsTheUpdateAsOnTheConsole) {
    EXPECT_EQ(GameUpdate(0x4000), kUpdateResult);
    EXPECT_EQ(Callback(), kCallbackResult);
    EXPECT_EQ(GameUpdate(0x4001), kUpdateResult);
    EXPECT_EQ(TakeEvents(), (Events{0x4000, kCallback, 0x4001}));
}

TEST_F(AudioThread, OnTheWorkerUpdatesAfterEachCallbackOnceTheGameCalledOnce) {
    SetOption(true);
    EXPECT_EQ(Callback(), kCallbackResult);
    EXPECT_EQ(TakeEvents(), (Events{kCallback})) << "no argument yet: the callback only";
    EXPECT_EQ(GameUpdate(0x4000), kUpdateResult) << "the flag is still down: the game's call runs it";
    EXPECT_EQ(TakeEvents(), (Events{0x4000}));

    EXPECT_EQ(Callback(), kCallbackResult) << "the callback's own result, not the update's";
    EXPECT_EQ(TakeEvents(), (Events{kCallback, 0x4000}));
    EXPECT_EQ(GameUpdate(0x4002), 0u) << "success at once";
    EXPECT_EQ(TakeEvents(), Events{});
    EXPECT_EQ(Callback(), kCallbackResult);
    EXPECT_EQ(TakeEvents(), (Events{kCallback, 0x4002})) << "with the game's last argument";

    // Turned off while running: the next callback hands the update back.
    SetOption(false);
    EXPECT_EQ(Callback(), kCallbackResult);
    EXPECT_EQ(GameUpdate(0x4003), kUpdateResult);
    EXPECT_EQ(TakeEvents(), (Events{kCallback, 0x4003}));
}

TEST_F(AudioThread, TheUpdateNeverRunsOnBothThreadsAtOnce) {
    SetOption(true);
    constexpr int kRounds = 2000;
    std::atomic<int> ready{0};
    const auto start_together = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread worker([&] {
        start_together();
        for (int i = 0; i < kRounds; ++i) {
            worker_->r3.u64 = 0;
            game_->Call(kAudioCallback, *worker_);
            EXPECT_EQ(worker_->r3.u64, kCallbackResult);
            // Switching while both run: the update moves between the threads.
            if (i % 100 == 50) SetOption(i % 200 != 50);
        }
    });
    std::thread fmod([&] {
        start_together();
        for (std::uint32_t i = 1; i <= kRounds; ++i) {
            fmod_->r3.u64 = i;
            game_->Call(kFmodUpdate, *fmod_);
        }
    });
    worker.join();
    fmod.join();
    const Events seen = TakeEvents();
    EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](std::uint32_t e) { return e != kCallback; }), 0);
    EXPECT_EQ(most_inside.load(), 1);
}

}  // namespace
