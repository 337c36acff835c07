// Which calls the tracker follows, the command-buffer windows it reads, the records it hands out, the
// inline draws it holds back and the packets it reads ahead at segment calls.
#include <vector>

#include "tests/state_tracker/tracker_fixture.h"
#include "tests/xenos/support/log_capture.h"

namespace tracker_test {
namespace {

// Keeps the low 29 bits and adds a page for addresses from 0xE0000000 up, whose view is offset by
// 0x1000 in physical memory: 0xE0200000 becomes 0x200000 + 0x1000 = 0x201000, while 0xA0300000
// becomes plain 0x300000.
std::uint32_t Physical(std::uint32_t guest) { return (guest & 0x1FFFFFFF) + (guest >= 0xE0000000u ? 0x1000u : 0u); }

TEST_F(TrackerTest, WindowsBackwardsOrTooWideAreNotRead) {
    struct Case {
        const char* what;
        std::int64_t move;  // of the write position past the call's packets
        bool read;
    };
    // The call's own packet takes 12 bytes, so the two upper limits are given less those 12: a
    // window of 0x3FFFFC bytes is read, one dword more (0x400000) is not. A move of -32 leaves the
    // window's end 20 bytes before its start.
    const Case kCases[] = {
        {"forwards", 0, true},
        {"as far as allowed", 0x3FFFFC - 12, true},
        {"too far", 0x400000 - 12, false},
        {"backwards", -32, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        MakeTracker();
        // Guest memory outlives the tracker, so the write position the previous case left has to
        // be put back. The shadow likewise goes back to zero before LoadShadows, or the 1.0 stored
        // afterwards would no longer be a change.
        SetNextPacket(kRing);
        Shadow(kVsFloat, 0);
        LoadShadows();
        Shadow(kVsFloat, 0x3F800000);
        // Mask bits count from the top: bit 63 is block 0, the 16 registers from 0x4000. The
        // call's body leaves the bit set, so the draw finds the changed block when it ends.
        Store64(kDevice + kVsDirty, 0x8000000000000000);
        const dza::CapturedCall* call = Call(kDrawVertices, [&] {
            const std::uint32_t values[] = {1, 2};
            Emit([&](Pm4Writer& w) { w.Type0(0x2500, values); });  // 12 bytes
            SetNextPacket(static_cast<std::uint32_t>(NextPacket() + c.move));
        });
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->packets->complete, c.read);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0x4000, 16}};
        if (c.read) expected.push_back({0x2500, 2});
        EXPECT_EQ(Spans(TakeRuns()), expected) << "the draw is rebuilt from the shadows either way";
    }
}

TEST_F(TrackerTest, RecordsGivePhysicalPositionsAndTheLastWriteOfARegister) {
    struct Case {
        std::uint32_t ring;
        std::uint32_t begin;
    };
    const Case kCases[] = {{kRing, 0x201000}, {0xA0300000, 0x300000}, {0x40700000, 0x00700000}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ring);
        SetNextPacket(c.ring);
        const dza::CapturedCall* call = Call(kSetViewport, [&] {
            const std::uint32_t values[] = {1, 2, 3};
            Emit([&](Pm4Writer& w) {
                w.Type0(0x2200, values);
                w.Type1(0x201, 7, 0x200, 8);
                // With the last argument true, both values go to 0x2200 in turn, so it ends as 5,
                // and 0x2201 keeps the 2 from the first packet.
                w.Type0(0x2200, std::vector<std::uint32_t>{4, 5}, true);
            });
        });
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->kind, kSetViewport);
        EXPECT_FALSE(call->draw);
        EXPECT_EQ(call->device, kDevice);
        EXPECT_EQ(call->begin, c.begin);
        EXPECT_EQ(call->end, Physical(NextPacket()));
        std::uint32_t value = 0;
        EXPECT_TRUE(tracker_->FindRegister(0x2200, &value));
        EXPECT_EQ(value, 5u) << "the last of the writes";
        EXPECT_TRUE(tracker_->FindRegister(0x201, &value));
        EXPECT_EQ(value, 7u);
        value = 0xDEAD;
        // The first packet covers 0x2200 to 0x2202, which makes 0x2203 the first register past its
        // end.
        EXPECT_FALSE(tracker_->FindRegister(0x2203, &value));
        EXPECT_EQ(value, 0xDEADu) << "an unwritten register leaves the value alone";
    }
}

