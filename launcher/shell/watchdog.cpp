/*
 * Watches the main loop from a thread of its own and logs, with a dump, when the loop stalls,
 * stops taking events or takes too long to close. The loop's side only stores time stamps in
 * atomics; about every half second the thread copies them into a snapshot and hands it to
 * WatchdogChecks, which decides from the snapshot and from what it has already reported. Each kind
 * of dump is tried once per WatchdogChecks, while stalls and hangs are logged each time anew.
 */
#include "launcher/shell/watchdog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "launcher/shell/log.h"

namespace launcher {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kStallAfter = 3 * kSecond;
constexpr std::int64_t kHungAfter = 5 * kSecond;
// Counted from the report of the hang, not from the last events taken: 5 s until the report and 5
// s more make the 10 s that the log line names.
constexpr std::int64_t kHangDumpAfter = 5 * kSecond;
constexpr std::int64_t kClosingDumpAfter = 10 * kSecond;
constexpr auto kPassInterval = std::chrono::milliseconds(500);

std::int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Null means the steady clock. Stamps and passes both go through Now(), so the two sides compare
// times of the same clock.
std::atomic<WatchdogClock> g_clock{nullptr};

std::int64_t Now() {
    const WatchdogClock clock = g_clock.load();
    return clock ? clock() : SteadyNow();
}

// Written by the main loop, read by the watchdog thread; a value one pass old is fine.
std::atomic<std::int64_t> g_heartbeat{0};
// Zero means not stamped yet, and the checks then report nothing; the same holds for the
// heartbeat.
std::atomic<std::int64_t> g_events_taken{0};
std::atomic<bool> g_paused{false};

struct Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    // Set before the thread starts and not changed after, so it is read without need of the mutex.
    unsigned long window = 0;
    bool stop = false;           // guarded by mutex
    bool closing = false;        // guarded by mutex
    std::int64_t closing_start = 0;  // guarded by mutex

    void Run() {
        WatchdogChecks checks([](const std::string& line) { Log("%s", line.c_str()); },
                              [](const char* kind) { return WriteDump(kind); }, RunNumber());
        std::unique_lock lock(mutex);
        for (;;) {
            // True only when `stop` is set; running into the timeout gives false and leads to a
            // pass.
            if (wake.wait_for(lock, kPassInterval, [this] { return stop; })) return;
            WatchdogSnapshot snapshot;
            snapshot.now = Now();
            snapshot.closing = closing;
            snapshot.closing_start = closing_start;
            snapshot.has_window = window != 0;
            // The pass runs without the mutex, since writing a dump can take long and MarkClosing
            // and StopWatchdog would have to wait for it.
            lock.unlock();
            // Read after `now`, so a stamp can be slightly later than it. The times are signed,
            // and the small negative difference stays below the limits.
            snapshot.heartbeat = g_heartbeat.load();
            snapshot.paused = g_paused.load();
            snapshot.events_taken = g_events_taken.load();
            checks.Pass(snapshot);
            lock.lock();
        }
    }
};

std::mutex g_watchdog_mutex;  // guards g_watchdog itself (start and stop)
std::unique_ptr<Watchdog> g_watchdog;
thread_local bool t_watchdog_thread = false;

}  // namespace

WatchdogChecks::WatchdogChecks(std::function<void(const std::string&)> log,
                               std::function<bool(const char* kind)> write_dump, int run_number)
    : log_(std::move(log)), write_dump_(std::move(write_dump)), run_number_(run_number) {}

void WatchdogChecks::Pass(const WatchdogSnapshot& snapshot) {
    // While closing, the loop is no longer expected to come round, so stalls and hangs are not
    // looked for.
    if (snapshot.closing) {
        CheckClosing(snapshot);
        return;
    }
    CheckStall(snapshot);
    CheckHang(snapshot);
}

void WatchdogChecks::CheckClosing(const WatchdogSnapshot& snapshot) {
    if (closing_dump_done_ || snapshot.now - snapshot.closing_start < kClosingDumpAfter) return;
    log_(Format("watchdog: still closing after %lld s; writing launcher_%03d_closing.dmp", 10LL, run_number_));
    log_(write_dump_("closing") ? "watchdog: dump written" : "watchdog: the dump could not be written");
    closing_dump_done_ = true;
}

