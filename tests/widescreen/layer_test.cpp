// The 2D layer kept at 16:9 in the centre and the 3D views widened, through the translations of the
// hooks' sites, on a device drawing into the game's screen or elsewhere.
#include "src/hook_sites.h"
#include "src/widescreen.h"
#include "widescreen_fixtures.h"

namespace widescreen_test {
namespace {

using Floats = std::vector<float>;

// Each hook that moves vertices, run over a run of vertices with x = 0, 1280 and 640.
struct VertexHook {
    const char* name;
    std::uint32_t stride;
    // Takes the base fixture because Layer is declared further down. The table's lambdas cast back
    // to Layer, which holds because Layer::Run passes itself.
    void (*run)(Widescreen& test, PPCContext& ctx, std::uint32_t first);
};

// Lays out a run in guest memory, lets one hook rewrite it in place and reads the x values back,
// so the tests compare plain floats.
class Layer : public Widescreen {
public:
    // The narrowed x values of the run, or the untouched ones when the hook left it.
    Floats Run(const VertexHook& hook) {
        // Vertices adds a fifth vertex at 999 behind these four, so the five values read back also
        // show a hook that ran past its count.
        const std::uint32_t first = Vertices({0.0f, 1280.0f, 640.0f, 320.0f}, hook.stride);
        hook.run(*this, ctx(), first);
        return Xs(first, 5, hook.stride);
    }
    void CallWith(std::uint32_t function) { Call(function); }
    // Builds the object the batch hooks read: the run's address at 0x3488 and its length at
    // 0x3490. The length is in 32-bit words, not vertices, so the hook has to divide by its own
    // vertex size.
    std::uint32_t RunObject(std::uint32_t first, std::uint32_t words) {
        const std::uint32_t object = Allocate(0x3500);
        Store(object + 0x3488, first);
        Store(object + 0x3490, words);
        return object;
    }
};

struct Hooks {
    // Passes a count of 3 for a run of four, so the fourth vertex must stay where it is. The
    // stride is fixed at 20, and a table row using this helper must name the same stride or the
    // values are read back from the wrong places.
    static void Counted(Layer& test, PPCContext& ctx, std::uint32_t first, std::uint32_t function) {
        ctx.r5.u64 = 3;
        ctx.r6.u64 = first;
        ctx.r7.u64 = 20;
        test.CallWith(function);
    }
    // No count is passed here: the hook itself takes four vertices, so the fourth moves too.
    static void Four(Layer& test, PPCContext& ctx, std::uint32_t first, std::uint32_t function, std::uint32_t stride) {
        ctx.r6.u64 = first;
        ctx.r7.u64 = stride;
        test.CallWith(function);
    }
};

// Every hook moves exactly 3 vertices of the run of four, or 4 for the sprite and the quad (the fifth
// past the run always stays): a count read from the wrong word moves a different number.
const Floats kThreeMoved = {160.0f, 1120.0f, 640.0f, 320.0f, 999.0f};
// Narrowing pulls x toward 640 by the factor 4/3: 640 + (0 - 640) * 0.75 = 160, and for the fourth
// vertex 640 + (320 - 640) * 0.75 = 400. The centre, 640, does not move.
const Floats kFourMoved = {160.0f, 1120.0f, 640.0f, 400.0f, 999.0f};
const Floats kNoneMoved = {0.0f, 1280.0f, 640.0f, 320.0f, 999.0f};

struct Expectation {
    VertexHook hook;
    const Floats* moved;
};

const Expectation kVertexHooks[] = {
    {{"vertices A", 20, [](Widescreen& t, PPCContext& c, std::uint32_t f) { Hooks::Counted(static_cast<Layer&>(t), c, f, kVerticesA); }}, &kThreeMoved},
    {{"vertices B", 20, [](Widescreen& t, PPCContext& c, std::uint32_t f) { Hooks::Counted(static_cast<Layer&>(t), c, f, kVerticesB); }}, &kThreeMoved},
    {{"sprite", 24, [](Widescreen& t, PPCContext& c, std::uint32_t f) { Hooks::Four(static_cast<Layer&>(t), c, f, kSprite, 24); }}, &kFourMoved},
    {{"quad", 28, [](Widescreen& t, PPCContext& c, std::uint32_t f) { Hooks::Four(static_cast<Layer&>(t), c, f, kQuad, 28); }}, &kFourMoved},
    // 17 words of 5 per vertex: 3 vertices, 20 bytes apart.
    {{"batch of 20", 20, [](Widescreen& t, PPCContext& c, std::uint32_t f) {
          auto& layer = static_cast<Layer&>(t);
          // 17 / 5 leaves two words over, which must be dropped; rounding up would move the fourth
          // vertex as well.
          c.r3.u64 = layer.RunObject(f, 17);
          layer.CallWith(kBatch20);
      }}, &kThreeMoved},
    // 7 words of 2 per vertex: 3 vertices, 8 bytes apart.
    {{"batch of 8", 8, [](Widescreen& t, PPCContext& c, std::uint32_t f) {
          auto& layer = static_cast<Layer&>(t);
          // 7 / 2 leaves one word over, dropped in the same way.
          c.r3.u64 = layer.RunObject(f, 7);
          layer.CallWith(kBatch8);
      }}, &kThreeMoved},
};

// Each hook gets a fresh run, since a second pass over the same vertices would narrow them again.
// The log line is shared: six hooks that moved something still leave one line.
TEST_F(Layer, EveryVertexHookNarrowsItsRunTowardTheCentreAndNotesItOnce) {
    for (const Expectation& e : kVertexHooks) {
        SCOPED_TRACE(e.hook.name);
        EXPECT_EQ(Run(e.hook), *e.moved);
    }
    EXPECT_EQ(Logged("[ultrawide] 2D layer kept at 16:9 in the center (1.3333)"), 1);
}

TEST_F(Layer, NothingMovesUnlessTheGameDrawsIntoItsScreenWithAFactorAndTheKey) {
    struct Gate {
        const char* what;
        void (*set)(Layer& test);
    };
    // Each gate breaks one condition and leaves the others met, so a failure names the condition
    // that was ignored. The runtime gate has to stay last, because the resets at the end of the
    // loop do not bring the kernel state back.
    const Gate kGates[] = {
        {"an off-screen target", [](Layer& t) { t.BindTarget(kTargetSize); }},
        {"no render target", [](Layer& t) { t.BindTarget(kScreenSize, false); }},
        {"no device", [](Layer& t) { t.Store(kDeviceAddress, 0); }},
        {"stagefire_ultrawide_hud false", [](Layer& t) { t.SetKey("stagefire_ultrawide_hud", false); }},
        {"factor 1.0", [](Layer& t) { t.UseFactor(false); }},
        {"no runtime", [](Layer& t) { t.game_->EndKernelState(); }},
    };
    for (const Gate& gate : kGates) {
        SCOPED_TRACE(gate.what);
        gate.set(*this);
        for (const Expectation& e : kVertexHooks) {
            SCOPED_TRACE(e.hook.name);
            EXPECT_EQ(Run(e.hook), kNoneMoved);
        }
        // Binding the screen also writes the device address again, which undoes the gate that
        // cleared it.
        BindTarget(kScreenSize);
        SetKey("stagefire_ultrawide_hud", true);
        UseFactor(true);
    }
    EXPECT_EQ(Logged("[ultrawide] 2D layer kept at 16:9 in the center (1.3333)"), 0);
}

// The hook receives the view's edges in f1 to f4 and judges the shape by |f2 - f1| / |f4 - f3|. A
// widened view has f1 and f2 multiplied by the factor, while f3 and f4 stay.
TEST_F(Layer, OnlySixteenByNineViewsAreWidened) {
    struct Case {
        double f1, f2, f3, f4;
        bool widened;
    };
    // The cases bracket the tolerance around 1.78: 1.86 still counts as 16:9 and 1.88 does not.
    // With f3 equal to f4 there is no ratio to take, and the view must stay as it is.
    constexpr Case kCases[] = {
        {-0.8, 0.8, -0.5, 0.5, false},    // 1.6
        {-0.89, 0.89, -0.5, 0.5, true},   // 1.78
        {0.89, -0.89, -0.5, 0.5, true},   // a mirrored view: the ratio's magnitude counts
        {-0.93, 0.93, -0.5, 0.5, true},   // 1.86
        {-0.94, 0.94, -0.5, 0.5, false},  // 1.88
        {-0.89, 0.89, 0.5, 0.5, false},   // no height
    };
    // The second pass, at factor 1.0, shows that even a 16:9 view then keeps its exact values.
    for (const bool wide : {true, false}) {
        UseFactor(wide);
        for (const Case& c : kCases) {
            SCOPED_TRACE(::testing::Message() << c.f1 << " " << c.f2 << " " << c.f3 << " " << c.f4 << " wide " << wide);
            ctx().f1.f64 = c.f1;
            ctx().f2.f64 = c.f2;
            ctx().f3.f64 = c.f3;
            ctx().f4.f64 = c.f4;
            Call(kProjection);
            const double factor = c.widened && wide ? kFactor : 1.0;
            EXPECT_DOUBLE_EQ(ctx().f1.f64, c.f1 * factor);
            EXPECT_DOUBLE_EQ(ctx().f2.f64, c.f2 * factor);
            EXPECT_EQ(ctx().f3.f64, c.f3);
            EXPECT_EQ(ctx().f4.f64, c.f4);
        }
    }
    // Three cases are widened in the first pass, yet they share one line.
    EXPECT_EQ(Logged("[ultrawide] 3D views widened (1.3333)"), 1);
}

// The left edge is rounded down and the right edge up, so narrowing never cuts off a partly
// covered pixel. Rounding an empty rectangle that way would open it by one pixel (685.75 becomes
// 685 and 686), so its right edge is set to the narrowed left instead.
TEST_F(Layer, RectanglesRoundOutwardAndAnEmptyOneStaysEmpty) {
    struct Case {
        std::int32_t left, right;
        std::int32_t narrowed_left, narrowed_right;
    };
    constexpr Case kCases[] = {
        {1, 1279, 160, 1120},   // 160.75 and 1119.25
        {-99, 1381, 85, 1196},  // 85.75 and 1195.75
        {701, 701, 685, 685},   // 685.75: zero width at the narrowed left
        {901, 100, 835, 835},   // right before left: as empty
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.left << " " << c.right);
        const std::uint32_t rect = Allocate(16);
        // The edges are signed, and -99 lies left of the screen; the cast only carries the bits
        // through the unsigned store and is reversed on reading.
        Store(rect, static_cast<std::uint32_t>(c.left));
        Store(rect + 4, 7);
        Store(rect + 8, static_cast<std::uint32_t>(c.right));
        Store(rect + 12, 9);
        ctx().r4.u64 = rect;
        Call(kRect);
        EXPECT_EQ(static_cast<std::int32_t>(Load(rect)), c.narrowed_left);
        EXPECT_EQ(static_cast<std::int32_t>(Load(rect + 8)), c.narrowed_right);
        EXPECT_EQ(Load(rect + 4), 7u) << "top and bottom stay";
        EXPECT_EQ(Load(rect + 12), 9u);
    }
}

// A width has no position, so it is divided by the factor (100 / 1.3333 = 75) and not pulled
// toward the centre. Three of the four widths are counted, and the last keeps its 400.
TEST_F(Layer, WidthsAreDividedAndTheDevicesPositionAndScaleFollow) {
    const std::uint32_t widths = Allocate(64);
    for (std::uint32_t i = 0; i < 4; ++i) StoreFloat(widths + 12 * i, 100.0f * static_cast<float>(i + 1));
    // The two device values follow different rules: 1920 holds a position and moves about the
    // centre, 640 + 640 * 0.75 = 1120, while 1932 holds a scale and is divided, 2 / 1.3333 = 1.5.
    StoreFloat(device_ + 1920, 1280.0f);
    StoreFloat(device_ + 1932, 2.0f);
    ctx().r5.u64 = 3;
    ctx().r6.u64 = widths;
    ctx().r7.u64 = 12;
    Call(kWidths);
    EXPECT_EQ(Xs(widths, 4, 12), (Floats{75.0f, 150.0f, 225.0f, 400.0f}));
    EXPECT_FLOAT_EQ(LoadFloat(device_ + 1920), 1120.0f);
    EXPECT_FLOAT_EQ(LoadFloat(device_ + 1932), 1.5f);

    // The registers still describe the same widths, so a hook that ignored the target would divide
    // them a second time, giving 56.25 for the first.
    BindTarget(kTargetSize);
    Call(kWidths);
    EXPECT_EQ(Xs(widths, 4, 12), (Floats{75.0f, 150.0f, 225.0f, 400.0f})) << "an off-screen target's widths stay";
}

}  // namespace
}  // namespace widescreen_test
