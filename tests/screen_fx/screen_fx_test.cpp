// The effects pass reads the game's effect-flags word three times; at each read the switches that are off
// clear their bits in the register, never in guest memory, and each new combination is logged once.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "generated/default/stagefire_pch.h"
#include "runtime/cvar.h"
#include "src/hook_sites.h"
#include "startup_fixture.h"
#include "support/guest_fixture.h"

namespace {

constexpr std::uint32_t kEffectsPass = 0x8263E130;
constexpr std::uint32_t kFindEffects = 0x8263E800;  // answers the effects object in r3
constexpr std::uint32_t kEffects = 0x40010000;      // the effects object; its flags word at +4
constexpr std::uint32_t kSeen = 0x40020000;         // what each site's test saw: three 64-bit registers

constexpr const char* kSwitches[] = {"stagefire_fx_bloom", "stagefire_fx_depth_of_field", "stagefire_fx_grain",
                                     "stagefire_fx_color", "stagefire_fx_vignette"};

PPC_FUNC(FindEffects) {
    (void)base;
    ctx.r3.u64 = kEffects;
}

PPC_FUNC(Draw) { (void)ctx, (void)base; }

// The pass, cut down to its three reads of the flags word and the tests after them; what each test sees
// is kept at kSeen.
PPC_FUNC(EffectsPass) {
    ppc::CallIndirect(ctx, base, kFindEffects, 0x8263E168);
    std::uint64_t r31 = ctx.r3.u64;  // the effects object, kept across the calls
    ctx.r11.u64 = ppc::LoadU32(base, static_cast<std::uint32_t>(r31) + 4);
    StagefireScreenFxFlagsHook(ctx.r11.u64);
    ppc::StoreU64(base, kSeen, ctx.r11.u64);
    ppc::Call(ctx, base, 0x8263E5A4, Draw);
    ppc::Call(ctx, base, 0x8263E610, Draw);
    ctx.r4.u64 = ppc::LoadU32(base, static_cast<std::uint32_t>(r31) + 4);
    StagefireScreenFxFlagsHook(ctx.r4.u64);
    ppc::StoreU64(base, kSeen + 8, ctx.r4.u64);
    ppc::Call(ctx, base, 0x8263E678, Draw);
    ppc::Call(ctx, base, 0x8263E718, Draw);
    ctx.r11.u64 = ppc::LoadU32(base, static_cast<std::uint32_t>(r31) + 4);
    StagefireScreenFxFlagsHook(ctx.r11.u64);
    ppc::StoreU64(base, kSeen + 16, ctx.r11.u64);
    ppc::Call(ctx, base, 0x8263E748, Draw);
}

const PPCFuncMapping kMappings[] = {{kEffectsPass, EffectsPass}, {kFindEffects, FindEffects}, {0, nullptr}};

class ScreenFx : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = stagefire::test::GuestFixture::Create(kMappings);
        ASSERT_TRUE(game_);
        for (const char* name : kSwitches) Set(name, true);
    }
    static void Set(std::string_view name, bool on) {
        ASSERT_TRUE(rex::cvar::SetFlagByName(name, on ? "true" : "false")) << name;
    }
    // Runs the pass over a flags word; answers what the three sites' tests saw.
    std::vector<std::uint64_t> Pass(std::uint32_t flags) {
        ppc::StoreU32(game_->base(), kEffects + 4, flags);
        game_->Call(kEffectsPass);
        EXPECT_EQ(ppc::LoadU32(game_->base(), kEffects + 4), flags) << "the game's word is never written";
        return {ppc::LoadU64(game_->base(), kSeen), ppc::LoadU64(game_->base(), kSeen + 8),
                ppc::LoadU64(game_->base(), kSeen + 16)};
    }
    std::vector<std::string> Lines() const { return log_.Texts(spdlog::level::info); }

    stagefire::test::CoreLog log_;
    std::unique_ptr<stagefire::test::GuestFixture> game_;
};

std::vector<std::uint64_t> ThreeTimes(std::uint64_t value) { return {value, value, value}; }

TEST_F(ScreenFx, EachSwitchClearsItsBitsAtEveryReadAndLogsTheMask) {
    struct Case {
        std::vector<const char*> off;
        std::uint32_t cleared;
        const char* line;
    };
    const Case cases[] = {
        {{}, 0x000, nullptr},
        {{"stagefire_fx_color"}, 0x060, "[screen fx] effects turned off: flags 0x060 (stagefire_fx_*)"},
        {{"stagefire_fx_bloom", "stagefire_fx_vignette"}, 0x082,
         "[screen fx] effects turned off: flags 0x082 (stagefire_fx_*)"},
        {{"stagefire_fx_depth_of_field"}, 0x008, "[screen fx] effects turned off: flags 0x008 (stagefire_fx_*)"},
        {{"stagefire_fx_grain"}, 0x040, "[screen fx] effects turned off: flags 0x040 (stagefire_fx_*)"},
        {{"stagefire_fx_bloom", "stagefire_fx_depth_of_field", "stagefire_fx_grain", "stagefire_fx_color",
          "stagefire_fx_vignette"},
         0x0EA, "[screen fx] effects turned off: flags 0x0EA (stagefire_fx_*)"},
    };
    // Every bit set: those outside the switches' 0xEA stay whatever is off.
    constexpr std::uint32_t kAllBits = 0xFFFFFFFF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cleared);
        for (const char* name : kSwitches) Set(name, true);
        for (const char* name : c.off) Set(name, false);
        const std::size_t before = Lines().size();
        EXPECT_EQ(Pass(kAllBits), ThreeTimes(kAllBits & ~c.cleared));
        EXPECT_EQ(Pass(0x101), ThreeTimes(0x101)) << "bits the switches do not own";
        const std::vector<std::string> lines = Lines();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        EXPECT_EQ(added, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << "once per change";
    }
}

TEST_F(ScreenFx, TheSameCombinationAgainLogsNothing) {
    Set("stagefire_fx_color", false);
    Pass(0xFF);
    Set("stagefire_fx_color", true);
    EXPECT_EQ(Pass(0xFF), ThreeTimes(0xFF));
    Set("stagefire_fx_color", false);
    EXPECT_EQ(Pass(0xFF), ThreeTimes(0x9F));
    Set("stagefire_fx_bloom", false);
    Pass(0xFF);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[screen fx] effects turned off: flags 0x060 (stagefire_fx_*)",
                                                  "[screen fx] effects turned off: flags 0x062 (stagefire_fx_*)"}));
}

TEST_F(ScreenFx, OnlyTheSlotsLowWordIsCleared) {
    Set("stagefire_fx_bloom", false);
    Set("stagefire_fx_vignette", false);
    std::uint64_t slot = 0xABCD00EF'FFFFFFFFull;
    StagefireScreenFxFlagsHook(slot);
    EXPECT_EQ(slot, 0xABCD00EF'FFFFFF7Dull);
    Set("stagefire_fx_bloom", true);
    Set("stagefire_fx_vignette", true);
    slot = 0xFFFFFFFF'FFFFFFFFull;
    StagefireScreenFxFlagsHook(slot);
    EXPECT_EQ(slot, 0xFFFFFFFF'FFFFFFFFull) << "all on: the register is left alone";
}

}  // namespace
