/*
 * Feeds WatchdogChecks made-up snapshots on a scripted clock, so stalls of many seconds are tested
 * at once and with exact times. Script steps the clock, lets the test fill in what the main loop
 * had done by then, and passes the snapshot to the checks. The log lines and dump kinds that come
 * back through the two callbacks are collected and compared whole, so an extra message fails a
 * test as much as a missing one where the full list is given.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/shell/watchdog.h"

namespace launcher {
namespace {

// The clock counts nanoseconds: a million to the millisecond.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

// Drives the checks every 500 ms of a scripted clock; `at` says what the main loop had done by then.
struct Script {
    std::vector<std::string> lines;
    std::vector<std::string> dumps;
    bool dumps_succeed = true;
    // The callbacks keep `this`, so a Script must stay where it was built; a copy would still
    // write to the first one's lists. The 7 is the number that appears as 007 in the dump names.
    WatchdogChecks checks{[this](const std::string& line) { lines.push_back(line); },
                          [this](const char* kind) {
                              dumps.push_back(kind);
                              return dumps_succeed;
                          },
                          7};

    // Both ends are included: from 500 ms to 20 s makes 40 passes. A new snapshot is made for each
    // pass, so a field that `at` leaves alone has its default and nothing carries over from the
    // pass before.
    void Run(std::int64_t from, std::int64_t to, const std::function<void(WatchdogSnapshot&)>& at) {
        for (std::int64_t now = from; now <= to; now += 500 * kMs) {
            WatchdogSnapshot snapshot;
            snapshot.now = now;
            at(snapshot);
            checks.Pass(snapshot);
        }
    }
};

// A main loop that comes round every 500 ms except while blocked in [block_start, block_end).
std::int64_t Heartbeat(std::int64_t now, std::int64_t block_start, std::int64_t block_end) {
    // The end is excluded. With a block from 1 s to 5 s, the pass at 4.5 s still gets 1 s, while
    // the pass at 5 s gets 5 s and so shows the recovery, 4.0 s after the last heartbeat.
    if (now >= block_start && now < block_end) return block_start;
    return now;
}

TEST(Watchdog, StallIsLoggedDumpedOnceAndRecovers) {
    Script script;
    script.Run(500 * kMs, 20 * kS, [](WatchdogSnapshot& s) {
        s.heartbeat = Heartbeat(s.now, 1 * kS, 5 * kS);
        // From 10 s on this replaces the value set above, which adds a second block of 5 s. That
        // one is logged without "writing a dump", as the stall dump is made once.
        if (s.now >= 10 * kS) s.heartbeat = Heartbeat(s.now, 10 * kS, 15 * kS);
    });
    const std::vector<std::string> expected = {
        "watchdog: the main loop has not come round for 3 s; writing a dump",
        "watchdog: launcher_007_stall.dmp written",
        "watchdog: the main loop came round again, after 4.0 s",
        "watchdog: the main loop has not come round for 3 s",
        "watchdog: the main loop came round again, after 5.0 s",
    };
    EXPECT_EQ(script.lines, expected);
    EXPECT_EQ(script.dumps, std::vector<std::string>{"stall"});
}

TEST(Watchdog, FailedStallDumpIsSaid) {
    Script script;
    script.dumps_succeed = false;
    script.Run(500 * kMs, 6 * kS, [](WatchdogSnapshot& s) { s.heartbeat = Heartbeat(s.now, 1 * kS, 5 * kS); });
    // Guards the index below: the first line announces the stall, the second tells how the dump
    // went.
    ASSERT_GE(script.lines.size(), 2u);
    EXPECT_EQ(script.lines[1], "watchdog: the dump (launcher_007_stall.dmp) could not be written");
}

TEST(Watchdog, NothingWhilePausedOrBeforeTheFirstIteration) {
    Script script;
    script.Run(500 * kMs, 30 * kS, [](WatchdogSnapshot& s) {
        // From 2 s to 30 s both the heartbeat and the events stand still for 28 s, far beyond the
        // limits, so only the pause keeps the log empty. The zeros before 2 s stand for a loop
        // that has not begun.
        s.heartbeat = s.now < 2 * kS ? 0 : 2 * kS;  // no iteration yet, then one that never ends...
        s.paused = s.now >= 2 * kS;                  // ...while the game runs
        s.has_window = true;
        s.events_taken = s.heartbeat;
    });
    EXPECT_TRUE(script.lines.empty());
    EXPECT_TRUE(script.dumps.empty());
}

TEST(Watchdog, SlowCloseGivesOneClosingDumpAndNoStall) {
    Script script;
    script.Run(500 * kMs, 14 * kS, [](WatchdogSnapshot& s) {
        s.heartbeat = 1 * kS;  // the loop has ended
        s.has_window = true;
        s.events_taken = 1 * kS;
        // Closing begins 1 s after the last heartbeat, before the 3 s stall limit is reached. The
        // old heartbeat must then count for nothing, and the one dump falls due at 12 s, 10 s
        // after closing_start.
        s.closing = s.now >= 2 * kS;
        s.closing_start = 2 * kS;
    });
    const std::vector<std::string> expected = {
        "watchdog: still closing after 10 s; writing launcher_007_closing.dmp",
        "watchdog: dump written",
    };
    EXPECT_EQ(script.lines, expected);
    EXPECT_EQ(script.dumps, std::vector<std::string>{"closing"});
}

TEST(Watchdog, ClosingDumpComesTenSecondsAfterMarkClosing) {
    Script script;
    std::int64_t dumped_at = 0;
    // Replaces the checks made by Script, so its lists stay empty here and the dump callback
    // counts its calls in `dumped_at`.
    script.checks = WatchdogChecks([](const std::string&) {},
                                   [&](const char*) {
                                       ++dumped_at;
                                       return true;
                                   },
                                   1);
    std::int64_t first_dump = -1;
    for (std::int64_t now = 3 * kS; now <= 14 * kS; now += 500 * kMs) {
        WatchdogSnapshot s;
        s.now = now;
        s.heartbeat = 3 * kS;
        s.closing = true;
        s.closing_start = 3 * kS;
        script.checks.Pass(s);
        // Notes the clock of the first pass after which the count is 1; the later passes leave it
        // alone.
        if (dumped_at == 1 && first_dump < 0) first_dump = now;
    }
    EXPECT_EQ(dumped_at, 1);
    // Closing starts at 3 s, and 10 s later is 13 s.
    EXPECT_EQ(first_dump, 13 * kS);
}

TEST(Watchdog, WindowThatStopsTakingEventsIsAHang) {
    Script script;
    script.Run(500 * kMs, 16 * kS, [](WatchdogSnapshot& s) {
        s.heartbeat = s.now;  // the loop runs, but takes no events between 1 s and 13 s
        s.has_window = true;
        // The events stand at 1 s through the pass at 12.5 s, and that gap is the 11.5 s in the
        // last message. The heartbeat keeps moving, so no stall is mixed in.
        s.events_taken = s.now >= 1 * kS && s.now < 13 * kS ? 1 * kS : s.now;
    });
    const std::vector<std::string> expected = {
        "watchdog: the window stopped answering the desktop (5 s without taking its events)",
        "watchdog: not answering for 10 s; writing launcher_007_hang.dmp",
        "watchdog: dump written",
        "watchdog: the window answers again, after about 11.5 s",
    };
    EXPECT_EQ(script.lines, expected);
    EXPECT_EQ(script.dumps, std::vector<std::string>{"hang"});
}

TEST(Watchdog, NoHangWithoutAWindow) {
    Script script;
    script.Run(500 * kMs, 20 * kS, [](WatchdogSnapshot& s) {
        s.heartbeat = s.now;
        // The events stay 19 s behind by the end, but has_window is left at its default, so that
        // alone must not count as a hang.
        s.events_taken = 1 * kS;
    });
    EXPECT_TRUE(script.lines.empty());
}

TEST(Watchdog, StallAndHangAreBothReported) {
    Script script;
    script.Run(500 * kMs, 12 * kS, [](WatchdogSnapshot& s) {
        // One block trips both limits in turn: the stall after 3 s, at 4 s, and the hang dump
        // after 10 s, at 11 s. This gives the order expected below.
        s.heartbeat = Heartbeat(s.now, 1 * kS, 12 * kS);
        s.has_window = true;
        s.events_taken = s.heartbeat;
    });
    ASSERT_EQ(script.dumps, (std::vector<std::string>{"stall", "hang"}));
}

}  // namespace
}  // namespace launcher
