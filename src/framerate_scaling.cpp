// Amounts the game adds or applies once per frame, and its conversions between vertical blanks and
// seconds: scaled so that per second they keep the console's effect.
#include <atomic>
#include <cmath>
#include <cstdint>

#include "generated/default/stagefire_pch.h"
#include "src/fix_support.h"
#include "src/framerate.h"
#include "src/hook_sites.h"

namespace stagefire {
namespace {

constexpr std::uint32_t kUnscaledKindId = 0x473164C7;
constexpr std::uint32_t kObjectIdOffset = 244;

// One clock per step hook, written by the thread that runs its guest function and read relaxed;
// 0: never called.
std::atomic<std::int64_t> step_clock{0};
std::atomic<std::int64_t> carry_clock{0};
std::atomic<std::int64_t> single_a_clock{0};
std::atomic<std::int64_t> single_b_clock{0};
// The fraction of a step that one frame of ScaleStepCarry leaves, added to the next; one for every caller.
std::atomic<double> step_carry{0};

// How many console frames the time since the hook's last call spans: one vertical blank after a pause
// of more than 0.1 s, and never more than 0.05 s worth, so that a stall does not jump the game ahead.
double ConsoleFramesSince(std::atomic<std::int64_t>& clock, std::int64_t now) {
    double step = 1.0 / VblankRate(now);
    const std::int64_t last = clock.load(std::memory_order_relaxed);
    if (last != 0) {
        const double gap = static_cast<double>(now - last) / 1e9;
        if (gap <= 0.1) step = std::min(gap, 0.05);
    }
    clock.store(now, std::memory_order_relaxed);
    return step * 60.0;
}

void ScaleSingle(double& value, std::atomic<std::int64_t>& clock) {
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now)) return;
    value = static_cast<float>(value * ConsoleFramesSince(clock, now));
}

// Written whole, sign-extended, as the guest's own 32-bit results are.
void StoreSigned(std::uint64_t& reg, long value) { reg = static_cast<std::uint64_t>(static_cast<std::int64_t>(value)); }

}  // namespace

void ScaleStep(double& value) {
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now)) return;
    value = ConsoleFramesSince(step_clock, now) * value;
}

void ScaleStepSingleA(double& value) { ScaleSingle(value, single_a_clock); }
void ScaleStepSingleB(double& f0) { ScaleSingle(f0, single_b_clock); }

void ScaleStepCarry(std::uint64_t& r10) {
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now)) return;
    const auto step = static_cast<std::int32_t>(static_cast<std::uint32_t>(r10));
    const double x = step * ConsoleFramesSince(carry_clock, now) + step_carry.load(std::memory_order_relaxed);
    const double whole = std::floor(x);
    step_carry.store(x - whole, std::memory_order_relaxed);
    StoreSigned(r10, static_cast<long>(whole));
}

void WrapToSixty(double& f1) {
    if (!FrameRateFixActive()) return;
    f1 = f1 - 60.0 * std::round(f1 / 60.0);
}

void ScaleDecay(double& f1) {
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now) || !(f1 > 0)) return;
    const double frame_time = LastFrameTime();
    const double seconds = frame_time > 0 ? frame_time : 1.0 / VblankRate(now);
    f1 = static_cast<float>(std::pow(f1, 60.0 * seconds));
}

void ScaleVblanksPerSecond(std::uint64_t& reg) {
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now)) return;
    const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(reg));
    StoreSigned(reg, std::lround(VblankRate(now) * count / 60.0));
}

bool ChooseUnscaledBranch(std::uint64_t& reg) {
    if (!FrameRateFixActive()) return false;
    std::uint8_t* const base = GuestBase();
    return base != nullptr && ppc::LoadU32(base, static_cast<std::uint32_t>(reg) + kObjectIdOffset) == kUnscaledKindId;
}

}  // namespace stagefire
