/*
 * Runs the frame-rate hooks inside small guest functions that take arguments and give answers in
 * PPCContext registers and keep their state in guest memory. CreateGame maps these functions to
 * their guest addresses and writes the rate, speed and threshold words they load. State carries
 * over between calls: StartWait fills the words that StepWait counts down, and ControllerUpdate
 * leaves the pressed bits that AskPressed tests. The setters at the end reach the runtime's keys
 * by name instead of guest memory.
 */
#include "framerate_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/cvar.h"
#include "src/hook_sites.h"

namespace framerate_test {
namespace {

constexpr std::uint32_t kWaitCount = 4;
constexpr std::uint32_t kWaitKind = 8;

// ---- Script waits --------------------------------------------------------------------------------

void StartWait(PPCContext& ctx, std::uint8_t* base, std::uint32_t kind) {
    stagefire::BeginFrameWait(ctx.r3.u64, ctx.r4.u64);
    ppc::StoreU32(base, ctx.r3.u32 + kWaitCount, ctx.r4.u32);
    // The kind sits in the top four bits and the low 28 are kept: kind 8 over 0x00000003 gives
    // 0x80000003.
    const std::uint32_t flags = ppc::LoadU32(base, ctx.r3.u32 + kWaitKind) & 0x0FFFFFFFu;
    ppc::StoreU32(base, ctx.r3.u32 + kWaitKind, kind << 28 | flags);
}
PPC_FUNC(StartWaitKind8) { StartWait(ctx, base, 8); }
PPC_FUNC(StartWaitKind1) { StartWait(ctx, base, 1); }

// The hook may replace r11 before the decrement: if it leaves 2, then 1 is stored and the answer
// is 0, still waiting. A count of 0 skips the block, since subtracting from it would wrap to
// 0xFFFFFFFF and the wait would not be over.
PPC_FUNC(StepWait) {
    const std::uint32_t state = ctx.r3.u32;
    const std::uint32_t kind = ppc::LoadU32(base, state + kWaitKind) >> 28;
    ctx.r11.u64 = ppc::LoadU32(base, state + kWaitCount);
    if ((kind == 1 || kind == 8) && ctx.r11.u32 != 0) {
        StagefireFrameWaitCountHook(ctx.r3.u64, ctx.r11.u64);
        ctx.r11.u64 = ctx.r11.u64 - 1;
        ppc::StoreU32(base, state + kWaitCount, ctx.r11.u32);
    }
    ctx.r3.u64 = ppc::LoadU32(base, state + kWaitCount) == 0 ? 1 : 0;
}

// ---- Vertical blanks per second -------------------------------------------------------------------

PPC_FUNC(TakeClockLock) {
    (void)base;
    // Overwrites r3, as a real call may, so VblankClock has to hold its arguments in locals.
    ctx.r3.u64 = 0;
}

// Does both conversions in one call. With the word at 60 and a rate of 144, 72 vblanks give 72 /
// 144 = 0.5 s, and 2.0 s give 288 vblanks.
PPC_FUNC(VblankClock) {
    const std::uint64_t vblanks = ctx.r3.u64;  // locals: the arguments kept across the calls
    const double seconds = ctx.f1.f64;
    ppc::Call(ctx, base, 0x82631EF0, TakeClockLock);
    std::uint64_t r31 = ppc::LoadU32(base, kVblanksPerSecond);
    stagefire::ScaleVblanksPerSecond(r31);
    ctx.f1.f64 = static_cast<std::int32_t>(static_cast<std::uint32_t>(vblanks)) /
                 static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(r31)));
    ppc::Call(ctx, base, 0x82632178, TakeClockLock);
    // Loaded again because r31 now holds the converted rate; a second conversion has to start from
    // the game's 60, not from 144.
    r31 = ppc::LoadU32(base, kVblanksPerSecond);
    stagefire::ScaleVblanksPerSecond(r31);
    ctx.r3.s64 = static_cast<std::int32_t>(seconds * static_cast<std::int32_t>(static_cast<std::uint32_t>(r31)));
}