TEST_F(TrackerTest, SilentCallsYieldNoRecordWhenSkipped) {
    struct Case {
        const char* what;
        bool skip;
        bool first;
        dza::CallKind kind;
        bool packets;
        bool record;
    };
    const Case kCases[] = {
        {"skipped", true, false, kSetViewport, false, false},
        {"the first call loads the shadows", true, true, kSetViewport, false, true},
        {"one that wrote packets", true, false, kSetViewport, true, true},
        {"a draw", true, false, kDrawVertices, false, true},
        {"observer on: not skipped", false, false, kSetViewport, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        MakeTracker();
        tracker_->skip_silent_calls = c.skip;
        // A new tracker's first call yields a record because it loads the shadows. The other cases
        // use that call up here, so that their result depends on the skip flag, the kind and the
        // packets alone.
        if (!c.first) LoadShadows();
        const dza::CapturedCall* call = Call(c.kind, [&] {
            if (c.packets) Emit([](Pm4Writer& w) { w.Type1(0x10, 1, 0x11, 2); });
        });
        EXPECT_EQ(call != nullptr, c.record);
    }
}

TEST_F(TrackerTest, OnlyDeviceCallsAndQueriesWithADeviceAreTracked) {
    // A query before any device call has no device to read.
    tracker_->BeginCall(kQueryIssue, 0, base_, false);
    EXPECT_EQ(tracker_->EndCall(kQueryIssue, base_, false), nullptr);
    // An outermost segment call is not tracked.
    EXPECT_EQ(Call(kKickSegment, [&] { Emit([](Pm4Writer& w) { w.Type1(0x10, 1, 0x11, 2); }); }), nullptr);
    // A query uses the last device call's device.
    tracker_->BeginCall(kQueryIssue, 0x1234, base_, false);
    // Emit writes at kDevice's write position, so these two writes are found only if the window is
    // read from the remembered device and not from the query's own argument, 0x1234.
    Emit([](Pm4Writer& w) { w.Type1(0x10, 3, 0x11, 4); });
    const dza::CapturedCall* query = tracker_->EndCall(kQueryIssue, base_, false);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->device, kDevice);
    EXPECT_EQ(query->packets->writes.size(), 2u);
}

// Inline draws: BeginVertices writes the draw's head and sets the device's inline end; the game then
// writes the vertices itself, with no end call.
class InlineDraws : public TrackerTest {
protected:
    static constexpr std::uint32_t kVertexBytes = 0x100;

    // BeginVertices; its vertices end kVertexBytes after its packets. Returns its record.
    dza::CapturedCall* Begin() {
        return Call(kBeginVertices, [&] {
            Emit([](Pm4Writer& w) { w.DrawIndx2(0x00000088); });  // auto-indexed
            // The end has the form of the device's write field, the address of the last dword and
            // not of the next one: NextPacket() - 4 is that field's current value. This is why the
            // record's end is checked against end_ + 4.
            end_ = NextPacket() - 4 + kVertexBytes;
            Store32(kDevice + kInlineEnd, end_);
        });
    }
    // The game's write position at the next device call.
    void GameWritesTo(std::uint32_t write) { Store32(kDevice + kWrite, write); }

    std::uint32_t end_ = 0;
};

TEST_F(InlineDraws, CommittedAtTheNextDeviceCallAsKindFive) {
    struct Case {
        const char* what;
        std::int64_t past_end;  // the game's write position at the next device call, from the end
        bool drawn;
        std::vector<std::string> log;
    };
    const std::string kD88 =
        "[devuvo_z_avezirod] an inline draw was followed by 64 bytes of the game's own packets before the next "
        "device call: drawn (D88)";
    const std::string kD77 =
        "[devuvo_z_avezirod] an inline draw was not committed before the next device call: dropped (D77)";
    // The cases share one tracker and depend on their order: the second logs the D88 line, so the
    // third and fourth, also beyond the end, expect none. The limit lies between 0xFFFF bytes,
    // still drawn, and 0x10000, dropped.
    const Case kCases[] = {
        {"at the end", 0, true, {}},
        {"64 bytes beyond", 64, true, {kD88}},
        {"beyond again: logged once per run", 64, true, {}},
        {"as far as allowed", 0xFFFF, true, {}},
        {"too far beyond", 0x10000, false, {kD77}},
        {"below the end", -4, false, {}},
    };
    LoadShadows();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        xenos_test::LogCapture log;
        EXPECT_EQ(Begin(), nullptr) << "held back until the vertices are written";
        // The sum is made in 64 bits because past_end is signed and wide, so -4 gives an address
        // just below the end before the cast narrows it.
        GameWritesTo(static_cast<std::uint32_t>(end_ + c.past_end));
        dza::CapturedCall* draw = tracker_->TakeCommittedInlineDraw(base_);
        EXPECT_EQ(draw != nullptr, c.drawn);
        if (draw) {
            EXPECT_EQ(draw->kind, kEndVertices);
            EXPECT_TRUE(draw->draw);
            EXPECT_EQ(draw->device, kDevice);
            EXPECT_EQ(draw->end, Physical(end_ + 4)) << "the packets are read to the vertices' end";
            std::uint32_t initiator = 0;
            EXPECT_TRUE(tracker_->FindRegister(0x21FC, &initiator));
            EXPECT_EQ(initiator, 0x88u);
        }
        EXPECT_EQ(log.Lines("core"), c.log);
        EXPECT_EQ(tracker_->TakeCommittedInlineDraw(base_), nullptr) << "taken once";
        SetNextPacket(NextPacket() + 0x1000);
    }
}

