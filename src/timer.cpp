// The timer frequency fix: the game replaces a reported 50 MHz timebase by the first console models'
// 49.875 MHz; the timebase here runs at 50 MHz, so that correction would make the audio drift.
#include <atomic>
#include <cstdint>

#include "runtime/cvar_define.h"
#include "runtime/logging.h"
#include "src/hook_sites.h"

REX_DEFINE_bool(stagefire_timer_fix, true, "Stagefire",
                "Songs: keep the timer frequency the system reports (the timebase's 50 MHz) instead of the "
                "original console's 49.875 MHz; false = the original code (the audio drifts out of sync with "
                "the notes, as on the later Xbox 360 models)");

namespace {
std::atomic<bool> timer_logged{false};  // set by the first kept frequency, by exchange: one line per run
}  // namespace

// r7 holds the 50,000,000 the game compares the reported frequency with; no frequency equals 0.
void StagefireTimerFrequencyHook(std::uint64_t& r7) {
    if (!FLAGS_stagefire_timer_fix) return;
    if (!timer_logged.exchange(true)) {
        REX_LOG_INFO("[timer] keeping the reported timer frequency (stagefire_timer_fix)");
    }
    r7 = 0;
}
