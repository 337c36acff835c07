// The call entry with recording consumers: which calls reach which consumer, in what order, with what
// nesting, and the frame ends.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "tests/devuvo_z_avezirod/fake_consumers.h"
#include "tests/xenos/support/log_capture.h"

namespace {

namespace dza = devuvo_z_avezirod;
using Events = std::vector<std::string>;

// Each number is the call's row in the catalogue test below: kClear is 8, and row 8, counted from
// 0, is Clear. The recorded events show these same numbers, as in "trace begin 8".
constexpr dza::CallKind kDrawIndexedVertices = 0, kSetRenderTarget = 6, kClear = 8, kResolve = 10,
                        kSetTexture = 23, kVertexBufferLock = 26, kTextureUnlock = 30, kQueryGetData = 36,
                        kSwap = 37;

// Both texts come back in the line that the initialize test expects in the log.
dza::Profile TestProfile() {
    dza::Profile profile;
    profile.title = "Test title";
    profile.xdk_version = "1.2.3";
    return profile;
}

// Each test picks its consumers with Start, makes hooked calls and compares the recorded events as
// text, so the order between consumers is checked along with their arguments.
class CallEntry : public testing::Test {
protected:
    void Start(bool trace, bool observer, bool renderer) { fakes::Start(profile_, trace, observer, renderer); }
    // A hooked call around `inside`, with the device (or first argument) in r3.
    void Call(dza::CallKind kind, const std::function<void()>& inside = {}, std::uint32_t r3 = 0x40001000) {
        // Restored at the end, so a call nested through `inside` leaves the outer call's r3 as it
        // was and the outer end still sees its own device.
        const std::uint64_t outer_r3 = context_->r3.u64;
        context_->r3.u64 = r3;
        dza::OnCallBegin(kind, *context_, nullptr);
        if (inside) inside();
        dza::OnCallEnd(kind, *context_, nullptr);
        context_->r3.u64 = outer_r3;
    }
    // The tests count on this emptying the record, so that each comparison sees only the events
    // since the last one.
    static Events Take() { return fakes::TakeEvents(); }