TEST_F(InlineDraws, EndOutsideTheWindowOrNoEndFieldLeavesTheBeginCallsOwnRecord) {
    struct Case {
        const char* what;
        bool field;
        std::int64_t end_from_packets;
    };
    // The first case has a usable end, 0x100 bytes on, so the absent field alone decides it. The
    // other two have the field but put the end 8 bytes before the write position or 0x10004 after
    // it.
    const Case kCases[] = {{"no inline-end field", false, 0x100}, {"an end below the packets", true, -8},
                           {"an end too far", true, 0x10004}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // An offset of -1 means the device has no such field. The profile has to be changed before
        // MakeTracker, which builds the tracker from it.
        profile_.device_fields[15] = c.field ? static_cast<std::int32_t>(kInlineEnd) : -1;
        MakeTracker();
        LoadShadows();
        // The constants the game set before BeginVertices; the device sends them with the draw's head.
        Shadow(kVsFloat + 64 * 2, 0x3F800000);
        Store64(kDevice + kVsDirty, 1ull << 61);  // block 2
        const dza::CapturedCall* begin = Call(kBeginVertices, [&] {
            Emit([](Pm4Writer& w) { w.DrawIndx2(0x00000088); });
            Store32(kDevice + kInlineEnd, static_cast<std::uint32_t>(NextPacket() - 4 + c.end_from_packets));
            // Plays the device sending the constants and clearing its mask. From here on the live
            // mask no longer names block 2, so the EndVertices call below can learn of it only
            // from what was saved when BeginVertices started.
            Store64(kDevice + kVsDirty, 0);
        });
        ASSERT_NE(begin, nullptr);
        EXPECT_EQ(begin->kind, kBeginVertices);
        EXPECT_FALSE(begin->draw);
        // Only the initiator's run comes out here; block 2 stays pending for the draw that ends
        // the vertices, where it appears as 0x4000 + 2 * 16 = 0x4020.
        EXPECT_EQ(TakeRuns(), (std::vector<WriteRun>{{2, 0x21FC, {0x88}}}));
        EXPECT_EQ(tracker_->TakeCommittedInlineDraw(base_), nullptr);

        // A call that ends inline vertices draws with the masks saved when they began.
        const dza::CapturedCall* end = Call(kEndVertices);
        ASSERT_NE(end, nullptr);
        EXPECT_TRUE(end->draw);
        EXPECT_EQ(Spans(TakeRuns()), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x4020, 16}}));
        // And only once: the state is idle again.
        Store64(kDevice + kVsDirty, 0);
        // The value changes with no dirty bit set, so a run would appear only if the saved masks
        // were still in use.
        Shadow(kVsFloat + 64 * 2, 0x40000000);
        Call(kEndVertices);
        EXPECT_EQ(TakeRuns(), std::vector<WriteRun>{});
        // Puts the shadow back to zero so that the next case's new tracker loads the same starting
        // state.
        Shadow(kVsFloat + 64 * 2, 0);
    }
}

