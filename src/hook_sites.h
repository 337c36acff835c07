/*
 * Keeps one list of hook sites, STAGEFIRE_HOOK_SITES, from which the kHookSites table is built by
 * expanding a row macro over it. The declarations give each hook its C++ signature; a row says in
 * which guest function it is called, with which registers and at how many places. Registers are
 * bound by position, so a row's register text and the hook's parameters must agree in number,
 * order and kind. A hook that serves several functions or register sets has a row for each, so
 * changing its signature means visiting all its rows as well.
 */
#pragma once
// The mid-function hook sites of the game's code: at each, the generated code calls the hook with
// references to the listed guest registers, in order, and reads them again afterwards. A general
// register is passed as its 64-bit value, a floating-point register as its double; "local" is a
// non-volatile register the generated function keeps in a host local. The hooks are defined by the
// game fixes.
#include <cstdint>
#include <type_traits>

namespace stagefire {

void ScaleDecay(double& f1);
void WrapToSixty(double& f1);
// Each call renews a stamp that holds the tap gate open for 250 ms, so the gate closes by itself
// once the calls stop.
void MarkSongFrame();
// Three sites share this hook: one passes f0 and f13 as the last two arguments, the other two a
// local and f0, so the body can rely on parameter order only.
void PreviousValue0(std::uint64_t& key, double& current, double& previous);
void PreviousValue1(std::uint64_t& key, double& current, double& previous);
// The parameter bears no register's name because the rows differ: r9 in one function, r10 in the
// other.
void ScaleFrameCount(std::uint64_t& reg);
// Both rows belong to one guest function and differ only in the register that holds the first
// argument.
void ScaleCounterTrigger(std::uint64_t& address, std::uint64_t& r11);
void PacePolledFunction();
void SignalCounterB();
void SignalCounterA();
// Spends a pass only while the low 32 bits of both registers match; the upper halves are ignored,
// and neither register is written.
void PaceCounterPairWait(std::uint64_t& r11, std::uint64_t& r10);
void MeasureFrameTime();
void PaceFrameFlagWait(std::uint64_t& r3);
void ScaleStepCarry(std::uint64_t& r10);
bool ChooseUnscaledBranch(std::uint64_t& reg);  // true: take the other branch
void RecordPadPresses(std::uint64_t& record, std::uint64_t& r9);
void AddSkippedPresses(std::uint64_t& r4);
void RestorePadPresses();
// Returns after one pass whether or not the counter has reached its target, so the call has to sit
// inside a loop that tests it again. Only the low half of r11 serves as the target.
void WaitCounterA(std::uint64_t& r3, std::uint64_t& r11);
void WaitCounterB(std::uint64_t& r3, std::uint64_t& target);
bool WakeOneWorker();  // true: return from the guest function at once
// Takes two guest addresses, not counts, and returns when either word changes or after about 20
// microseconds; the caller must then read the counters again.
void SpinOnJobCounters(std::uint64_t& a, std::uint64_t& b);
void BeginFrameWait(std::uint64_t& r3, std::uint64_t& r4);
void ScaleStep(double& value);
void ScaleStepSingleA(double& value);
void ScaleStepSingleB(double& f0);
// May return without a job, as a timer wake or a short pause ends it too, so the caller must check
// the queue again.
void WaitForJob();
void ScaleVblanksPerSecond(std::uint64_t& reg);

}  // namespace stagefire

// These hooks live outside the namespace, and since the table stores each name as the list spells
// it, their rows read StagefireBatch20Hook where others read stagefire::ScaleDecay.
void StagefireBatch20Hook(std::uint64_t& r3);
void StagefireBatch8Hook(std::uint64_t& r3);
void StagefireWidthsHook(std::uint64_t& r5, std::uint64_t& r6, std::uint64_t& r7);
void StagefireVerticesHookA(std::uint64_t& r5, std::uint64_t& r6, std::uint64_t& r7);
void StagefireTimerFrequencyHook(std::uint64_t& r7);
void StagefireFrustumHook(double& f1, double& f2, double& f3, double& f4);
void StagefireQuitPromptHook();
void StagefireControllerPortHook(std::uint64_t& r3);
void StagefireRectHook(std::uint64_t& r4);
void StagefireSpriteHook(std::uint64_t& r6, std::uint64_t& r7);
void StagefireFrameWaitCountHook(std::uint64_t& r3, std::uint64_t& r11);
void StagefireShadowFilterHook(double& a, double& b);
void StagefireVerticesHookB(std::uint64_t& r5, std::uint64_t& r6, std::uint64_t& r7);
void StagefireQuadHook(std::uint64_t& r6, std::uint64_t& r7);
void StagefireScreenFxFlagsHook(std::uint64_t& flags);