    dza::Profile profile_ = TestProfile();
    std::unique_ptr<PPCContext> context_ = std::make_unique<PPCContext>();
};

// Uses no fixture, since the catalogue can be read without starting any consumer.
TEST(CallCatalogue, RowsNamesAndVersion) {
    struct Row {
        const char* name;
        const char* arguments;
        std::uint8_t flags;
        std::uint8_t device;
    };
    // The order is the contract: a row's position is its call number, so a row moved or inserted
    // here shifts the number of all that follow.
    constexpr Row kRows[] = {
        {"DrawIndexedVertices", "dev prim baseVertex startIndex indexCount", 0x1, 1},
        {"DrawVertices", "dev prim startVertex vertexCount", 0x1, 1},
        {"DrawVerticesUP", "dev prim vertexCount data stride", 0x1, 1},
        {"BeginVertices", "dev prim vertexCount stride", 0x8, 1},
        {"BeginIndexedVertices", "dev prim baseVertex numVertices indexCount indexFormat stride", 0x8, 1},
        {"EndVertices", "dev", 0x11, 1},
        {"SetRenderTarget", "dev index surface", 0, 1},
        {"SetDepthStencilSurface", "dev surface", 0, 1},
        {"Clear", "dev count rects flags color .z stencil", 0, 1},
        {"ClearF", "dev flags rect color .z stencil", 0, 1},
        {"Resolve", "dev flags srcRect destTexture destPoint level slice clearColor .z", 0, 1},
        {"BeginTiling", "dev flags count tileRects clearColor .z stencil", 0, 1},
        {"EndTiling", "dev resolveFlags resolveRects destTexture clearColor .z stencil params", 0, 1},
        {"BeginZPass", "dev flags", 0, 1},
        {"EndZPass", "dev", 0, 1},
        {"SetPredication", "dev mask", 0, 1},
        {"SetViewport", "dev viewport", 0, 1},
        {"SetScissorRect", "dev rect", 0, 1},
        {"SetVertexShader", "dev shader", 0, 1},
        {"SetPixelShader", "dev shader", 0, 1},
        {"SetVertexDeclaration", "dev declaration", 0, 1},
        {"SetStreamSource", "dev stream buffer offset stride", 0, 1},
        {"SetIndices", "dev buffer", 0, 1},
        {"SetTexture", "dev sampler texture", 0, 1},
        {"SetVertexShaderConstantF", "dev start data count", 0, 1},
        {"SetPixelShaderConstantF", "dev start data count", 0, 1},
        {"VertexBufferLock", "buffer offset size data flags", 0, 0},
        {"VertexBufferUnlock", "buffer", 0, 0},
        {"IndexBufferLock", "buffer offset size data flags", 0, 0},
        {"IndexBufferUnlock", "buffer", 0, 0},
        {"TextureUnlock", "texture", 0, 0},
        {"FlushCpuRange", "start end", 0, 0},
        {"KickSegment", "dev", 0, 1},
        {"NewSegment", "dev dwords", 0, 1},
        {"SetShaderGPRAllocation", "dev flags vertexGprs pixelGprs", 0, 1},
        {"QueryIssue", "query flags", 0x4, 0},
        {"QueryGetData", "query data size flags", 0, 0},
        {"Swap", "dev frontBuffer params", 0, 1},
        {"Present", "dev params", 0x2, 1},
    };
    // A kind added without its row stops the build, and the loop below can rely on having a row
    // for each kind.
    static_assert(std::size(kRows) == dza::kCallKindCount);
    for (int kind = 0; kind < dza::kCallKindCount; ++kind) {
        SCOPED_TRACE(kind);
        const dza::CallInfo& info = dza::CallInfoOf(static_cast<dza::CallKind>(kind));
        EXPECT_STREQ(info.name, kRows[kind].name);
        EXPECT_STREQ(info.argument_names, kRows[kind].arguments);
        EXPECT_EQ(info.flags, kRows[kind].flags);
        EXPECT_EQ(info.device_call, kRows[kind].device);
        EXPECT_STREQ(dza::CallName(static_cast<dza::CallKind>(kind)), kRows[kind].name);
    }
    // The catalogue ends at 38, so 39 is the first number without a row; unknown numbers get a
    // name too, not a null pointer.
    EXPECT_STREQ(dza::CallName(39), "?");
    EXPECT_STREQ(dza::CallName(255), "?");
    EXPECT_STREQ(dza::VersionText(),
                 "DevuvoZAvezirod 0.7 (--devuvo_z_avezirod draws with DevuvoZAvezirod, the Xenos path otherwise; "
                 "trace and observer)");
}

// Calls Initialize itself instead of going through the fixture's Start, since the start is what is
// being tested.
TEST_F(CallEntry, InitializeLogsTheProfileAndStartsConsumersInOrder) {
    xenos_test::LogCapture log;
    // Clears what an earlier test may have left in the script, which is shared by all of them.
    fakes::script = {};
    dza::Initialize(profile_, nullptr, nullptr, "cache");
    EXPECT_EQ(Take(), (Events{"trace init", "observer init", "renderer init"}));
    // Compares the whole list, so a second line in the core log fails the test as well.
    EXPECT_EQ(log.Lines("core"), (std::vector<std::string>{"[devuvo_z_avezirod] profile: Test title (XDK 1.2.3)"}));
}

TEST_F(CallEntry, GateIsOpenWhenAnyConsumerIsOn) {
    // The three low bits stand for trace, observer and renderer: 5 starts trace and renderer, so
    // the gate is 1 and RendererOn is true. Each round starts over on the last one, so a consumer
    // left on from the round before would show.
    for (int flags = 0; flags < 8; ++flags) {
        SCOPED_TRACE(flags);
        Start((flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0);
        EXPECT_EQ(dza::CaptureGate, flags != 0 ? 1 : 0);
        EXPECT_EQ(dza::RendererOn(), (flags & 4) != 0);
    }
}

TEST_F(CallEntry, TrackerOnlyForRendererOrObserverAndReplacedByTheNext) {
    Start(true, false, false);
    // The trace takes its events straight from the call entry and needs no followed state.
    EXPECT_EQ(fakes::trackers_made, 0);
    Start(false, true, false);
    ASSERT_NE(fakes::live_tracker, nullptr);
    EXPECT_TRUE(fakes::live_tracker->observer_on);
    EXPECT_FALSE(fakes::live_tracker->renderer_on);
    EXPECT_FALSE(fakes::live_tracker->skip_silent_calls);
    // Kept only to compare addresses; the next start replaces this tracker, so it must not be read
    // through afterwards.
    const dza::StateTracker* first = fakes::live_tracker;
    Start(false, false, true);
    // One for the observer's start and one for the renderer's; the trace's start added none.
    EXPECT_EQ(fakes::trackers_made, 2);
    ASSERT_NE(fakes::live_tracker, nullptr);
    EXPECT_NE(fakes::live_tracker, first);
    EXPECT_FALSE(fakes::live_tracker->observer_on);
    EXPECT_TRUE(fakes::live_tracker->renderer_on);
    // Set only with the renderer alone; with the observer on, above, it stays false.
    EXPECT_TRUE(fakes::live_tracker->skip_silent_calls);
}

TEST_F(CallEntry, TraceAloneCountsNestingWithoutATracker) {
    // With no tracker, the nesting shown here has to come from the call entry's own depth count.
    Start(true, false, false);
    Call(kResolve, [&] { Call(kClear); });
    EXPECT_EQ(Take(), (Events{"trace begin 10 r3=40001000 nested=false other=false",
                              "trace begin 8 r3=40001000 nested=true other=false", "trace end 8 r3=40001000",
                              "trace end 10 r3=40001000"}));
    // Each begin had its end, so the count is back where it started.
    EXPECT_EQ(dza::CallDepth, 0);
}

TEST_F(CallEntry, NestedCallsFollowTheOutermostCall) {
    Start(false, false, true);
    Call(kResolve, [&] { Call(kClear); });
    // At a begin the tracker comes before the renderer. The ends show only the tracker, as the
    // script holds no captured call to hand on.
    EXPECT_EQ(Take(), (Events{"tracker begin 10 dev=40001000 nested=false", "renderer begin 10 r3=40001000 nested=false",
                              "tracker begin 8 dev=40001000 nested=true", "renderer begin 8 r3=40001000 nested=true",
                              "tracker end 8 nested=true", "tracker end 10 nested=false"}));
    // Inside a call without the device, nothing is followed, not even a device call.
    Call(kVertexBufferLock, [&] { Call(kClear); });
    // The same Clear was followed inside Resolve above, so it is the outermost call that decides
    // for everything within it.
    EXPECT_TRUE(Take().empty());
}

// QueryIssue is the exception: its first argument is a query and not the device, yet it is
// followed, while QueryGetData is not.
TEST_F(CallEntry, OnlyDeviceCallsAndQueryIssueReachTheTracker) {
    struct Case {
        dza::CallKind kind;
        bool followed;
    };
    // The bare numbers are VertexBufferUnlock (27), IndexBufferLock (28), IndexBufferUnlock (29)
    // and FlushCpuRange (31), by the catalogue above.
    constexpr Case kCases[] = {{kVertexBufferLock, false}, {27, false}, {28, false}, {29, false},
                               {kTextureUnlock, false},    {31, false}, {kQueryGetData, false},
                               {dza::kQueryIssue, true},   {kSetTexture, true}, {kDrawIndexedVertices, true}};
    // The trace is on so that each call leaves at least one event, also those the tracker never
    // hears of.
    Start(true, false, true);
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Call(c.kind);
        const Events events = Take();
        ASSERT_FALSE(events.empty());
        // rfind from position 0 is a test for a prefix: it can match only at the start of the
        // string.
        EXPECT_EQ(events.front().rfind("trace begin", 0), 0u);
        const bool tracked = std::any_of(events.begin(), events.end(),
                                         [](const std::string& e) { return e.rfind("tracker begin", 0) == 0; });
        EXPECT_EQ(tracked, c.followed);
    }
}

TEST_F(CallEntry, CapturedCallsGoToObserverThenRenderer) {
    dza::CapturedCall captured;
    captured.kind = kClear;
    Start(false, true, true);
    fakes::script.captured = &captured;
    Call(kClear);
    // The observer has no begin event of its own; it first hears of the call once the tracker has
    // ended it, and before the renderer gets the same captured call.
    EXPECT_EQ(Take(), (Events{"tracker begin 8 dev=40001000 nested=false", "renderer begin 8 r3=40001000 nested=false",
                              "tracker end 8 nested=false", "observer captured 8", "renderer captured 8"}));
    // `captured` is a local of this test, so the shared script must not keep its address.
    fakes::script.captured = nullptr;
}

TEST_F(CallEntry, OutermostPresentsEndFramesInOrder) {
    Start(true, true, true);
    // A Swap inside a Present adds no frame of its own.
    Call(dza::kPresent, [&] { Call(kSwap); });
    Call(kResolve, [&] { Call(dza::kPresent); });  // nested: no frame
    Call(dza::kPresent);
    Events frames;
    for (const std::string& e : Take()) {
        if (e.find("frame") != std::string::npos) frames.push_back(e);
    }
    // Of the three Presents only the first and the last are outermost, so the count goes from 1 to
    // 2 and the nested one leaves no gap.
    EXPECT_EQ(frames, (Events{"trace frame 1", "observer frame 1", "renderer frame 1", "trace frame 2",
                              "observer frame 2", "renderer frame 2"}));
}

TEST_F(CallEntry, CommittedInlineDrawIsReportedOnceAsEndVertices) {
    dza::CapturedCall draw;
    draw.kind = dza::kEndVertices;
    draw.draw = true;
    draw.device = 0x40002000;
    Start(true, true, true);

    // Neither a call without the device nor a nested call takes it.
    fakes::script.committed_draw = &draw;
    Call(kVertexBufferLock, [&] { Call(kClear); }, 0x40005000);
    // The script's pointer is cleared when the draw is taken, so finding it still set proves that
    // neither call took it.
    EXPECT_EQ(fakes::script.committed_draw, &draw);
    // Drops the trace's events of those two calls, so the comparison below starts clean.
    Take();

    // Differs from the draw's device, so each event shows whose r3 it was given.
    context_->r3.u64 = 0xABCD;
    dza::OnCallBegin(kSetRenderTarget, *context_, nullptr);
    // The draw is reported with its own device in r3, so the begin has to put the game's value
    // back before the real call goes on.
    EXPECT_EQ(context_->r3.u64, 0xABCDu);
    dza::OnCallEnd(kSetRenderTarget, *context_, nullptr);
    // The pending draw is reported complete before call 6 begins, since it was made before it. It
    // shows no tracker events: it arrives already captured.
    EXPECT_EQ(Take(), (Events{"trace begin 5 r3=40002000 nested=false other=false", "trace end 5 r3=40002000",
                              "observer captured 5", "renderer begin 5 r3=40002000 nested=false",
                              "renderer captured 5", "trace begin 6 r3=ABCD nested=false other=false",
                              "tracker begin 6 dev=ABCD nested=false", "renderer begin 6 r3=ABCD nested=false",
                              "trace end 6 r3=ABCD", "tracker end 6 nested=false"}));
    Call(kSetRenderTarget);  // reported once only
    // The spaces match the call number as a word, as in "trace begin 5 r3=", and not a 5 inside an
    // address.
    for (const std::string& e : Take()) EXPECT_EQ(e.find(" 5 "), std::string::npos) << e;
}

TEST_F(CallEntry, TraceLearnsOfCallsOnAnotherThreadAfterAPresent) {
    Start(true, false, false);
    // Joined at once, so the calls of the two threads never overlap and the order of events is
    // fixed.
    std::thread([&] {
        auto context = std::make_unique<PPCContext>();
        dza::OnCallBegin(kClear, *context, nullptr);
        dza::OnCallEnd(kClear, *context, nullptr);
    }).join();
    Call(dza::kPresent);
    std::thread([&] {
        auto context = std::make_unique<PPCContext>();
        dza::OnCallBegin(kClear, *context, nullptr);
        dza::OnCallEnd(kClear, *context, nullptr);
    }).join();
    // Back on the thread that made the Present, so this one is not another thread's call.
    Call(kClear);
    Events begins;
    for (const std::string& e : Take()) {
        // The prefix leaves out the Present itself, which is recorded as "trace begin 38".
        if (e.rfind("trace begin 8", 0) == 0) begins.push_back(e.substr(e.find("other")));
    }
    // Before the first Present no thread counts as another, so the first call reads false although
    // it too ran on a thread of its own.
    EXPECT_EQ(begins, (Events{"other=false", "other=true", "other=false"}));
}

TEST_F(CallEntry, CameraAndViewsReachTheRendererOnlyWhenOn) {
    Start(true, true, false);
    // A factor of 1.0 leaves the camera as it is, so the game can ask without knowing whether the
    // renderer is on.
    EXPECT_EQ(dza::CameraWidening(), 1.0);
    dza::OnCameraWidened(3);
    dza::OnBeginView(nullptr);
    dza::OnEndViewGeometry();
    EXPECT_TRUE(Take().empty());
    Start(false, false, true);
    EXPECT_EQ(dza::CameraWidening(), 1.5);
    // Its values do not matter: the event tells only whether a matrix was given.
    const float matrix[16] = {};
    dza::OnCameraWidened(3);
    dza::OnCameraWidened(0);
    dza::OnBeginView(matrix);
    dza::OnEndViewGeometry();
    // The count reaches the renderer as a yes or no: 3 becomes true and 0 becomes false.
    EXPECT_EQ(Take(), (Events{"renderer camera true", "renderer camera false", "renderer view true",
                              "renderer view end"}));
}

}  // namespace