// Segment calls inside a draw: the game's library finishes a segment of the command buffer and goes
// on in another, and may reuse the finished one's memory before the draw ends.
TEST_F(TrackerTest, SegmentCallInsideADrawReadsAheadWithMicrocodeCopied) {
    LoadShadows();
    const std::vector<std::uint32_t> microcode = {0x11223344, 0x55667788, 0x99AABBCC};
    std::uint32_t first_segment = 0;
    const dza::CapturedCall* draw = Call(kDrawVertices, [&] {
        first_segment = NextPacket();
        Emit([&](Pm4Writer& w) {
            w.ImLoadImmediate(1, 3, microcode);
            w.Type0(0x2500, std::vector<std::uint32_t>{5});
        });
        // The read-ahead has to happen as the segment call begins: it takes the microcode load and
        // the write of 0x2500, both still intact. The write of 0x2501 comes after that point, and
        // reading resumes only at the position the call leaves behind.
        Nested(kNewSegment, [&] {
            // The segment call's own packets, then the jump to the next segment.
            Emit([](Pm4Writer& w) { w.Type0(0x2501, std::vector<std::uint32_t>{6}); });
            SetNextPacket(NextPacket() + 0x1000000);
        });
        // The finished segment is reused; a nested call after it keeps what was read ahead.
        for (std::uint32_t at = first_segment; at < first_segment + 64; at += 4) Store32(at, 0xFFFFFFFF);
        Nested(kSetTexture);
        Emit([](Pm4Writer& w) { w.DrawIndx2(0x00000088); });
    });
    ASSERT_NE(draw, nullptr);
    EXPECT_TRUE(draw->packets->complete);
    std::uint32_t value = 0;
    EXPECT_TRUE(tracker_->FindRegister(0x2500, &value));
    EXPECT_FALSE(tracker_->FindRegister(0x2501, &value)) << "the segment call's own packets are not read";
    EXPECT_TRUE(tracker_->FindRegister(0x21FC, &value));
    ASSERT_NE(tracker_->pixel_program(), nullptr);
    EXPECT_EQ(tracker_->pixel_program()->microcode, microcode) << "as it lay before the segment was reused";
    EXPECT_TRUE(tracker_->pixel_program()->immediate);
}

TEST_F(TrackerTest, SegmentCallUnderASegmentFrameReadsNothing) {
    LoadShadows();
    Call(kDrawVertices, [&] {
        Emit([](Pm4Writer& w) { w.Type0(0x2500, std::vector<std::uint32_t>{5}); });
        // The read-ahead happens here, at the outer segment call, and takes only 0x2500. The inner
        // one must not read again, or it would pick up 0x2501, a packet of the outer segment call
        // itself. Reading goes on after the outer one returns, hence 0x2503.
        Nested(kKickSegment, [&] {
            Emit([](Pm4Writer& w) { w.Type0(0x2501, std::vector<std::uint32_t>{6}); });
            Nested(kNewSegment, [&] {
                Emit([](Pm4Writer& w) { w.Type0(0x2502, std::vector<std::uint32_t>{7}); });
            });
        });
        Emit([](Pm4Writer& w) { w.Type0(0x2503, std::vector<std::uint32_t>{8}); });
    });
    EXPECT_EQ(Spans(TakeRuns()), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x2500, 1}, {0x2503, 1}}));
}

TEST_F(TrackerTest, SegmentReadAheadPastTheWindowMarksThePacketsIncomplete) {
    LoadShadows();
    const dza::CapturedCall* draw = Call(kDrawVertices, [&] {
        // Puts the write position 64 bytes before the draw's start, so the window is already
        // backwards when the segment call reads ahead. The incomplete mark must then last until
        // the draw's own end.
        SetNextPacket(NextPacket() - 64);
        Nested(kNewSegment);
    });
    ASSERT_NE(draw, nullptr);
    EXPECT_FALSE(draw->packets->complete);
}

TEST_F(TrackerTest, OtherNestedCallsLeaveTheOutermostCallsPackets) {
    LoadShadows();
    const dza::CapturedCall* call = Call(kSetViewport, [&] {
        Emit([](Pm4Writer& w) { w.Type0(0x2500, std::vector<std::uint32_t>{5}); });
        Nested(kSetTexture, [&] { Emit([](Pm4Writer& w) { w.Type0(0x2501, std::vector<std::uint32_t>{6}); }); });
        // A nested draw neither turns the outer record into a draw nor changes its kind.
        Nested(kDrawVertices);
    });
    ASSERT_NE(call, nullptr);
    EXPECT_FALSE(call->draw);
    EXPECT_EQ(call->kind, kSetViewport);
    // The nested call's packet belongs to the outer window, and since 0x2501 follows 0x2500
    // directly, both writes come out as one run of two registers.
    EXPECT_EQ(Spans(TakeRuns()), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x2500, 2}}));
}

}  // namespace
}  // namespace tracker_test