// ---- The note speed's branch ----------------------------------------------------------------------

PPC_FUNC(ObjectKind) { ctx.r3.u64 = ppc::LoadU32(base, ctx.r3.u32 + 8); }

PPC_FUNC(NoteSpeed) {
    std::uint64_t r31 = ctx.r4.u64;
    ppc::Call(ctx, base, 0x824AB8D4, ObjectKind);
    const std::uint32_t kind = ctx.r3.u32;
    // Three kinds are unscaled whatever the hook says, two leave the choice to the hook, and the
    // rest are scaled. With the values from CreateGame, unscaled answers 2.0 and scaled 2.0 * 0.5
    // = 1.0.
    bool unscaled = kind == 0xFC37DF05 || kind == 0xB99AE3D6 || kind == 0xDCD4CE73;
    if (kind == 0x4A07C332 || kind == 0x019176C5) {
        if (stagefire::ChooseUnscaledBranch(r31)) unscaled = true;
    }
    ctx.f1.f64 = ppc::LoadF32(base, kNoteSpeedValue);
    if (!unscaled) ctx.f1.f64 = static_cast<float>(ctx.f1.f64 * ppc::LoadF32(base, kNoteSpeedFactor));
}

// ---- Holds on a large change since the previous frame ---------------------------------------------

// One channel: the hook may replace the previous value; a change above the threshold sets a hold of 5
// frames, which the frame-count hook converts.
void HoldOnChange(std::uint8_t* base, std::uint32_t channel, double& current, double& previous,
                  PPCRegister& hold) {
    // Uses the previous value as the hook left it. For a value rising 0.06 per blank at 144 Hz,
    // the stored previous gives 0.06, under the threshold of 0.1, while one from two blanks ago
    // gives 0.12 and sets a hold of 12 frames. A smaller change leaves an earlier hold as it is.
    const double change = current - previous;
    ppc::StoreF32(base, channel + 4, current);
    if (std::fabs(change) > ppc::LoadF32(base, kChangeThreshold)) {
        hold.u64 = 5;
        stagefire::ScaleFrameCount(hold.u64);
        ppc::StoreU32(base, channel + 8, hold.u32);
    }
}

// Both hooks get the object's address, not the channel's; PreviousValue0 and PreviousValue1 tell
// the channels apart. The current value is in a local and the previous one in the context, so both
// kinds of write-back are exercised.
PPC_FUNC(TwoChannelHold) {
    std::uint64_t r31 = ctx.r3.u64;
    double f31 = ppc::LoadF32(base, r31);
    ctx.f0.f64 = ppc::LoadF32(base, r31 + 4);
    stagefire::PreviousValue0(r31, f31, ctx.f0.f64);
    HoldOnChange(base, static_cast<std::uint32_t>(r31), f31, ctx.f0.f64, ctx.r10);
    f31 = ppc::LoadF32(base, r31 + kChannelStride);
    ctx.f0.f64 = ppc::LoadF32(base, r31 + kChannelStride + 4);
    stagefire::PreviousValue1(r31, f31, ctx.f0.f64);
    HoldOnChange(base, static_cast<std::uint32_t>(r31) + kChannelStride, f31, ctx.f0.f64, ctx.r10);
}

// Here both values are context registers and the hold goes through r9.
PPC_FUNC(OneChannelHold) {
    std::uint64_t r31 = ctx.r3.u64;
    ctx.f0.f64 = ppc::LoadF32(base, r31);
    ctx.f13.f64 = ppc::LoadF32(base, r31 + 4);
    stagefire::PreviousValue0(r31, ctx.f0.f64, ctx.f13.f64);
    HoldOnChange(base, static_cast<std::uint32_t>(r31), ctx.f0.f64, ctx.f13.f64, ctx.r9);
}

// ---- Controllers and the script question ----------------------------------------------------------

