// Values the game compares with the previous frame's, and counters that fire after a number of frames:
// both are put back on console frames (1/60 s) at any vertical-blank rate.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "src/fix_support.h"
#include "src/framerate.h"
#include "src/framerate_table.h"
#include "src/hook_sites.h"

namespace stagefire {
namespace {

constexpr double kConsoleFrame = 1.0 / 60.0;
constexpr std::uint32_t kHistoryLength = 8;

// The last eight samples of one value; time 0 marks an empty sample.
struct ValueHistory {
    std::int64_t times[kHistoryLength] = {};
    float values[kHistoryLength] = {};
    std::uint32_t next = 0;
};

struct CounterTrigger {
    std::int32_t last_count = 0;
    std::int32_t threshold = 0;  // 0: not yet computed
};

// Guards both tables; each call holds it for one lookup.
std::mutex history_mutex;
FixTable<std::uint64_t, ValueHistory> histories(64);     // key: object address << 1 | channel
FixTable<std::uint32_t, CounterTrigger> triggers(64);    // key: the counter's guest address

// Rounds halves away from zero; a count below 2 becomes 1, so that a converted count never vanishes.
std::int64_t AtLeastOneFrame(double frames) {
    const long rounded = std::lround(frames);
    return rounded < 2 ? 1 : rounded;
}

}  // namespace

void PreviousValue(std::uint32_t channel, std::uint64_t& key, double& current, double& previous) {
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now)) return;
    const double period = FramePeriod(now);
    // The sample about one console frame old, allowing half a period early and a period and a half late
    // (in nanoseconds, so that the walk over the samples divides nothing).
    const double youngest = (kConsoleFrame - 0.5 * period) * 1e9;
    const double oldest = (1.5 * period + kConsoleFrame) * 1e9;
    const std::uint64_t history_key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) << 1) | channel;
    std::lock_guard lock(history_mutex);
    ValueHistory& history = histories.FindOrAdd(history_key);
    const std::uint32_t next = history.next;
    for (std::uint32_t back = 1; back <= kHistoryLength; ++back) {
        const std::uint32_t slot = (next + kHistoryLength - back) % kHistoryLength;
        const auto age = static_cast<double>(now - history.times[slot]);
        if (age < youngest) continue;
        if (age <= oldest) previous = history.values[slot];
        break;
    }
    history.times[next] = now;
    history.values[next] = static_cast<float>(current);
    history.next = (next + 1) % kHistoryLength;
}

void PreviousValue0(std::uint64_t& key, double& current, double& previous) { PreviousValue(0, key, current, previous); }
void PreviousValue1(std::uint64_t& key, double& current, double& previous) { PreviousValue(1, key, current, previous); }

void ScaleFrameCount(std::uint64_t& reg) {
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now)) return;
    const auto frames = static_cast<std::int32_t>(static_cast<std::uint32_t>(reg));
    reg = static_cast<std::uint64_t>(AtLeastOneFrame(frames / 60.0 / FramePeriod(now)));
}

void ScaleCounterTrigger(std::uint64_t& address, std::uint64_t& r11) {
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now)) return;
    const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(r11));
    const double period = FramePeriod(now);
    std::int32_t threshold = 0;
    {
        std::lock_guard lock(history_mutex);
        CounterTrigger& trigger = triggers.FindOrAdd(static_cast<std::uint32_t>(address));
        // A counter that did not go up has started over: its run gets a threshold of its own, fixed
        // while it counts.
        if (trigger.threshold == 0 || count <= trigger.last_count) {
            trigger.threshold = static_cast<std::int32_t>(AtLeastOneFrame((1.0 / 12.0) / period));
        }
        trigger.last_count = count;
        threshold = trigger.threshold;
    }
    // The game fires its action when it reads 5 here.
    r11 = count == threshold ? 5 : 0;
}

}  // namespace stagefire
