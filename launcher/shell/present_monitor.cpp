/*
 * Judges each finished present by its duration and the status it left, and reports through the two
 * callbacks given at construction. The stall, slow and status checks are independent, so one
 * present can trigger all three. The limits on repeats are measured from the `end` times passed
 * in, not from a clock read here.
 */
#include "launcher/shell/present_monitor.h"

#include <algorithm>
#include <cstdio>

#include "launcher/shell/log.h"

namespace launcher {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// GL_GUILTY_CONTEXT_RESET, GL_INNOCENT_CONTEXT_RESET, GL_UNKNOWN_CONTEXT_RESET.
bool IsLost(std::uint32_t status) { return status == 0x8253 || status == 0x8254 || status == 0x8255; }

}  // namespace

void PresentMonitor::AfterPresent(std::int64_t start, std::int64_t end, std::uint32_t status) {
    const double ms = static_cast<double>(end - start) / 1e6;
    if (ms >= 500 && (!last_stall_rebuild_ || end - *last_stall_rebuild_ > 5 * kSecond)) {
        last_stall_rebuild_ = end;
        rebuild_(Format("a Present took %.0f ms", ms));
    }
    // Counting goes on while the line is held back. Presents of 120 ms at 0 s, 150 ms at 0.4 s and
    // 110 ms at 1.5 s give two lines: the first counts 1, the second counts 2 with a longest of
    // 150 ms.
    if (ms > 100) {
        ++slow_count_;
        slowest_ms_ = std::max(slowest_ms_, ms);
        if (!last_slow_line_ || end - *last_slow_line_ > kSecond) {
            log_(Format("OpenGL: Present took %.0f ms (%u over 100 ms since the last line, the longest %.0f ms)", ms,
                        slow_count_, slowest_ms_));
            last_slow_line_ = end;
            slow_count_ = 0;
            slowest_ms_ = 0;
        }
    }
    // Only a change is logged, so a lasting loss gives one line and a return to 0 another. The
    // status starts at 0, so a good first present logs nothing.
    if (status != last_status_) {
        last_status_ = status;
        log_(IsLost(status) ? Format("OpenGL: Present 0x%08lX, the device is lost (reason 0x%08lX)",
                                     static_cast<unsigned long>(status), static_cast<unsigned long>(status))
                            : Format("OpenGL: Present 0x%08lX", static_cast<unsigned long>(status)));
    }
}

}  // namespace launcher
