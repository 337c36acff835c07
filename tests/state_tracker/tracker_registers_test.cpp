// The register state the tracker rebuilds from the device's shadows and the calls' packets, read back
// as the register-write runs it records.
#include <vector>

#include "tests/state_tracker/tracker_fixture.h"

namespace tracker_test {
namespace {

using Spans_ = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using GroupRun = dza::StateTracker::GroupRun;

TEST_F(TrackerTest, GroupRunsLeaveOutTheRegistersNeverReread) {
    const std::vector<GroupRun> expected = {
        {0x2000, 0x2880, 16}, {0x2100, 0x28CC, 2},  {0x2103, 0x28D8, 18}, {0x2183, 0x292C, 2},
        {0x2200, 0x2934, 12}, {0x2280, 0x2964, 21}, {0x2300, 0x29B8, 38}, {0x2380, 0x2A50, 8},
    };
    EXPECT_EQ(tracker_->group_runs(), expected);
}

TEST_F(TrackerTest, FirstCallRecordsEveryNonZeroChunkOfGroupsAndShadows) {
    // One value in each chunk named below; every other chunk stays zero.
    Shadow(0x2880 + 4 * 0x5, 0x11);         // 0x2005: group 0x2000, its only chunk
    Shadow(0x28CC + 4 * 0x2, 0x22);         // 0x2102, never reread later but loaded now: chunk 0x2100
    Shadow(0x2920 + 4 * 0x0, 0x33);         // 0x2180, likewise: group 0x2180's only chunk
    Shadow(0x29B8 + 4 * 0x25, 0x44);        // 0x2325: the group's third, short chunk 0x2320-0x2325
    Shadow(kFetch + 4 * 17, 0x55);          // 0x4811: fetch chunk 0x4810
    Shadow(kVsFloat + 4 * 16, 0x66);        // 0x4010 and
    Shadow(kVsFloat + 4 * 32, 0x77);        // 0x4020: neighbouring chunks make one run
    Shadow(kPsFloat + 4 * 1023, 0x88);      // 0x47FF: the last PS chunk
    Shadow(kBoolLoop + 4 * 39, 0x99);       // 0x4927: the bool and loop dwords' short last chunk
    const dza::CapturedCall* call = Call(kSetViewport);
    ASSERT_NE(call, nullptr);
    const std::vector<WriteRun> runs = TakeRuns();
    EXPECT_EQ(Spans(runs), (Spans_{{0x2000, 16}, {0x2100, 16}, {0x2180, 5}, {0x2320, 6}, {0x4810, 16},
                                   {0x4010, 32}, {0x47F0, 16}, {0x4920, 8}}));
    for (const WriteRun& run : runs) EXPECT_EQ(run.mode, 1u) << "shadows are copied as they lie";
    ASSERT_EQ(runs.size(), 8u);
    EXPECT_EQ(runs[0].values[5], 0x11u);
    EXPECT_EQ(runs[5].values[0], 0x66u);
    EXPECT_EQ(runs[5].values[16], 0x77u);
    EXPECT_EQ(runs[7].values[7], 0x99u);

    // Nothing changed: nothing to record, even at a draw that rereads the groups.
    Call(kSetViewport);
    Call(kDrawVertices);
    EXPECT_EQ(TakeRuns(), std::vector<WriteRun>{});
}

TEST_F(TrackerTest, DrawRereadsTheDirtyConstantBlocks) {
    struct Case {
        const char* what;
        std::uint64_t vs_mask;
        std::uint64_t ps_mask;
        Spans_ runs;
    };
    const Case kCases[] = {
        {"blocks 0 and 1: one compare of 32", 0xC000000000000000, 0, {{0x4000, 32}}},
        {"block 63 is bit 0", 1, 0, {{0x43F0, 16}}},
        {"apart blocks are apart runs", 0xA000000000000000, 0, {{0x4000, 16}, {0x4020, 16}}},
        {"every block", ~0ull, 0, {{0x4000, 1024}}},
        {"the pixel shader's from 0x4400", 0, 0x8000000000000001, {{0x4400, 16}, {0x47F0, 16}}},
        {"clean masks reread nothing", 0, 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        MakeTracker();
        for (std::uint32_t i = 0; i < 1024; ++i) {
            Shadow(kVsFloat + 4 * i, 0);
            Shadow(kPsFloat + 4 * i, 0);
        }
        Store64(kDevice + kVsDirty, 0);
        Store64(kDevice + kPsDirty, 0);
        LoadShadows();
        // Every shadow changes; only what the masks name is reread.
        for (std::uint32_t i = 0; i < 1024; ++i) {
            Shadow(kVsFloat + 4 * i, 0x1000 + i);
            Shadow(kPsFloat + 4 * i, 0x2000 + i);
        }
        Store64(kDevice + kVsDirty, c.vs_mask);
        Store64(kDevice + kPsDirty, c.ps_mask);
        Call(kDrawVertices);
        const std::vector<WriteRun> runs = TakeRuns();
        EXPECT_EQ(Spans(runs), c.runs);
        for (const WriteRun& run : runs) {
            const std::uint32_t shadow_base = run.first < 0x4400 ? 0x1000 + (run.first - 0x4000) : 0x2000 + (run.first - 0x4400);
            EXPECT_EQ(run.values.front(), shadow_base) << "read at the block's own shadow";
        }
    }
}

TEST_F(TrackerTest, DirtyMasksOfNonDrawCallsAreNotRead) {
    LoadShadows();
    Shadow(kVsFloat, 0x1234);
    Store64(kDevice + kVsDirty, 0x8000000000000000);
    Call(kSetViewport);
    EXPECT_EQ(TakeRuns(), std::vector<WriteRun>{});
}

// Fetch dword 6 (register 0x4806, slot 1) under the packets' and the device's values.
class FetchOverrides : public TrackerTest {
protected:
    static constexpr std::uint32_t kRegister = 0x4806;
    static constexpr std::uint64_t kSlot1Dirty = 1ull << 30;  // slot k is bit 31 - k

    void SetUp() override {
        TrackerTest::SetUp();
        tracker_->observer_on = true;
        Shadow(kFetch + 24, kShadowValue);
        LoadShadows();
    }
    void WriteFetch(std::uint32_t value) {
        const std::uint32_t values[] = {value};
        Emit([&](Pm4Writer& w) { w.SetConstant(Pm4Writer::ConstantType::kFetch, 6, values); });
    }
    void Draw(std::uint64_t fetch_mask, std::uint32_t packet_value = 0) {
        Store64(kDevice + kFetchDirty, fetch_mask);
        Call(kDrawVertices, [&] {
            if (packet_value != 0) WriteFetch(packet_value);
        });
    }
    std::uint32_t Value() const { return tracker_->Registers()[kRegister]; }

    static constexpr std::uint32_t kShadowValue = 0xAAAA;
};

TEST_F(FetchOverrides, NonDrawWriteOutlivesTheNextDrawsCleanSlot) {
    Call(kSetTexture, [&] { WriteFetch(0xBBBB); });
    EXPECT_EQ(Value(), 0xBBBBu);
    Draw(0);
    EXPECT_EQ(Value(), 0xBBBBu) << "the shadow of a clean slot does not replace the packets' value";
    Draw(1ull << 31);  // another slot dirty
    EXPECT_EQ(Value(), 0xBBBBu);
}

TEST_F(FetchOverrides, DirtySlotDropsTheOverrideAndReloadsTheShadow) {
    Call(kSetTexture, [&] { WriteFetch(0xBBBB); });
    Draw(kSlot1Dirty);
    EXPECT_EQ(Value(), kShadowValue);
    Draw(0);
    EXPECT_EQ(Value(), kShadowValue) << "the dropped override does not come back";
}

TEST_F(FetchOverrides, DrawWriteEqualToTheShadowClearsTheOverride) {
    Call(kSetTexture, [&] { WriteFetch(0xBBBB); });
    Draw(0, kShadowValue);
    EXPECT_EQ(Value(), kShadowValue);
    Draw(0);
    EXPECT_EQ(Value(), kShadowValue);
    // A draw's own value that differs from the shadow is an override too.
    Draw(0, 0xCCCC);
    Draw(0);
    EXPECT_EQ(Value(), 0xCCCCu);
}

TEST_F(TrackerTest, PacketWritesMergeIntoHostOrderRuns) {
    LoadShadows();
    Call(kSetViewport, [&] {
        const std::uint32_t three[] = {1, 2, 3};
        const std::uint32_t one[] = {4};
        Emit([&](Pm4Writer& w) {
            w.Type0(0x2200, three);
            w.Type0(0x2204, one);
        });
    });
    EXPECT_EQ(TakeRuns(), (std::vector<WriteRun>{{2, 0x2200, {1, 2, 3}}, {2, 0x2204, {4}}}));

    // Unchanged values record nothing; a changed one after them starts where it stands.
    Call(kSetViewport, [&] {
        const std::uint32_t same[] = {2, 3, 9};
        Emit([&](Pm4Writer& w) { w.Type0(0x2201, same); });
    });
    EXPECT_EQ(TakeRuns(), (std::vector<WriteRun>{{2, 0x2203, {9}}}));
}

TEST_F(TrackerTest, HostOrderRunGrowsOnlyWhileItIsTheLastRun) {
    LoadShadows();
    // The draw's packet write comes first, then the group reread records a shadow run after it.
    Shadow(0x2880, 0x77);
    Call(kDrawVertices, [&] {
        const std::uint32_t one[] = {5};
        Emit([&](Pm4Writer& w) { w.Type0(0x2500, one); });
    });
    Call(kSetViewport, [&] {
        const std::uint32_t next[] = {6};
        Emit([&](Pm4Writer& w) { w.Type0(0x2501, next); });
    });
    EXPECT_EQ(Spans(TakeRuns()), (Spans_{{0x2500, 1}, {0x2000, 16}, {0x2501, 1}}));
}

TEST_F(TrackerTest, DrawRereadsTheGroupsOverThePacketsButNotTheRegistersNeverReread) {
    LoadShadows();
    Shadow(0x28CC + 4 * 2, 0x99);  // 0x2102's shadow changes, but only the packets keep it
    Call(kDrawVertices, [&] {
        const std::uint32_t values[] = {5, 6};
        Emit([&](Pm4Writer& w) {
            w.Type0(0x2200, values);  // in a group whose shadow still holds 0
            w.Type0(0x2181, values);  // SQ_CONTEXT_MISC, SQ_INTERPOLATOR_CNTL
        });
    });
    EXPECT_EQ(TakeRuns(), (std::vector<WriteRun>{{2, 0x2200, {5, 6}},
                                            {2, 0x2181, {5, 6}},
                                            {1, 0x2200, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}));
}

TEST_F(TrackerTest, TakeRegisterWritesSwapsListsAndStartsAfresh) {
    tracker_->observer_on = true;
    LoadShadows();
    const auto write = [&](std::uint32_t r, std::uint32_t value) {
        Call(kSetViewport, [&] {
            const std::uint32_t values[] = {value};
            Emit([&](Pm4Writer& w) { w.Type0(r, values); });
        });
    };
    write(0x2200, 1);
    std::vector<std::uint32_t> mine;
    mine.reserve(1024);
    const std::uint32_t* my_storage = mine.data();
    tracker_->TakeRegisterWrites(mine);
    EXPECT_EQ(ParseRuns(mine), (std::vector<WriteRun>{{2, 0x2200, {1}}}));

    // The next register starts a run of its own in the new list, and reaches the host-order file.
    write(0x2201, 2);
    std::vector<std::uint32_t> next;
    tracker_->TakeRegisterWrites(next);
    EXPECT_EQ(next.data(), my_storage) << "the tracker records into the storage it was handed";
    EXPECT_EQ(ParseRuns(next), (std::vector<WriteRun>{{2, 0x2201, {2}}}));
    EXPECT_EQ(tracker_->Registers()[0x2200], 1u);
    EXPECT_EQ(tracker_->Registers()[0x2201], 2u);
}

TEST_F(TrackerTest, RunsReplayIntoTheHostOrderFileAndAreDroppedWithoutTheRenderer) {
    tracker_->observer_on = true;
    tracker_->renderer_on = false;
    Shadow(0x2934, 0x01020304);  // 0x2200
    Call(kSetViewport, [&] {
        const std::uint32_t values[] = {7, 8};
        Emit([&](Pm4Writer& w) { w.Type0(0x2204, values); });
    });
    EXPECT_EQ(tracker_->Registers()[0x2200], 0x01020304u);
    EXPECT_EQ(tracker_->Registers()[0x2205], 8u);
    EXPECT_EQ(TakeRuns(), std::vector<WriteRun>{});
    Call(kSetViewport, [&] {
        const std::uint32_t values[] = {9};
        Emit([&](Pm4Writer& w) { w.Type0(0x2206, values); });
    });
    EXPECT_EQ(tracker_->Registers()[0x2206], 9u);
}

TEST_F(TrackerTest, PacketWritesSkipRegistersPastTheFileAndDrawsSkipFloatConstants) {
    LoadShadows();
    Call(kDrawVertices, [&] {
        const std::uint32_t values[] = {1, 2};
        Emit([&](Pm4Writer& w) {
            w.SetConstant2(0x5002, values);  // 0x5002 and one past the file
            w.SetConstant2(0x47FF, values);  // a float constant and the register after them
        });
    });
    EXPECT_EQ(Spans(TakeRuns()), (Spans_{{0x5002, 1}, {0x4800, 1}}));
    // A call that is no draw keeps float constants from its packets.
    Call(kSetViewport, [&] {
        const std::uint32_t values[] = {3};
        Emit([&](Pm4Writer& w) { w.SetConstant(Pm4Writer::ConstantType::kAlu, 5, values); });
    });
    EXPECT_EQ(TakeRuns(), (std::vector<WriteRun>{{2, 0x4005, {3}}}));
}

TEST_F(TrackerTest, LoadedConstantsAreRecordedAtDrawsToo) {
    LoadShadows();
    Store32(kData, 0x3F800000);
    Store32(kData + 4, 0x40000000);
    Call(kDrawVertices, [&] {
        Emit([&](Pm4Writer& w) { w.LoadAluConstant(kDataPhysical, Pm4Writer::ConstantType::kAlu, 8, 2); });
    });
    EXPECT_EQ(TakeRuns(), (std::vector<WriteRun>{{2, 0x4008, {0x3F800000, 0x40000000}}}));
}

}  // namespace
}  // namespace tracker_test