// Guest function, hook, registers passed in order (blank-separated; "-" none), sites, result.
#define STAGEFIRE_HOOK_SITES(X)                                                               \
    X(0x821B3830, stagefire::ScaleDecay, "f1", 1, void)                                       \
    X(0x821BA8A0, stagefire::WrapToSixty, "f1", 1, void)                                      \
    X(0x821D51F8, stagefire::MarkSongFrame, "-", 1, void)                                     \
    X(0x821E1D48, stagefire::PreviousValue0, "local f0 f13", 1, void)                         \
    X(0x821E1D48, stagefire::ScaleFrameCount, "r9", 1, void)                                  \
    X(0x821E7168, stagefire::PreviousValue0, "local local f0", 2, void)                       \
    X(0x821E7168, stagefire::PreviousValue1, "local local f0", 1, void)                       \
    X(0x821E7168, stagefire::ScaleFrameCount, "r10", 2, void)                                 \
    X(0x821E9C30, stagefire::ScaleCounterTrigger, "r10 r11", 1, void)                         \
    X(0x821E9C30, stagefire::ScaleCounterTrigger, "local r11", 1, void)                       \
    X(0x822FE4F0, StagefireBatch20Hook, "r3", 1, void)                                        \
    X(0x822FFC18, StagefireBatch8Hook, "r3", 1, void)                                         \
    X(0x82300C80, StagefireWidthsHook, "r5 r6 r7", 1, void)                                   \
    X(0x82303388, StagefireVerticesHookA, "r5 r6 r7", 1, void)                                \
    X(0x82310B28, stagefire::PacePolledFunction, "-", 1, void)                                \
    X(0x823B0748, stagefire::SignalCounterB, "-", 1, void)                                    \
    X(0x823B07C0, stagefire::SignalCounterA, "-", 1, void)                                    \
    X(0x823B0CC0, StagefireTimerFrequencyHook, "r7", 1, void)                                 \
    X(0x823D9E90, StagefireFrustumHook, "f1 f2 f3 f4", 1, void)                               \
    X(0x82412278, stagefire::PaceCounterPairWait, "r11 r10", 1, void)                         \
    X(0x82414058, stagefire::MeasureFrameTime, "-", 1, void)                                  \
    X(0x82414058, StagefireQuitPromptHook, "-", 1, void)                                      \
    X(0x82414058, stagefire::PaceFrameFlagWait, "r3", 1, void)                                \
    X(0x824274A8, stagefire::ScaleStepCarry, "r10", 1, void)                                  \
    X(0x8248A458, StagefireControllerPortHook, "r3", 1, void)                                 \
    X(0x824AB8C0, stagefire::ChooseUnscaledBranch, "local", 1, bool)                          \
    X(0x824B5A98, stagefire::RecordPadPresses, "local r9", 1, void)                           \
    X(0x824C0770, stagefire::AddSkippedPresses, "r4", 1, void)                                \
    X(0x824C0770, stagefire::RestorePadPresses, "-", 1, void)                                 \
    X(0x8254FB40, stagefire::WaitCounterA, "r3 r11", 1, void)                                 \
    X(0x8254FB40, stagefire::WaitCounterB, "r3 local", 1, void)                               \
    X(0x82553A58, StagefireRectHook, "r4", 1, void)                                           \
    X(0x82554B10, StagefireSpriteHook, "r6 r7", 1, void)                                      \
    X(0x8255C8F8, stagefire::WakeOneWorker, "-", 1, bool)                                     \
    X(0x8255CC80, stagefire::SpinOnJobCounters, "local local", 1, void)                       \
    X(0x825734F0, stagefire::BeginFrameWait, "r3 r4", 1, void)                                \
    X(0x82573540, stagefire::BeginFrameWait, "r3 r4", 1, void)                                \
    X(0x82573840, StagefireFrameWaitCountHook, "r3 r11", 1, void)                             \
    X(0x825C8558, StagefireShadowFilterHook, "f0 local", 1, void)                             \
    X(0x825D0020, StagefireVerticesHookB, "r5 r6 r7", 1, void)                                \
    X(0x825DB550, stagefire::ScaleStep, "local", 1, void)                                     \
    X(0x825DB8C8, stagefire::ScaleStepSingleA, "local", 1, void)                              \
    X(0x825DB8C8, stagefire::ScaleStepSingleB, "f0", 1, void)                                 \
    X(0x825DFF38, stagefire::WaitForJob, "-", 1, void)                                        \
    X(0x8261FE10, StagefireQuadHook, "r6 r7", 1, void)                                        \
    X(0x82631D88, stagefire::ScaleVblanksPerSecond, "local", 2, void)                         \
    X(0x8263E130, StagefireScreenFxFlagsHook, "r11", 2, void)                                 \
    X(0x8263E130, StagefireScreenFxFlagsHook, "r4", 1, void)

namespace stagefire {

// One row of the list. Neither function nor hook is a unique key: 0x821E7168 has three rows, and
// PreviousValue0 appears in two.
struct HookSite {
    std::uint32_t guest_function;
    const char* hook;
    const char* registers;  // blank-separated, in order; "-" for none
    // Places in that function where this hook gets these registers; a hook's total is the sum over
    // its rows, 1 + 2 for PreviousValue0.
    std::uint8_t sites;
    bool returns_bool;  // true: the hook's true result leaves the straight path
};

// The row macro turns the hook's name into text, qualifier included, and sets returns_bool by
// comparing the result type with bool, so void gives false. Rows keep the order of the list. The
// braces reject a site count over 255 at compile time, as a narrowing conversion.
inline constexpr HookSite kHookSites[] = {
#define STAGEFIRE_HOOK_SITE_ROW(function, hook, registers, sites, result) \
    {function, #hook, registers, sites, std::is_same_v<result, bool>},
    STAGEFIRE_HOOK_SITES(STAGEFIRE_HOOK_SITE_ROW)
#undef STAGEFIRE_HOOK_SITE_ROW
};

}  // namespace stagefire
