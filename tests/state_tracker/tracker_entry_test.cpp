// The call entry driving the real tracker, with recording consumers in place of the renderer's own:
// an inline draw comes out once, as an EndVertices call with its device in r3, before the next
// outermost device call or QueryIssue.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "devuvo_z_avezirod/src/observer.h"
#include "devuvo_z_avezirod/src/renderer.h"
#include "devuvo_z_avezirod/src/trace.h"
#include "tests/state_tracker/tracker_fixture.h"

namespace {
std::vector<std::string> events;
}  // namespace

namespace devuvo_z_avezirod {
namespace trace {
bool Initialize(const Profile&) { return true; }
void OnCallBegin(CallKind kind, const PPCContext& context, std::uint8_t*, bool nested, bool) {
    events.push_back(fmt::format("trace begin {} r3={:X} nested={}", kind, context.r3.u64, nested));
}
void OnCallEnd(CallKind kind, const PPCContext& context, std::uint8_t*) {
    events.push_back(fmt::format("trace end {} r3={:X}", kind, context.r3.u64));
}
void OnFrameEnd(int) {}
}  // namespace trace

namespace observer {
bool Initialize(const Profile&, rex::system::IGraphicsSystem*) { return true; }
void OnCallCaptured(const CapturedCall& call, const StateTracker&) {
    events.push_back(fmt::format("observer captured {} draw={}", call.kind, call.draw));
}
void OnFrameEnd(std::uint32_t) {}
}  // namespace observer

namespace renderer {
bool Initialize(const Profile&, rex::system::IGraphicsSystem*, rex::ui::Window*, const std::filesystem::path&) {
    return true;
}
double CameraWidening() { return 1.0; }
void OnCallBegin(CallKind, const PPCContext&, std::uint8_t*, bool) {}
void OnCallCaptured(const CapturedCall& call, const StateTracker& tracker, const PPCContext& context, std::uint8_t*) {
    std::uint32_t initiator = 0;
    const bool found = tracker.FindRegister(0x21FC, &initiator);
    // As the renderer does for each draw: the runs taken through the tracker it is handed.
    std::vector<std::uint32_t> runs;
    if (call.draw) tracker.TakeRegisterWrites(runs);
    events.push_back(fmt::format("renderer captured {} draw={} r3={:X} initiator={} runs={}", call.kind, call.draw,
                                 context.r3.u64, found ? fmt::format("{:X}", initiator) : "none", runs.size()));
}
void OnFrameEnd(std::uint32_t) {}
void OnCameraWidened(bool) {}
void OnBeginView(const float*) {}
void OnEndViewGeometry() {}
}  // namespace renderer
}  // namespace devuvo_z_avezirod

namespace tracker_test {
namespace {

using Events = std::vector<std::string>;

class TrackerEntry : public TrackerTest {
protected:
    void SetUp() override {
        TrackerTest::SetUp();
        dza::Initialize(profile_, nullptr, nullptr, "cache");
        context_->r3.u64 = 0x77;
        // The first call loads the shadows.
        Call(kSetViewport, kDevice);
        events.clear();
    }
    // A hooked call with `r3` as its first argument.
    void Call(dza::CallKind kind, std::uint32_t r3, const std::function<void()>& inside = {}) {
        const std::uint64_t outer_r3 = context_->r3.u64;
        context_->r3.u64 = r3;
        dza::OnCallBegin(kind, *context_, base_);
        if (inside) inside();
        dza::OnCallEnd(kind, *context_, base_);
        context_->r3.u64 = outer_r3;
    }
    // BeginVertices, then the game writing the vertices up to their end.
    void InlineDraw(std::uint32_t initiator = 0x88) {
        Call(kBeginVertices, kDevice, [&] {
            Emit([&](Pm4Writer& w) { w.DrawIndx2(initiator); });
            const std::uint32_t end = NextPacket() - 4 + 0x40;
            Store32(kDevice + kInlineEnd, end);
        });
        Store32(kDevice + kWrite, Load32(kDevice + kInlineEnd));
    }
    static Events Take() { return std::exchange(events, {}); }

    std::unique_ptr<PPCContext> context_ = std::make_unique<PPCContext>();
};

TEST_F(TrackerEntry, InlineDrawComesOutAsKindFiveBeforeTheNextDeviceCallOrQuery) {
    struct Case {
        const char* what;
        dza::CallKind next;
        std::uint32_t next_r3;
        std::uint32_t initiator;  // a new one each time, so that each draw records a run of it
    };
    const Case kCases[] = {{"a device call", kSetViewport, kDevice, 0x88},
                           {"a query", kQueryIssue, 0x5000, 0x48}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        InlineDraw(c.initiator);
        EXPECT_EQ(Take(), (Events{"trace begin 3 r3=40100000 nested=false", "trace end 3 r3=40100000"}))
            << "the Begin call itself is held back";
        // Calls without the device neither commit nor drop it.
        Call(kVertexBufferLock, 0x1234);
        EXPECT_EQ(Take(), (Events{"trace begin 26 r3=1234 nested=false", "trace end 26 r3=1234"}));
        Call(c.next, c.next_r3);
        const Events got = Take();
        ASSERT_GE(got.size(), 5u);
        EXPECT_EQ(Events(got.begin(), got.begin() + 5),
                  (Events{"trace begin 5 r3=40100000 nested=false", "trace end 5 r3=40100000",
                          "observer captured 5 draw=true",
                          fmt::format("renderer captured 5 draw=true r3=40100000 initiator={:X} runs=3", c.initiator),
                          fmt::format("trace begin {} r3={:X} nested=false", c.next, c.next_r3)}));
        EXPECT_EQ(context_->r3.u64, 0x77u) << "r3 restored";
        SetNextPacket(NextPacket() + 0x100);
    }
}

TEST_F(TrackerEntry, NestedDeviceCallDoesNotTakeTheInlineDraw) {
    InlineDraw();
    Take();
    // Only an outermost call reports it: a nested one inside an untracked call leaves it pending.
    Call(kVertexBufferLock, 0x1234, [&] { Call(kSetTexture, kDevice); });
    for (const std::string& e : Take()) EXPECT_EQ(e.find("captured 5"), std::string::npos) << e;
    Call(kSetTexture, kDevice);
    const Events got = Take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "trace begin 5 r3=40100000 nested=false");
}

}  // namespace
}  // namespace tracker_test
