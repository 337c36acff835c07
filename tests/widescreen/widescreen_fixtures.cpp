/*
 * Gives the widescreen tests a small guest machine: memory with a device and a render target in
 * it, and functions at the hooked addresses that hand their registers to the hooks. A test writes
 * vertices or other values into that memory, sets the registers, calls an address and reads back
 * what the hook changed. SetUp leaves the screen bound and the factor at 1.3333, so a test changes
 * just the condition it is about. The factor and the keys are global, and a test that changes
 * another key has to put it back.
 */
#include "widescreen_fixtures.h"

#include "runtime/cvar.h"
#include "src/hook_sites.h"
#include "src/widescreen.h"

namespace widescreen_test {
namespace {

constexpr std::uint32_t kRenderTarget0 = 0x30A0;
// Has to reach past the highest device offset in use, here the target pointer at 0x30A0.
constexpr std::uint32_t kDeviceSize = 0x4000;

PPC_FUNC(Batch20) {
    (void)base;
    StagefireBatch20Hook(ctx.r3.u64);
}
PPC_FUNC(Batch8) {
    (void)base;
    StagefireBatch8Hook(ctx.r3.u64);
}
PPC_FUNC(Widths) {
    (void)base;
    // For the counted hooks r5 is the number of elements, r6 the address of the first and r7 the
    // bytes between them.
    StagefireWidthsHook(ctx.r5.u64, ctx.r6.u64, ctx.r7.u64);
}
PPC_FUNC(VerticesA) {
    (void)base;
    StagefireVerticesHookA(ctx.r5.u64, ctx.r6.u64, ctx.r7.u64);
}
PPC_FUNC(VerticesB) {
    (void)base;
    StagefireVerticesHookB(ctx.r5.u64, ctx.r6.u64, ctx.r7.u64);
}
PPC_FUNC(Projection) {
    (void)base;
    // The hook changes the registers themselves, and the projection test reads the widened edges
    // back from f1 and f2.
    StagefireFrustumHook(ctx.f1.f64, ctx.f2.f64, ctx.f3.f64, ctx.f4.f64);
}
PPC_FUNC(Rect) {
    (void)base;
    StagefireRectHook(ctx.r4.u64);
}
PPC_FUNC(Sprite) {
    (void)base;
    StagefireSpriteHook(ctx.r6.u64, ctx.r7.u64);
}
PPC_FUNC(Quad) {
    (void)base;
    StagefireQuadHook(ctx.r6.u64, ctx.r7.u64);
}

// Ties each hooked address to its function above; the zero entry ends the list.
const PPCFuncMapping kMappings[] = {
    {kBatch20, Batch20}, {kBatch8, Batch8},     {kWidths, Widths}, {kVerticesA, VerticesA}, {kProjection, Projection},
    {kRect, Rect},       {kSprite, Sprite},     {kVerticesB, VerticesB}, {kQuad, Quad},      {0, nullptr},
};

}  // namespace

void Widescreen::SetUp() {
    // Comes first because the allocations below need the guest memory.
    game_ = stagefire::test::GuestFixture::Create(kMappings);
    ASSERT_TRUE(game_);
    device_ = Allocate(kDeviceSize);
    BindTarget(kScreenSize);
    UseFactor(true);
}

void Widescreen::TearDown() {
    // Leaves the factor at 1.0 for tests that do not use this fixture.
    SetKey("stagefire_ultrawide", false);
    stagefire::SetOutputSize(0, 0);
}

void Widescreen::BindTarget(std::uint32_t size, bool target) {
    Store(kDeviceAddress, device_);
    if (!target) {
        // A zero pointer stands for no render target; the device itself stays in place.
        Store(device_ + kRenderTarget0, 0);
        return;
    }
    const std::uint32_t surface = Allocate(64);
    Store(surface + 0x24, size | 0x5);  // the low three bits are no part of the size
    Store(device_ + kRenderTarget0, surface);
}

void Widescreen::SetKey(const std::string& name, bool on) {
    EXPECT_TRUE(rex::cvar::SetFlagByName(name, on ? "true" : "false")) << name;
}

void Widescreen::UseFactor(bool wide) {
    // The key goes first, because SetOutputSize works out the factor from the key and the size:
    // 4/3 with it on, 1.0 with it off.
    SetKey("stagefire_ultrawide", wide);
    stagefire::SetOutputSize(2560, 1080);
}

std::uint32_t Widescreen::Vertices(const std::vector<float>& xs, std::uint32_t stride) {
    // A stride must be at least 8, as x and y are written at offsets 0 and 4.
    const std::uint32_t first = Allocate(static_cast<std::uint32_t>(xs.size() + 1) * stride);
    for (std::size_t i = 0; i <= xs.size(); ++i) {
        const auto vertex = first + static_cast<std::uint32_t>(i) * stride;
        StoreFloat(vertex, i < xs.size() ? xs[i] : 999.0f);  // one more, past the count: must stay
        StoreFloat(vertex + 4, 100.0f + static_cast<float>(i));
    }
    return first;
}

std::vector<float> Widescreen::Xs(std::uint32_t first, std::uint32_t count, std::uint32_t stride) const {
    std::vector<float> xs;
    for (std::uint32_t i = 0; i < count; ++i) xs.push_back(LoadFloat(first + i * stride));
    return xs;
}

int Widescreen::Logged(const std::string& text) const {
    int lines = 0;
    for (const std::string& line : log_.Texts(spdlog::level::info)) lines += line == text;
    return lines;
}

}  // namespace widescreen_test