PPC_FUNC(ControllerUpdate) {
    std::uint64_t r31 = ctx.r3.u64;
    const std::uint64_t r30 = ctx.r13.u64;  // the machine state, saved as the game does
    ppc::EnterSection(ctx, ctx.r13.u64);
    const std::uint32_t record = static_cast<std::uint32_t>(r31);
    const std::uint32_t old = ppc::LoadU32(base, record + kHeldOffset);
    const std::uint32_t held = ctx.r4.u32;
    // Only buttons that were up before count as pressed: old 0x10 and held 0x30 give 0x20. A
    // button held on gives 0 in the next update, which is how a frame without a question loses a
    // press.
    ctx.r9.u64 = held & ~old;
    ppc::StoreU32(base, record + kHeldOffset, held);
    ppc::StoreU32(base, record + kPressedOffset, ctx.r9.u32);
    ppc::StoreU32(base, record + kReleasedOffset, old & ~held);
    ppc::LeaveSection(ctx, r30);
    // Called after the section is left, with r9 still holding the new presses.
    stagefire::RecordPadPresses(r31, ctx.r9.u64);
}

PPC_FUNC(AskPressed) {
    // Has to come before the loop reads the pressed words, and the restore after it, so that added
    // presses last for this one question.
    stagefire::AddSkippedPresses(ctx.r4.u64);
    std::uint64_t answer = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t record = ppc::LoadU32(base, kControllerList + 4 * i);
        if (record != 0 && (ppc::LoadU32(base, record + kPressedOffset) & ctx.r3.u32) != 0) answer = 1;
    }
    ctx.r3.u64 = answer;
    stagefire::RestorePadPresses();
}

// The script interpreter asks inside an interrupt-disabled section, which keeps the controller update
// from storing meanwhile.
PPC_FUNC(ScriptStep) {
    const std::uint64_t saved = ctx.r13.u64;
    ppc::EnterSection(ctx, ctx.r13.u64);
    ppc::Call(ctx, base, kScriptStep + 0x10, AskPressed);
    ppc::LeaveSection(ctx, saved);
}

// Tests can call only addresses listed here; the zero entry ends the table, so new ones go above
// it.
const PPCFuncMapping kMappings[] = {
    {kOneChannelHold, OneChannelHold},
    {kTwoChannelHold, TwoChannelHold},
    {kNoteSpeed, NoteSpeed},
    {kControllerUpdate, ControllerUpdate},
    {kAskPressed, AskPressed},
    {kScriptStep, ScriptStep},
    {kStartWaitKind8, StartWaitKind8},
    {kStartWaitKind1, StartWaitKind1},
    {kStepWait, StepWait},
    {kVblankClock, VblankClock},
    {0, nullptr},
};

}  // namespace

// The words are written before any guest function runs; VblankClock, for one, divides by the
// converted rate.
std::unique_ptr<stagefire::test::GuestFixture> CreateGame() {
    auto game = stagefire::test::GuestFixture::Create(kMappings);
    if (!game) return nullptr;
    std::uint8_t* const base = game->base();
    ppc::StoreU32(base, kVblanksPerSecond, 60);
    ppc::StoreF32(base, kNoteSpeedValue, 2.0);
    ppc::StoreF32(base, kNoteSpeedFactor, 0.5);
    ppc::StoreF32(base, kChangeThreshold, 0.1);
    return game;
}

void SetKey(std::string_view name, std::string_view text) {
    // A refused key is reported as a failure, but the test carries on with the old value.
    EXPECT_TRUE(rex::cvar::SetFlagByName(name, text)) << name << " = " << text;
}

// Also turns vsync on, so a test that wants it off calls SetVsync(false) afterwards. The hooks may
// go on using a cached rate until the clock advances, which UseVblank takes care of.
void SetVblank(double hz) {
    SetVsync(true);
    SetKey("video_mode_refresh_rate", std::to_string(hz));
}

void SetVsync(bool on) { SetKey("vsync", on ? "true" : "false"); }

void SetFixEnabled(bool on) { SetKey("stagefire_frame_rate_fix", on ? "true" : "false"); }

}  // namespace framerate_test
