// Button presses of the frames a script skipped, through the translations of the controller update and
// of the script question.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "framerate_fixtures.h"
#include "src/framerate.h"
#include "src/hook_sites.h"

namespace framerate_test {
namespace {

constexpr std::uint32_t kButtonA = 0x10;
constexpr std::uint32_t kScript = 0x5C121111;
constexpr std::uint32_t kOtherScript = 0x5C122222;
constexpr double kFrame120 = 1.0 / 120;

class Presses : public FrameRateTest {
protected:
    void SetUp() override {
        FrameRateTest::SetUp();
        UseVblank(120);
        record_ = NewRecord();
        AskAbout({record_});
    }
    std::uint32_t NewRecord() { return Allocate(64); }
    // The records the question looks at, in the game's controller list.
    void AskAbout(std::vector<std::uint32_t> records) {
        records.resize(4, 0);
        for (std::uint32_t i = 0; i < 4; ++i) Store(kControllerList + 4 * i, records[i]);
    }
    // One vertical blank: the controller update of each record, with the buttons held now.
    void Frame(std::uint32_t held, const std::vector<std::uint32_t>& records) {
        clock_.AdvanceSeconds(kFrame120);
        for (const std::uint32_t record : records) {
            ctx().r3.u64 = record;
            ctx().r4.u64 = held;
            game_->Call(kControllerUpdate);
        }
    }
    void Frame(std::uint32_t held) { Frame(held, {record_}); }
    // The script's question whether button A was pressed; the pressed word is back as the update left it.
    bool Ask(std::uint32_t script = kScript) {
        const std::uint32_t pressed = Load(record_ + kPressedOffset);
        ctx().r3.u64 = kButtonA;
        ctx().r4.u64 = script;
        game_->Call(kAskPressed);
        EXPECT_EQ(Load(record_ + kPressedOffset), pressed) << "restored after the question";
        return ctx().r3.u64 == 1;
    }
    // A release and an answer, then a press in a frame nobody asks in.
    void PressInASkippedFrame(std::vector<std::uint32_t> scripts = {kScript}) {
        Frame(0);
        for (const std::uint32_t script : scripts) EXPECT_FALSE(Ask(script));
        Frame(kButtonA);
    }

