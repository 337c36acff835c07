// The shadow set-up loads the filter's two sizes from its stack frame; with the renderer drawing larger
// shadow maps the hook divides both by the map's scale, read once, before the game stores them back.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "generated/default/stagefire_pch.h"
#include "runtime/cvar.h"
#include "src/hook_sites.h"
#include "support/guest_fixture.h"

namespace {

constexpr std::uint32_t kShadowSetup = 0x825C8558;
constexpr std::uint32_t kStack = 0x40008000;  // r1 of the set-up's frame

PPC_FUNC(PrepareShadows) { (void)ctx, (void)base; }

// The set-up, cut down to the filter's two sizes: loaded as singles, hooked, stored back as singles.
PPC_FUNC(ShadowSetup) {
    ppc::Call(ctx, base, 0x825C871C, PrepareShadows);
    ctx.f0.f64 = ppc::LoadF32(base, ctx.r1.u32 + 172);
    double f31 = ppc::LoadF32(base, ctx.r1.u32 + 168);  // a local of the generated function
    StagefireShadowFilterHook(ctx.f0.f64, f31);
    ppc::StoreF32(base, ctx.r1.u32 + 112, f31);
    ppc::StoreF32(base, ctx.r1.u32 + 88, ctx.f0.f64);
}

const PPCFuncMapping kMappings[] = {{kShadowSetup, ShadowSetup}, {0, nullptr}};

using Sizes = std::pair<float, float>;  // a at +88, b at +112 after the hook

class ShadowFilter : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = stagefire::test::GuestFixture::Create(kMappings);
        ASSERT_TRUE(game_);
    }
    static void Set(const char* name, const std::string& text) {
        ASSERT_TRUE(rex::cvar::SetFlagByName(name, text)) << name;
    }
    // The sizes the game stores after the hook, from the two it loaded (at +172 and +168).
    Sizes Filter(float a, float b) {
        std::uint8_t* const base = game_->base();
        ppc::StoreF32(base, kStack + 172, a);
        ppc::StoreF32(base, kStack + 168, b);
        game_->ctx().r1.u64 = kStack;
        game_->Call(kShadowSetup);
        return {static_cast<float>(ppc::LoadF32(base, kStack + 88)), static_cast<float>(ppc::LoadF32(base, kStack + 112))};
    }
    std::unique_ptr<stagefire::test::GuestFixture> game_;
};

struct Scale {
    const char* name;
    bool renderer;
    const char* scale;
    Sizes in;
    Sizes out;
};

void PrintTo(const Scale& scale, std::ostream* out) { *out << scale.name; }

class ShadowFilterAtScale : public ShadowFilter, public ::testing::WithParamInterface<Scale> {};

TEST_P(ShadowFilterAtScale, FollowsTheMapsScale) {
    const Scale& s = GetParam();
    Set("devuvo_z_avezirod", s.renderer ? "true" : "false");
    Set("devuvo_z_avezirod_shadow_scale", s.scale);
    EXPECT_EQ(Filter(s.in.first, s.in.second), s.out);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, ShadowFilterAtScale,
    ::testing::Values(Scale{"two", true, "2", {0.5f, 0.25f}, {0.25f, 0.125f}},
                      // One third rounded to single precision, not the double nearest to it.
                      Scale{"three", true, "3", {1.0f, 3.0f}, {0.3333333432674408f, 1.0f}},
                      Scale{"one", true, "1", {0.5f, 0.25f}, {0.5f, 0.25f}},
                      Scale{"renderers_choice", true, "0", {0.5f, 0.25f}, {0.5f, 0.25f}},
                      Scale{"below_zero", true, "-1", {0.5f, 0.25f}, {0.5f, 0.25f}},
                      Scale{"renderer_off", false, "2", {0.5f, 0.25f}, {0.5f, 0.25f}}),
    [](const ::testing::TestParamInfo<Scale>& info) { return std::string(info.param.name); });

TEST_F(ShadowFilter, TheScaleIsReadOnceAndTheFixKeyAtEveryCall) {
    Set("devuvo_z_avezirod", "true");
    Set("devuvo_z_avezirod_shadow_scale", "2");
    EXPECT_EQ(Filter(0.5f, 0.25f), Sizes(0.25f, 0.125f));
    Set("devuvo_z_avezirod_shadow_scale", "4");
    EXPECT_EQ(Filter(0.5f, 0.25f), Sizes(0.25f, 0.125f)) << "the maps keep the size they were made at";
    Set("stagefire_shadow_filter_fix", "false");
    EXPECT_EQ(Filter(0.5f, 0.25f), Sizes(0.5f, 0.25f));
    Set("stagefire_shadow_filter_fix", "true");
    EXPECT_EQ(Filter(0.5f, 0.25f), Sizes(0.25f, 0.125f));
}

}  // namespace