// One report per stall: once it is made, `stalled` stays false and the other branch waits for a
// heartbeat that differs from the remembered one.
void WatchdogChecks::CheckStall(const WatchdogSnapshot& snapshot) {
    const bool stalled = snapshot.heartbeat != 0 && !snapshot.paused &&
                         snapshot.now - snapshot.heartbeat > kStallAfter && !stall_reported_;
    if (stalled) {
        const bool first = !stall_dump_done_;
        log_(Format("watchdog: the main loop has not come round for %lld s%s", 3LL, first ? "; writing a dump" : ""));
        if (first) {
            log_(write_dump_("stall") ? Format("watchdog: launcher_%03d_stall.dmp written", run_number_)
                                      : Format("watchdog: the dump (launcher_%03d_stall.dmp) could not be written",
                                               run_number_));
            stall_dump_done_ = true;
        }
        stall_reported_ = true;
        stall_heartbeat_ = snapshot.heartbeat;
    } else if (stall_reported_ && snapshot.heartbeat != stall_heartbeat_) {
        // The time between the two stamps, not between passes: heartbeats at 20.0 s and 27.4 s
        // give 7.4 s.
        const double seconds = static_cast<double>(snapshot.heartbeat - stall_heartbeat_) / kSecond;
        log_(Format("watchdog: the main loop came round again, after %.1f s", seconds));
        stall_reported_ = false;
    }
}

void WatchdogChecks::CheckHang(const WatchdogSnapshot& snapshot) {
    if (!snapshot.has_window) return;
    // X11 has no "window not answering" of its own: the loop stamps each time it has taken its events.
    const bool hung = snapshot.events_taken != 0 && !snapshot.paused && snapshot.now - snapshot.events_taken > kHungAfter;
    if (hung && !hang_reported_) {
        log_("watchdog: the window stopped answering the desktop (5 s without taking its events)");
        hang_reported_ = true;
        hang_start_ = snapshot.now;
    } else if (hung && !hang_dump_done_ && snapshot.now - hang_start_ >= kHangDumpAfter) {
        log_(Format("watchdog: not answering for %lld s; writing launcher_%03d_hang.dmp", 10LL, run_number_));
        log_(write_dump_("hang") ? "watchdog: dump written" : "watchdog: the dump could not be written");
        hang_dump_done_ = true;
    } else if (!hung && hang_reported_) {
        // hang_start_ is the moment of the report, so the 5 s before it are added. Last events at
        // 100 s, report at 105.5 s and an answer seen at 112.5 s give 7 + 5 = 12 s, hence "about".
        const double seconds = static_cast<double>(snapshot.now - hang_start_) / kSecond + 5.0;
        log_(Format("watchdog: the window answers again, after about %.1f s", seconds));
        hang_reported_ = false;
    }
}

void SetWatchdogClock(WatchdogClock clock) { g_clock.store(clock); }

void StartWatchdog(unsigned long window) {
    std::lock_guard lock(g_watchdog_mutex);
    if (g_watchdog) return;
    // Runs on the caller's thread, so it is the caller's kernel thread id that is passed on, not
    // the watchdog's.
    SetDumpThread(static_cast<pid_t>(syscall(SYS_gettid)));
    g_watchdog = std::make_unique<Watchdog>();
    g_watchdog->window = window;
    // The thread keeps a plain pointer, since StopWatchdog empties g_watchdog while the thread
    // still runs; the object lives until after the join.
    g_watchdog->thread = std::thread([watchdog = g_watchdog.get()] {
        t_watchdog_thread = true;
        watchdog->Run();
    });
}

void Heartbeat() { g_heartbeat.store(Now()); }

void MarkEventsTaken() { g_events_taken.store(Now()); }

void SetWatchdogPaused(bool paused) { g_paused.store(paused); }

// Takes g_watchdog_mutex first and then the object's own mutex. A second call starts the closing
// time afresh.
void MarkClosing() {
    std::lock_guard lock(g_watchdog_mutex);
    if (!g_watchdog) return;
    std::lock_guard state(g_watchdog->mutex);
    g_watchdog->closing = true;
    g_watchdog->closing_start = Now();
    g_watchdog->wake.notify_all();
}

void StopWatchdog() {
    std::unique_ptr<Watchdog> watchdog;
    {
        // Only the move happens under this lock; the join does not hold it. A second call finds
        // null and returns.
        std::lock_guard lock(g_watchdog_mutex);
        watchdog = std::move(g_watchdog);
    }
    if (!watchdog) return;
    {
        std::lock_guard state(watchdog->mutex);
        watchdog->stop = true;
    }
    watchdog->wake.notify_all();
    // Waits for a pass that is under way, including a dump it is writing.
    watchdog->thread.join();
}

bool OnWatchdogThread() { return t_watchdog_thread; }

}  // namespace launcher
