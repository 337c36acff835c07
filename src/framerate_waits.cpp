// Script waits counted in game frames: at any vertical-blank rate they last as many sixtieths of a
// second as the script asked for frames.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <mutex>

#include "generated/default/stagefire_pch.h"
#include "runtime/logging.h"
#include "src/fix_support.h"
#include "src/framerate.h"
#include "src/framerate_table.h"
#include "src/hook_sites.h"

namespace stagefire {
namespace {

// Scripts whose frame waits are timed to the vertical blank itself (their owner's id at wait state + 60).
constexpr std::uint32_t kVblankScripts[] = {
    0x02B91F04, 0x473164C7,                                                              //
    0x74B936AB, 0x716BADDC, 0xEC23DF7E, 0xE66D1DA1, 0x4E850682, 0xE20DF41E, 0x3E4FDDAF,  //
    0xCAD261DF, 0x6506F6C8, 0xF4A440B2, 0x9A8F399F, 0xC09883B8, 0xF1C14221, 0x01DE43A7, 0x0DA14A2E, 0x9AFA7534,
    0xE4DE9864,
};
static_assert(std::size(kVblankScripts) == 19);
constexpr std::uint32_t kWaitOwnerOffset = 60;

struct FrameWait {
    std::int64_t start = 0;
    std::int64_t deadline = 0;  // 0: no wait started here yet
};

std::mutex wait_mutex;
FixTable<std::uint32_t, FrameWait> waits(256);  // guarded by wait_mutex; keyed by the wait state's address
std::atomic<bool> wait_logged{false};  // set by the first converted step, by exchange: one line per run

bool CountsVblanks(std::uint32_t wait_state) {
    std::uint8_t* const base = GuestBase();
    if (base == nullptr) return false;  // an id of 0: converted
    const std::uint32_t owner = ppc::LoadU32(base, wait_state + kWaitOwnerOffset);
    return std::find(std::begin(kVblankScripts), std::end(kVblankScripts), owner) != std::end(kVblankScripts);
}

}  // namespace

void BeginFrameWait(std::uint64_t& r3, std::uint64_t& r4) {
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now)) return;
    const std::uint32_t wait_state = static_cast<std::uint32_t>(r3);
    if (CountsVblanks(wait_state)) {
        std::lock_guard lock(wait_mutex);
        waits.Erase(wait_state);
        return;
    }
    const double period = FramePeriod(now);
    const auto frames = static_cast<std::int32_t>(static_cast<std::uint32_t>(r4));
    std::lock_guard lock(wait_mutex);
    FrameWait& wait = waits.FindOrAdd(wait_state);
    // A wait that follows straight on the previous one continues from its end, so that a loop of short
    // waits does not drift by a frame each time.
    const bool follows_on =
        wait.deadline != 0 && std::abs(static_cast<double>(now - wait.deadline)) / 1e9 <= 1.5 * period;
    wait.start = follows_on ? wait.deadline : now;
    wait.deadline = wait.start + static_cast<std::int64_t>(frames / 60.0 * 1e9);
}

}  // namespace stagefire

void StagefireFrameWaitCountHook(std::uint64_t& r3, std::uint64_t& r11) {
    using namespace stagefire;
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now)) return;
    std::int64_t deadline = 0;
    {
        std::lock_guard lock(wait_mutex);
        const FrameWait* wait = waits.Find(static_cast<std::uint32_t>(r3));
        if (wait == nullptr) return;  // counted in frames, as the game wrote it
        deadline = wait->deadline;
    }
    if (!wait_logged.exchange(true)) {
        REX_LOG_INFO("[frame rate] script waits in game frames last as at 60 FPS (vblank at {:.0f} Hz)", VblankRate(now));
    }
    // The game stores r11 - 1: 0 ends the wait with this frame, 1 keeps it running.
    const double left = static_cast<double>(deadline - now) / 1e9;
    r11 = left < 1.5 * FramePeriod(now) ? 1 : 2;
}
