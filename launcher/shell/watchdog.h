#pragma once
// The watchdog: a thread that looks at the main loop twice a second and logs (and dumps, once per
// run each) a loop that stalls, a window that stops taking its events, and a close that takes too
// long.
#include <cstdint>
#include <functional>
#include <string>

namespace launcher {

// Starts the watchdog once; later calls do nothing. `window` is the launcher's X11 window, 0 when
// there is none (then the hang check is off). The calling thread is the one whose backtrace the
// dumps carry.
void StartWatchdog(unsigned long window);
// The main loop's calls: at the start of each iteration, after taking its events, and with the
// game-running flag (or around a blocking message box).
void Heartbeat();
void MarkEventsTaken();
void SetWatchdogPaused(bool paused);
// The main loop has ended; from now on only a close that takes 10 s or more is reported.
void MarkClosing();
// Stops and joins the thread; does nothing when none runs. Not from the watchdog thread.
void StopWatchdog();
// Whether the calling thread is the watchdog's.
bool OnWatchdogThread();

// Steady-clock nanoseconds; the clock of the heartbeat, the events stamp, closing and the checks.
using WatchdogClock = std::int64_t (*)();
void SetWatchdogClock(WatchdogClock clock);  // nullptr restores the steady clock

// What one pass of the watchdog looks at.
struct WatchdogSnapshot {
    std::int64_t now = 0;
    std::int64_t heartbeat = 0;     // 0 before the first iteration
    bool paused = false;
    bool has_window = false;
    std::int64_t events_taken = 0;  // 0 before the first iteration's events
    bool closing = false;
    std::int64_t closing_start = 0;
};

// The checks of the passes, with the state they carry from one pass to the next. Lines go to `log`,
// dumps to `write_dump` (true when written); `run_number` names the dumps in the lines.
class WatchdogChecks {
public:
    WatchdogChecks(std::function<void(const std::string&)> log, std::function<bool(const char* kind)> write_dump,
                   int run_number);
    void Pass(const WatchdogSnapshot& snapshot);

private:
    void CheckClosing(const WatchdogSnapshot& snapshot);
    void CheckStall(const WatchdogSnapshot& snapshot);
    void CheckHang(const WatchdogSnapshot& snapshot);

    std::function<void(const std::string&)> log_;
    std::function<bool(const char*)> write_dump_;
    int run_number_ = 0;
    bool stall_reported_ = false;
    bool stall_dump_done_ = false;
    std::int64_t stall_heartbeat_ = 0;
    bool hang_reported_ = false;
    std::int64_t hang_start_ = 0;
    bool hang_dump_done_ = false;
    bool closing_dump_done_ = false;
};

}  // namespace launcher