    std::uint32_t record_ = 0;
};

TEST_F(Presses, APressInASkippedFrameIsAddedToTheNextQuestionOnly) {
    PressInASkippedFrame();
    Frame(kButtonA);
    EXPECT_TRUE(Ask());
    Frame(kButtonA);
    Frame(kButtonA);
    EXPECT_FALSE(Ask());
}

TEST_F(Presses, TwoScriptsAskingInOneFrameEachGetThePressOnce) {
    PressInASkippedFrame({kScript, kOtherScript});
    Frame(kButtonA);
    EXPECT_TRUE(Ask(kScript));
    EXPECT_TRUE(Ask(kOtherScript));
    Frame(kButtonA);
    Frame(kButtonA);
    EXPECT_FALSE(Ask(kScript));
    EXPECT_FALSE(Ask(kOtherScript));
}

TEST_F(Presses, APressIsAddedOnlyWhileItIsAPeriodAndAConsoleFrameOld) {
    struct Case {
        int frames_after_press;  // J = 1/120 + 1/60 s: three frames
        bool added;
    };
    constexpr Case kCases[] = {{1, true}, {2, true}, {4, false}, {6, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.frames_after_press);
        PressInASkippedFrame();
        for (int frame = 0; frame < c.frames_after_press; ++frame) Frame(kButtonA);
        EXPECT_EQ(Ask(), c.added);
    }
}

TEST_F(Presses, AScriptBackAfterMoreThanFourPeriodsAndConsoleFramesStartsOver) {
    struct Case {
        double pause;  // before the press, since the script last asked; 4 x J = 0.1 s
        bool added;
    };
    constexpr Case kCases[] = {{0.05, true}, {0.11, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pause);
        Frame(0);
        EXPECT_FALSE(Ask());
        clock_.AdvanceSeconds(c.pause);
        Frame(kButtonA);
        Frame(kButtonA);
        EXPECT_EQ(Ask(), c.added);
    }
}

TEST_F(Presses, TheSameScriptAskingTwiceInOneFrameGetsTheSamePressesAgain) {
    PressInASkippedFrame();
    Frame(kButtonA);
    EXPECT_TRUE(Ask());
    EXPECT_TRUE(Ask());
    Frame(kButtonA);
    EXPECT_FALSE(Ask());
}

TEST_F(Presses, AChangeTheGameMakesBetweenTheTwoHooksSurvivesTheRestore) {
    struct Case {
        const char* name;
        bool game_writes;
        std::uint32_t after_restore;
    };
    constexpr Case kCases[] = {{"untouched: put back", false, 0}, {"changed by the game: kept", true, 0x80}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PressInASkippedFrame();
        Frame(kButtonA);
        std::uint64_t script = kScript;
        stagefire::AddSkippedPresses(script);
        EXPECT_EQ(Load(record_ + kPressedOffset), kButtonA);
        if (c.game_writes) Store(record_ + kPressedOffset, 0x80);
        stagefire::RestorePadPresses();
        EXPECT_EQ(Load(record_ + kPressedOffset), c.after_restore);
    }
}

TEST_F(Presses, AFifthControllerRecordIsNeverHelped) {
    std::vector<std::uint32_t> records = {record_};
    for (int i = 0; i < 4; ++i) records.push_back(NewRecord());
    const std::uint32_t fifth = records.back();
    struct Case {
        const char* name;
        std::uint32_t record;
        bool added;
    };
    const Case kCases[] = {{"the first", record_, true}, {"the fifth", fifth, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        record_ = c.record;
        AskAbout({c.record});
        Frame(0, records);
        EXPECT_FALSE(Ask());
        Frame(kButtonA, records);
        Frame(kButtonA, records);
        EXPECT_EQ(Ask(), c.added);
    }
}

TEST_F(Presses, AtSixtyHertzOrWithTheFixOffThePressedWordNeverChanges) {
    for (const ConsoleTiming& c : kConsoleTimings) {
        SCOPED_TRACE(c.name);
        Use(c);
        PressInASkippedFrame();
        Frame(kButtonA);
        std::uint64_t script = kScript;
        stagefire::AddSkippedPresses(script);
        EXPECT_EQ(Load(record_ + kPressedOffset), 0u);
        stagefire::RestorePadPresses();
        EXPECT_FALSE(Ask());
    }
}

TEST_F(Presses, BelowTwoHundredFiftySevenEntriesTheDeliveryTableForgetsNothing) {
    Frame(0);
    for (std::uint32_t script = 1; script <= 256; ++script) Ask(script);
    clock_.AdvanceSeconds(2);
    Ask(1000);
    EXPECT_EQ(stagefire::PressDeliveryEntries(), 257u);
    Ask(1001);  // now it holds 257: every entry but the newest is more than a second old
    EXPECT_EQ(stagefire::PressDeliveryEntries(), 2u);
}

TEST_F(Presses, TheDeliveryTableForgetsOnlyScriptsThatAskedMoreThanASecondAgo) {
    Frame(0);
    for (std::uint32_t script = 1; script <= 300; ++script) {
        Ask(script);
        clock_.AdvanceSeconds(0.003);  // 300 questions in 0.9 s: all kept
    }
    EXPECT_EQ(stagefire::PressDeliveryEntries(), 300u);
    clock_.AdvanceSeconds(0.2);
    Ask(1000);
    // The first 34 asked more than a second ago (1.1 s - 33 x 0.003 s > 1 s); the rest stay, with the new one.
    EXPECT_EQ(stagefire::PressDeliveryEntries(), 300u - 34u + 1u);
}

// The controller update on one thread, the scripts' questions on another. The game keeps its records'
// words apart by its interrupt-disabled sections; the hooks' own state is theirs to guard.
TEST_F(Presses, AControllerUpdateAndQuestionsOnTwoThreads) {
    AskAbout({record_});
    std::atomic<bool> done{false};
    std::thread controller([&] {
        auto context = game_->NewContext();
        for (int frame = 0; frame < 2000; ++frame) {
            clock_.AdvanceSeconds(kFrame120);
            context->r3.u64 = record_;
            context->r4.u64 = frame % 3 == 0 ? kButtonA : 0;
            game_->Call(kControllerUpdate, *context);
        }
        done = true;
    });
    int questions = 0;
    while (!done || questions < 10) {
        ctx().r3.u64 = kButtonA;
        ctx().r4.u64 = kScript + questions % 3;
        game_->Call(kScriptStep);
        ++questions;
        // What the question added it took back: a pressed button is a held one, or the update's own.
        ppc::EnterSection(ctx(), 0);
        const std::uint32_t pressed = Load(record_ + kPressedOffset);
        const std::uint32_t held = Load(record_ + kHeldOffset);
        ppc::LeaveSection(ctx(), 0);
        ASSERT_EQ(pressed & ~held, 0u);
    }
    controller.join();
}

}  // namespace
}  // namespace framerate_test
