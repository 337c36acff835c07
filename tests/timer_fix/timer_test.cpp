// The timer frequency fix in a translation of the game's timing set-up: the frequency the system
// reports is kept with the key on, and the console's 50 MHz correction runs with it off.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "generated/default/stagefire_pch.h"
#include "runtime/cvar.h"
#include "src/hook_sites.h"
#include "startup_fixture.h"
#include "support/guest_fixture.h"

namespace {

constexpr std::uint32_t kTimingSetUp = 0x823B0CC0;
constexpr std::uint32_t kQueryFrequency = 0x82819658;
constexpr std::uint32_t kReportedFrequency = 0x82D7DDB8;  // 64-bit; the game tests its low word
constexpr std::uint32_t kReportedLowWord = 0x82D7DDBC;
constexpr const char* kLine = "[timer] keeping the reported timer frequency (stagefire_timer_fix)";

// What the system reports, for the translation of the game's QueryPerformanceFrequency.
std::uint64_t reported_frequency = 50'000'000;

PPC_FUNC(QueryFrequency) {
    ppc::StoreU64(base, kReportedFrequency, reported_frequency);
    ctx.r3.u64 = 1;
}

PPC_FUNC(TimingSetUp) {
    ppc::Call(ctx, base, kTimingSetUp + 0x20, QueryFrequency);
    ctx.r11.u64 = ppc::LoadU32(base, kReportedLowWord);
    ctx.r7.u64 = 0x02FAF080;
    StagefireTimerFrequencyHook(ctx.r7.u64);
    if (ctx.r11.u32 == ctx.r7.u64) {
        ctx.r11.u64 = 0x02F90838;
        ppc::StoreU32(base, kReportedLowWord, ctx.r11.u32);
    }
}

const PPCFuncMapping kMappings[] = {{kTimingSetUp, TimingSetUp}, {kQueryFrequency, QueryFrequency}, {0, nullptr}};

class TimerFix : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = stagefire::test::GuestFixture::Create(kMappings);
        ASSERT_TRUE(game_);
    }
    void SetFix(bool on) { ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_timer_fix", on ? "true" : "false")); }
    // The frequency the game keeps after its set-up, with `reported` from the system.
    std::uint32_t FrequencyKept(std::uint64_t reported) {
        reported_frequency = reported;
        game_->Call(kTimingSetUp);
        return ppc::LoadU32(game_->base(), kReportedLowWord);
    }
    int LinesLogged() const {
        int lines = 0;
        for (const std::string& text : log_.Texts(spdlog::level::info)) lines += text == kLine;
        return lines;
    }

    const stagefire::test::CoreLog log_;
    std::unique_ptr<stagefire::test::GuestFixture> game_;
};

TEST_F(TimerFix, OnByDefaultTheReportedFiftyMegahertzStaysAndIsLoggedOnce) {
    EXPECT_EQ(FrequencyKept(50'000'000), 50'000'000u);
    EXPECT_EQ(FrequencyKept(50'000'000), 50'000'000u) << "the set-up may run again";
    EXPECT_EQ(FrequencyKept(49'000'000), 49'000'000u);
    EXPECT_EQ(LinesLogged(), 1);
}

TEST_F(TimerFix, OffTheGameCorrectsFiftyMegahertzAsOnTheConsoleAndLogsNothing) {
    SetFix(false);
    EXPECT_EQ(FrequencyKept(50'000'000), 49'875'000u);
    EXPECT_EQ(FrequencyKept(49'000'000), 49'000'000u) << "another frequency is left alone";
    EXPECT_EQ(LinesLogged(), 0);
    SetFix(true);
    EXPECT_EQ(FrequencyKept(50'000'000), 50'000'000u) << "the key is read at each run";
}

}  // namespace
