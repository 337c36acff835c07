// The frame-rate fix's keys, the vertical-blank rate the hooks follow, and the measured frame time.
#include "src/framerate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "runtime/cvar.h"
#include "runtime/cvar_define.h"
#include "src/fix_support.h"
#include "src/hook_sites.h"

REX_DEFINE_int32(stagefire_frame_rate, 60, "Stagefire",
                 "Frame rate: 60 as on the console, or 120, 144, 160, 165 or 240: the emulated vertical blank runs "
                 "at that rate (video_mode_refresh_rate, set at startup) and the game presents on every one; its "
                 "clock is real time, so it keeps its speed");
REX_DEFINE_bool(stagefire_frame_rate_fix, true, "Stagefire",
                "With the vertical blank above 60 Hz: what the game counts in frames keeps the console's speed "
                "(script waits in game frames, the whammy on sustains, the loading screen's animations, clocks "
                "counted in vertical blanks) and scripts are given the button presses of the frames they skip "
                "(false = those run faster, to compare)");

namespace stagefire {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// Each guest thread reads the runtime's keys at most once a second; the registry's lookup by name is
// too slow for every hook call. read_at 0: never read.
struct RateCache {
    double rate = 0;
    std::int64_t read_at = 0;
};
constinit thread_local RateCache rate_cache;

// Written by MeasureFrameTime on the game's frame thread only; other threads read them relaxed and
// may see the previous frame's values.
std::atomic<std::int64_t> last_stamp{0};
std::atomic<double> last_frame_time{0};
std::atomic<double> smoothed_frame_time{0};

double ReadRate() {
    if (!rex::cvar::Query<bool>("vsync")) return 1000.0;
    const double rate = rex::cvar::Query<double>("video_mode_refresh_rate");
    // A NaN would pass the clamp and turn every hook on with a period of NaN: waits would never end.
    if (!std::isfinite(rate)) return 60.0;
    return std::clamp(rate, 24.0, 240.0);
}

}  // namespace

double VblankRate(std::int64_t now) {
    if (rate_cache.read_at != 0 && now - rate_cache.read_at <= kNanosecondsPerSecond) return rate_cache.rate;
    rate_cache.read_at = now;
    rate_cache.rate = ReadRate();
    return rate_cache.rate;
}

bool FrameRateFixActive(std::int64_t now) { return FLAGS_stagefire_frame_rate_fix && VblankRate(now) != 60.0; }

double FramePeriod(std::int64_t now) {
    const double smoothed = smoothed_frame_time.load(std::memory_order_relaxed);
    return smoothed > 0 ? smoothed : 1.0 / VblankRate(now);
}

double LastFrameTime() { return last_frame_time.load(std::memory_order_relaxed); }

// Runs whether or not the fix is on, so that the period is ready the moment it is turned on.
void MeasureFrameTime() {
    const std::int64_t now = NowNs();
    const std::int64_t last = last_stamp.load(std::memory_order_relaxed);
    if (last != 0) {
        const double frame_time = std::clamp(static_cast<double>(now - last) / 1e9, 0.00025, 0.05);
        last_frame_time.store(frame_time, std::memory_order_relaxed);
        const double smoothed = smoothed_frame_time.load(std::memory_order_relaxed);
        smoothed_frame_time.store(smoothed > 0 ? smoothed + (frame_time - smoothed) * 0.1 : frame_time,
                                  std::memory_order_relaxed);
    }
    last_stamp.store(now, std::memory_order_relaxed);
}

}  // namespace stagefire
