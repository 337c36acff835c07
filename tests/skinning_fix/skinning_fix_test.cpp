// Before the game skins a musician, the replacement calls the game's wait for the animation object's
// queued work, through the function table, when the object has work to wait for. Every road to the
// skinning reaches it: the table and the callers' direct calls and tail branch.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "generated/default/stagefire_pch.h"
#include "runtime/cvar.h"
#include "src/d3d_hooks.h"
#include "support/guest_fixture.h"

namespace {

constexpr std::uint32_t kSkinning = 0x82476758;
constexpr std::uint32_t kTailCaller = 0x82476998;
constexpr std::uint32_t kCaller = 0x82477240;
constexpr std::uint32_t kTwiceCaller = 0x82477A48;
constexpr std::uint32_t kWaitForWork = 0x8255CC80;
constexpr std::uint32_t kAnimationObjects = 0x82E90680;
constexpr std::uint32_t kSkinResult = 0x5C1;
constexpr std::uint32_t kReturn = 0x82400004;  // where the test's call returns to

struct Seen {
    std::uint32_t r3;
    std::uint32_t r4;
    bool operator==(const Seen&) const = default;
};
// What the fixtures saw, in order: waits (r3, r4) and skinnings (the object, 0).
std::vector<Seen> waits;
std::vector<std::uint32_t> skinned;

PPC_FUNC(WaitForWork) {
    (void)base;
    waits.push_back({ctx.r3.u32, ctx.r4.u32});
    ctx.r3.u64 = 0xDEAD;  // its own result, which the skinning must not see
    ctx.r5.u64 = 0x55;
}

PPC_FUNC(TailCaller) { return SkinningOrderHook(ctx, base); }
PPC_FUNC(Caller) { ppc::Call(ctx, base, kCaller + 0x40, SkinningOrderHook); }
PPC_FUNC(TwiceCaller) {
    const std::uint64_t object = ctx.r3.u64;
    ppc::Call(ctx, base, kTwiceCaller + 0x30, SkinningOrderHook);
    ctx.r3.u64 = object;
    ppc::Call(ctx, base, kTwiceCaller + 0x60, SkinningOrderHook);
}

}  // namespace

// The skinning's own translation: notes the object it skins and answers its result.
PPC_FUNC(STAGEFIRE_TRANSLATION(82476758)) {
    (void)base;
    skinned.push_back(ctx.r3.u32);
    ctx.r3.u64 = kSkinResult;
}

namespace {

const std::vector<PPCFuncMapping> kMappings = stagefire::test::WithReplacements(
    {{kTailCaller, TailCaller}, {kCaller, Caller}, {kTwiceCaller, TwiceCaller}, {kWaitForWork, WaitForWork}});

class Skinning : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = stagefire::test::GuestFixture::Create(kMappings.data());
        ASSERT_TRUE(game_);
        waits.clear();
        skinned.clear();
        ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_skinning_order_fix", "true"));
    }
    // A skinned object with animation work pending (or not) on animation object number `index`.
    std::uint32_t Object(std::uint32_t pending, std::uint32_t index, std::uint32_t animation) {
        const std::uint32_t object = game_->memory().AllocateVirtual(256);
        ppc::StoreU32(game_->base(), object + 136, pending);
        ppc::StoreU32(game_->base(), object + 108, index);
        ppc::StoreU32(game_->base(), kAnimationObjects + 4 * index, animation);
        return object;
    }
    void Skin(std::uint32_t through, std::uint32_t object) {
        game_->ctx().r3.u64 = object;
        game_->ctx().r4.u64 = 0x44;
        ppc::CallIndirect(game_->ctx(), game_->base(), through, kReturn);
    }
    std::unique_ptr<stagefire::test::GuestFixture> game_;
};

TEST_F(Skinning, WaitsForTheAnimationObjectBeforeSkinning) {
    const std::uint32_t object = Object(1, 3, 0x40A00000);
    Skin(kSkinning, object);
    EXPECT_EQ(waits, (std::vector<Seen>{{0x40A00000, 0}}));
    EXPECT_EQ(skinned, (std::vector<std::uint32_t>{object})) << "the skinning gets the object back";
    EXPECT_EQ(game_->ctx().r3.u64, kSkinResult) << "the skinning's result, not the wait's";
    EXPECT_EQ(game_->ctx().lr.u64, kReturn) << "the skinning returns to its caller";
}

TEST_F(Skinning, NothingToWaitForOrTheKeyOffOnlySkins) {
    const std::uint32_t idle = Object(0, 1, 0x40B00000);
    Skin(kSkinning, idle);
    EXPECT_TRUE(waits.empty());
    ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_skinning_order_fix", "false"));
    // With the key off the object is not even read: an object in no memory at all skins as before.
    Skin(kSkinning, 0x7FF00000);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(skinned, (std::vector<std::uint32_t>{idle, 0x7FF00000}));
    EXPECT_EQ(game_->ctx().r3.u64, kSkinResult);
}

TEST_F(Skinning, EveryRoadToTheSkinningReachesTheFix) {
    const std::uint32_t object = Object(7, 0, 0x40C00000);
    for (const std::uint32_t caller : {kTailCaller, kCaller, kTwiceCaller}) Skin(caller, object);
    EXPECT_EQ(waits.size(), 4u) << "the tail branch, the direct call and both calls of the third caller";
    EXPECT_EQ(skinned.size(), 4u);
    for (const Seen& wait : waits) EXPECT_EQ(wait, (Seen{0x40C00000, 0}));
}

}  // namespace

namespace {

// The title module's own table sends the three replaced addresses to the fixes, next to the 36 Direct3D
// wrappers, and holds none of their translations.
TEST(TitleModule, MapsTheReplacedFunctionsToTheFixes) {
    ASSERT_EQ(std::size(stagefire::kReplacements), 39u);
    struct Replaced {
        std::uint32_t guest;
        PPCFunc* replacement;
        PPCFunc* translation;
    };
    const Replaced replaced[] = {{0x82877408, &AudioCallbackHook, &STAGEFIRE_TRANSLATION(82877408)},
                                 {0x8236CAC8, &FmodUpdateHook, &STAGEFIRE_TRANSLATION(8236CAC8)},
                                 {0x82476758, &SkinningOrderHook, &STAGEFIRE_TRANSLATION(82476758)}};
    for (const Replaced& r : replaced) {
        SCOPED_TRACE(testing::Message() << std::hex << r.guest);
        int found = 0;
        for (const PPCFuncMapping* entry = TitleImageInfo().mappings; entry->guest != 0; ++entry) {
            EXPECT_NE(entry->host, r.translation);
            if (entry->guest == r.guest) {
                ++found;
                EXPECT_EQ(entry->host, r.replacement);
            }
        }
        EXPECT_EQ(found, 1);
    }
}

}  // namespace
